#pragma once
// One running UCI engine: a child process written to over its standard input and read over
// its standard output, with the log of every line exchanged.
//
// The record holds neither the child process nor its output: starting an engine hands the
// output reader back beside the record, so that a caller can wait for the next line without
// holding the record. Operations need exclusive access to the record.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "chess/types.h"
#include "error/error.h"
#include "runtime/line_reader.h"
#include "runtime/pipe_writer.h"
#include "runtime/process.h"

namespace tarvenel::chess {

/// The conversation log, bounded: the entries of the handshake stay whole, after them a ring
/// of the newest entries.
class EngineLogBook {
public:
    static constexpr std::size_t kRecentLimit = 20000;

    explicit EngineLogBook(std::size_t recent_limit = kRecentLimit) : recent_limit_(recent_limit) {}

    void add(EngineLog entry);
    /// Ends the handshake: from now on the oldest entries after it make way for new ones.
    void end_handshake() { in_handshake_ = false; }
    /// Oldest first.
    std::vector<EngineLog> entries() const;
    std::size_t size() const { return handshake_.size() + recent_.size(); }
    /// The newest entry; none when empty.
    const EngineLog* back() const;

private:
    std::vector<EngineLog> handshake_;
    std::deque<EngineLog> recent_;
    std::size_t recent_limit_;
    bool in_handshake_ = true;
};

/// Limits of an engine start.
struct StartLimits {
    std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);
    /// Lines an engine may send before "uciok".
    std::size_t handshake_lines = 10000;
    std::size_t max_line_length = 1024 * 1024;
};

/// Output lines that an engine sends longer than the reader's limit are refused with this.
inline constexpr std::string_view kLineTooLong = "Engine output line too long";
inline constexpr std::string_view kNoUciOk = "Engine sent no uciok";
inline constexpr std::string_view kLineBreak = "Line breaks are not allowed in engine commands";

/// A failure of reading or writing an engine pipe as the Error the user sees.
Error pipe_error(std::error_code code);

class EngineProcess {
public:
    struct Started;

    /// Starts the engine at `path` (an absolute path; its folder is the working folder) and runs
    /// the handshake: "uci" until "uciok", then "isready" until "readyok", within one deadline.
    /// Errors: Io (spawn failed, or a read failed), NoStdin, NoStdout, EngineHandshakeTimeout,
    /// EngineHandshakePrematureEof, Custom for an overlong line or too many lines before
    /// "uciok". A failed start kills the child and waits for it.
    static asio::awaitable<Result<Started>> start(std::string path, StartLimits limits = {});

    /// Sends the options that differ from the stored ones and, when the FEN or the moves
    /// differ, the position. Input that is invalid (Fen, ChessPosition, ParseUciMove,
    /// IllegalUciMove, a line break: Custom) is refused before anything is written.
    asio::awaitable<Result<void>> set_options(EngineOptions request);
    /// "go" with the limit; stores the limit even when the write fails.
    asio::awaitable<Result<void>> go(GoMode mode);
    asio::awaitable<Result<void>> stop();
    /// "quit": neither waits for the process nor signals it.
    asio::awaitable<Result<void>> kill();
    /// As kill(), but an engine whose input is already gone counts as quit: it has ended.
    asio::awaitable<Result<void>> quit();

    /// Notes a line read from the engine.
    void log_engine_line(std::string line) { logs.add(EngineLog{EngineLine{std::move(line)}}); }
    std::vector<EngineLog> log_entries() const { return logs.entries(); }

    /// The set of lines complete with `line`, under the acceptance rule: a line joins the batch
    /// only as the next multipv; a full batch of one depth not below the last one becomes the
    /// answer (and its depth the last one); a full batch is emptied either way.
    std::optional<std::vector<BestMoves>> accept_line(BestMoves line);

    EngineProcess(EngineProcess&&) = default;
    EngineProcess& operator=(EngineProcess&&) = default;

    runtime::PipeWriter input;
    std::vector<BestMoves> best_moves;
    std::vector<BestMoves> last_best_moves;
    EngineOptions options;
    EngineLogBook logs;
    std::chrono::steady_clock::time_point start_time;
    GoMode go_mode;
    uint32_t last_depth = 0;
    float last_progress = 0;
    uint16_t real_multipv = 0;
    bool running = false;
    /// Counts set_options() calls that took effect, so readers can cache the searched position.
    uint64_t options_generation = 0;

private:
    EngineProcess(runtime::PipeWriter in, EngineLogBook log);
    /// Writes a whole line; logs it as sent on success.
    asio::awaitable<runtime::Expected<void>> send(std::string line);
};

struct EngineProcess::Started {
    EngineProcess engine;
    runtime::LineReader output;
};

/// The line a GoMode sends.
std::string go_line(const GoMode& mode);
/// The number of lines asked for by a "MultiPV" option of the settings (the first one), read as
/// an unsigned 16-bit number; 1 without one or when it does not read.
uint16_t requested_multipv(const std::vector<EngineOption>& settings);

/// The command that starts the engine at `path`: no arguments, its folder as working folder,
/// three pipes (or the error output discarded). Io (no such file) for a path without a folder.
Result<runtime::Command> engine_command(const std::string& path, bool pipe_stderr = true);

}  // namespace tarvenel::chess
