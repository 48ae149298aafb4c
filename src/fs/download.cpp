/*
 * Downloads a URL to a file or, for an archive, unpacks it at the destination. download() checks
 * the token, then runs a Transfer on a thread of its own and waits for it. There libcurl calls
 * back into the Transfer, which writes the body to a temporary file and sends throttled progress;
 * once libcurl has finished and the status is good, run() commits or unpacks that file. A callback
 * can only tell libcurl to abort, so it leaves the reason in failure_, which run() reads first.
 */
#include "fs/download.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "base/file.h"
#include "fs/curl.h"
#include "fs/own_thread.h"
#include "fs/unpack.h"
#include "app/log.h"

namespace tarvenel::fs {
namespace {

constexpr std::string_view kTarget = "tarvenel::fs";

/// Decided by the URL's last four bytes, exactly as written (query and fragment included).
std::optional<ArchiveKind> archive_kind(std::string_view url) {
    // A URL ending in ".zip?raw=1" or ".ZIP" does not match, so its body is stored as a plain
    // file.
    if (url.ends_with(".zip")) return ArchiveKind::Zip;
    if (url.ends_with(".tar")) return ArchiveKind::Tar;
    return std::nullopt;
}

/// A header value may hold no control character but the tab.
bool fits_a_header(std::string_view token) {
    // Read as unsigned so that bytes from 0x80 up pass; as signed char they would be negative and
    // count as control characters. A line break is refused because it would end the header line
    // early.
    for (unsigned char c : token)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

/// The nearest folder that exists at or above the archive's destination's parent: the
/// archive waits there until it is unpacked, so that nothing lands in the destination early.
std::filesystem::path scratch_folder_for(const std::filesystem::path& destination) {
    std::error_code code;
    auto folder = destination.parent_path();
    // For "a/b/c" with neither "a/b" nor "a" present, the climb ends at an empty path, which
    // becomes ".". The root is its own parent, so the check for `up == folder` keeps the loop from
    // running forever there.
    while (!folder.empty() && !std::filesystem::is_directory(folder, code)) {
        auto up = folder.parent_path();
        if (up == folder) break;
        folder = std::move(up);
    }
    return folder.empty() ? std::filesystem::path(".") : folder;
}

bool is_success(long status) { return status >= 200 && status < 300; }
bool is_redirect(long status) { return status >= 300 && status < 400; }

/// One transfer on its own thread: body into a temporary file, progress events on the way.
class Transfer {
public:
    Transfer(App& app, const DownloadRequest& request, const DownloadLimits& limits,
             const StopFlag& stop)
        : app_(app),
          request_(request),
          limits_(limits),
          stop_(stop),
          archive_(archive_kind(request.url)) {}

    Result<void> run() {
        auto handle = curl::make_easy();
        if (!handle) return Error(ErrorKind::Http, "the HTTP client cannot be created");
        handle_ = handle.get();
        curl::HeaderList headers;
        if (request_.token && !curl::append(headers, "Authorization: Bearer " + *request_.token))
            return Error(ErrorKind::Http, "out of memory");

        char detail[CURL_ERROR_SIZE] = {};
        // libcurl counts this limit in whole seconds and takes 0 as no limit, so milliseconds are
        // rounded up and at least 1 is used: 1500 gives 2, 0 gives 1.
        const auto idle_seconds =
            std::max<long>(1, static_cast<long>((limits_.idle.count() + 999) / 1000));
        curl_easy_setopt(handle_, CURLOPT_URL, request_.url.c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, limits_.max_redirects);
        // libcurl itself keeps a custom Authorization header from any other scheme, host or
        // port than the first; CURLOPT_UNRESTRICTED_AUTH stays off for that.
        curl_easy_setopt(handle_, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(handle_, CURLOPT_USERAGENT, "tarvenel");
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits_.connect.count()));
        // Together these two end a transfer that stays below one byte per second for idle_seconds.
        // No limit is set on the total time, so a slow but steady download may run as long as it
        // needs.
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, idle_seconds);
        // Keeps libcurl from using signals for timeouts, which would affect the whole process
        // while this runs on one of several threads.
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
        // Progress calls are off by default; without this on_tick would not run and a stop would
        // go unnoticed.
        curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_tick);
        curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
        if (limits_.ca_file) curl_easy_setopt(handle_, CURLOPT_CAINFO, limits_.ca_file->c_str());

        const CURLcode code = curl_easy_perform(handle_);
        // The order matters: a callback that aborts makes libcurl report a general write or abort
        // error, so the stored cause and then the stop flag are looked at before `code`. A stop
        // set just as the transfer ends still counts as cancelled.
        if (failure_) return std::move(*failure_);
        if (stop_.load()) return Error::io_errno(ECANCELED);
        if (code != CURLE_OK) return Error(ErrorKind::Http, curl::describe(code, detail));
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        // body() checks the status too, but it is not called for an empty response, such as a 404
        // without a page.
        if (!is_success(status)) return status_failure(status);
        // A successful response with no bytes never reached body(), so the temporary file is made
        // here and an empty download still yields a file.
        if (!file_ && !start_body()) return std::move(*failure_);
        if (throttle_) {
            // The last value may have been held back by the throttle; it is sent now so that
            // progress does not stop short.
            if (auto last = throttle_->held_back(); last && !report(*last))
                return std::move(*failure_);
        }
        log::info(kTarget, "Downloaded file to {}", request_.path.string());

        if (!archive_) {
            if (auto placed = file_->commit(); !placed) return Error::io(placed.error().code);
            return {};
        }
        // file_ is a member, so the scratch file's owner lives on while unpack reads from its
        // path.
        auto unpacked = unpack(file_->path(), request_.path, *archive_, &stop_);
        if (!unpacked) return std::move(unpacked).error();
        return {};
    }

private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        // libcurl takes any return value other than the byte count as a failed write and aborts
        // the transfer.
        return static_cast<Transfer*>(self)->body(data, size * count);
    }
    static int on_tick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // libcurl also calls this while no data arrives, so a stop takes effect on a stalled
        // connection; nonzero aborts.
        return static_cast<Transfer*>(self)->stop_.load() ? 1 : 0;
    }

    std::size_t body(const char* data, std::size_t size) {
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        // Claiming the bytes as handled discards them and lets libcurl go on to the next address.
        // If the redirect is not followed, run() reports its status as a failure.
        if (is_redirect(status)) return size;  // the body of a redirect on the way
        if (!is_success(status)) {
            // Refused at the first bytes, so a server's error page never gets into the file.
            failure_ = status_failure(status);
            return 0;
        }
        if (!file_ && !start_body()) return 0;
        if (auto written = base::write_all(file_->fd(), std::string_view(data, size)); !written) {
            failure_ = Error::io(written.error());
            return 0;
        }
        received_ += size;
        if (throttle_) {
            auto value = throttle_->update(received_, ProgressThrottle::Clock::now());
            if (value && !report(*value)) return 0;
        }
        return size;
    }

    /// At the first byte of the final response: the expected total and the temporary file.
    bool start_body() {
        // The caller's size wins over the Content-Length header. With neither, throttle_ stays
        // empty and no progress is sent during the transfer.
        std::optional<std::uint64_t> total = request_.total_size;
        if (!total) {
            curl_off_t length = -1;
            if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length >= 0)
                total = static_cast<std::uint64_t>(length);
        }
        if (total) throttle_.emplace(*total, limits_.progress_interval);
        // An archive is unpacked from a scratch file; a plain body takes the target's place.
        auto file =
            archive_ ? base::AtomicFile::scratch_in(scratch_folder_for(request_.path), "download")
                     : base::AtomicFile::begin(request_.path);
        if (!file) {
            failure_ = Error::io(file.error().code);
            return false;
        }
        file_.emplace(std::move(*file));
        return true;
    }

    bool report(float value) {
        // The flag is false even at 100 percent; only download() sends the finishing event. An
        // event that cannot be sent fails the transfer.
        auto sent = app_.emit_typed(DownloadProgress{value, request_.id, false});
        if (!sent) failure_ = std::move(sent).error();
        return sent.has_value();
    }

    Error status_failure(long status) const {
        return Error(ErrorKind::Http, fmt::format("HTTP status {} from {}", status, request_.url));
    }

    App& app_;
    const DownloadRequest& request_;
    const DownloadLimits& limits_;
    const StopFlag& stop_;
    std::optional<ArchiveKind> archive_;
    // Borrowed from the local handle in run(), so it is valid only while run() is active.
    CURL* handle_ = nullptr;
    std::optional<base::AtomicFile> file_;
    std::optional<Error> failure_;
    std::uint64_t received_ = 0;
    std::optional<ProgressThrottle> throttle_;
};

}  // namespace

float progress_percent(std::uint64_t received, std::uint64_t total) {
    const float value = static_cast<float>(received) / static_cast<float>(total) * 100.0f;
    // A total of 0 gives NaN for 0 bytes and infinity for more, and both become 100. So does a
    // body larger than announced, such as 150 of 100.
    if (std::isnan(value) || value > 100.0f) return 100.0f;
    return value;
}

std::optional<float> ProgressThrottle::update(std::uint64_t received, Clock::time_point now) {
    const float value = progress_percent(received, total_);
    if (sent_ && value == *sent_) return std::nullopt;
    // Sent when it is the first value, enters another whole percent or comes after the interval.
    // After 12.3, a quick 12.7 is held, while 13.1 goes out at once.
    const bool due =
        !sent_ || std::floor(value) != std::floor(*sent_) || now - sent_at_ >= interval_;
    if (!due) {
        held_ = value;
        return std::nullopt;
    }
    sent_ = value;
    sent_at_ = now;
    // Any held value is older than the one just sent, so it must not be reported at the end.
    held_.reset();
    return value;
}

asio::awaitable<Result<void>> download(App& app, WorkThreads& transfers, DownloadRequest request,
                                       DownloadLimits limits) {
    log::info(kTarget, "Downloading file from {}", request.url);
    if (request.token && !fits_a_header(*request.token))
        co_return Error(ErrorKind::Http,
                        "the access token holds a control character and cannot be sent");
    // The thread uses `request` and `limits` by reference. They are this coroutine's own
    // parameters, so its frame keeps them alive while it waits here.
    auto done = co_await run_on_own_thread<Result<void>>(
        transfers, [&app, &request, &limits](const StopFlag& stop) {
            return Transfer(app, request, limits, stop).run();
        });
    if (!done) co_return done;
    // Reached only after the file is in place or the archive unpacked. With finalize false the
    // download succeeds without a finishing event.
    if (request.finalize) {
        if (auto sent = app.emit_typed(DownloadProgress{100.0f, request.id, true}); !sent)
            co_return sent;
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> download_file(std::string id, std::string url,
                                            std::filesystem::path path, App& app,
                                            WorkThreads& transfers,
                                            std::optional<std::string> token,
                                            std::optional<bool> finalize,
                                            std::optional<std::uint32_t> total_size) {
    DownloadRequest request{std::move(id),    std::move(url),          std::move(path),
                            std::move(token), finalize.value_or(true), std::nullopt};
    if (total_size) request.total_size = *total_size;
    co_return co_await download(app, transfers, std::move(request), DownloadLimits{});
}

}  // namespace tarvenel::fs
