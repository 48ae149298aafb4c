#pragma once
// Downloads with progress events, written to a file or unpacked when the URL names a zip
// or tar archive.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "wire/wire.h"
#include "error/error.h"
#include "app/app.h"
#include "fs/own_thread.h"

namespace tarvenel::fs {

/// Payload of "download-progress".
struct DownloadProgress {
    float progress = 0;  // percent of the expected total, 0 to 100
    std::string id;      // the caller's download id
    bool finished = false;
};

struct DownloadRequest {
    std::string id;
    std::string url;
    std::filesystem::path path;  // the file to write, or the folder to unpack into
    std::optional<std::string> token{};
    bool finalize = true;
    std::optional<std::uint64_t> total_size{};  // overrides the response's length
};

struct DownloadLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    /// A transfer that receives nothing for this long fails.
    std::chrono::milliseconds idle{std::chrono::seconds(60)};
    long max_redirects = 10;
    /// Progress events come when the whole percent changes, else at most this often.
    std::chrono::milliseconds progress_interval{100};
    /// Extra certificates to trust besides the system's, as a PEM file.
    std::optional<std::filesystem::path> ca_file;
};

/// The percentage of `total` in `received`, in single precision, capped at 100 (a total of 0
/// gives 100).
float progress_percent(std::uint64_t received, std::uint64_t total);

/// Decides which progress values are sent: the first, each change of the whole percent, one
/// at least every interval while it moves, and always the last.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    ProgressThrottle(std::uint64_t total, std::chrono::milliseconds interval)
        : total_(total), interval_(interval) {}

    /// The value to send now after `received` bytes, or none.
    std::optional<float> update(std::uint64_t received, Clock::time_point now);
    /// The latest value when it was held back, for the end of the transfer.
    std::optional<float> held_back() const { return held_; }

private:
    std::uint64_t total_;
    std::chrono::milliseconds interval_;
    std::optional<float> sent_;
    std::optional<float> held_;
    Clock::time_point sent_at_{};
};

/// The command: fetches the URL with one GET (redirects followed, http and https only), with
/// "Authorization: Bearer {token}" when a token is given; that header never goes to another
/// scheme, host or port. The body streams into a temporary file beside the target, so memory
/// stays flat, and only a complete body with a 2xx status takes the target's place (or is
/// unpacked into the folder, for URLs ending in ".zip" or ".tar"): a failed download leaves
/// an existing file as it was. When `finalize` (absent: true), a last event with `finished`
/// comes after the file is in place. Http for request, status and transfer failures (a token
/// with a control character is refused before any request), Platform when an event cannot
/// be sent, Zip and Io from unpacking and writing.
asio::awaitable<Result<void>> download_file(std::string id, std::string url,
                                            std::filesystem::path path, App& app,
                                            WorkThreads& transfers,
                                            std::optional<std::string> token,
                                            std::optional<bool> finalize,
                                            std::optional<std::uint32_t> total_size);

/// The same with explicit limits.
asio::awaitable<Result<void>> download(App& app, WorkThreads& transfers, DownloadRequest request,
                                       DownloadLimits limits);

}  // namespace tarvenel::fs

template <>
struct tarvenel::wire::Record<tarvenel::fs::DownloadProgress> {
    using T = tarvenel::fs::DownloadProgress;
    static constexpr std::string_view name = "DownloadProgress";
    static constexpr auto fields = std::make_tuple(
        field("progress", &T::progress), field("id", &T::id), field("finished", &T::finished));
};
