#pragma once
// One running UCI engine: a child process written to over its standard input and read over
// its standard output, with the log of every line exchanged.
//
// The record holds neither the child process nor its output: starting an engine hands the
// output reader back beside the record, so that a caller can wait for the next line without
// holding the record. Operations need exclusive access to the record.

#include <chrono>
#include <cstddef>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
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

/// The conversation log, bounded in entries and in bytes: the first entries of the handshake
/// stay whole, after them a ring of the newest entries.
class EngineLogBook {
public:
    static constexpr std::size_t kRecentLimit = 20000;
    /// Text kept of the handshake; what comes after this much joins the ring.
    static constexpr std::size_t kHandshakeBytes = std::size_t{1024} * 1024;
    /// Text kept in the ring.
    static constexpr std::size_t kRecentBytes = std::size_t{8} * 1024 * 1024;

    explicit EngineLogBook(std::size_t recent_limit = kRecentLimit,
                           std::size_t handshake_bytes = kHandshakeBytes,
                           std::size_t recent_bytes = kRecentBytes)
        : recent_limit_(recent_limit),
          handshake_byte_limit_(handshake_bytes),
          recent_byte_limit_(recent_bytes) {}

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
    std::size_t handshake_byte_limit_;
    std::size_t recent_byte_limit_;
    std::size_t handshake_bytes_ = 0;
    std::size_t recent_bytes_ = 0;
    bool in_handshake_ = true;
};

/// How long an engine may take to end after "quit" before it is killed.
inline constexpr std::chrono::milliseconds kQuitGrace{2000};
/// How far a search with a time limit may overrun it before it is stopped; after "stop" it
/// gets kQuitGrace to answer before it is killed.
inline constexpr std::chrono::milliseconds kOverrunMargin{1000};

/// The process of a running engine, shared by its record and whoever may have to end it
/// without the record's lock (a write to an engine that reads nothing holds that lock).
class EngineChild {
public:
    explicit EngineChild(runtime::ChildProcess process) : process_(std::move(process)) {}
    /// An engine that nobody can reach any more is killed (it ends anyway when its input closes).
    ~EngineChild();
    EngineChild(const EngineChild&) = delete;
    EngineChild& operator=(const EngineChild&) = delete;

    /// Waits until `deadline` for the process to end on its own, then kills it with its process
    /// group; returns once it has been reaped. Any number of tasks may wait at once.
    asio::awaitable<void> end_by(std::chrono::steady_clock::time_point deadline);
    /// Kills the process with its process group at once, without waiting for it; whoever
    /// ends or reaps it afterwards finds it killed.
    void kill();
    /// True once the process had to be killed.
    bool was_killed() const { return killed_; }
    pid_t id() const { return process_.id(); }

private:
    runtime::ChildProcess process_;
    std::atomic<bool> killed_ = false;
};

/// Limits of an engine start.
struct StartLimits {
    std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);
    /// Lines an engine may send before "uciok".
    std::size_t handshake_lines = 10000;
    /// Longest output line read; the longest a UCI engine sends (a deep line, an option with
    /// many values) is a few kilobytes.
    std::size_t max_line_length = std::size_t{64} * 1024;
};

/// Output lines that an engine sends longer than the reader's limit are refused with this.
inline constexpr std::string_view kLineTooLong = "Engine output line too long";
inline constexpr std::string_view kNoUciOk = "Engine sent no uciok";
inline constexpr std::string_view kLineBreak = "Line breaks are not allowed in engine commands";
inline constexpr std::string_view kEngineKilled = "Engine stopped responding and was killed";

/// A failure of reading or writing an engine pipe as the Error the user sees.
Error pipe_error(std::error_code code);
/// A line lost to damage (too long, not UTF-8): one line missing, not the end of the output.
bool is_damaged_line(std::error_code code);

class EngineProcess {
public:
    struct Started;

    /// Starts the engine at `path` (an absolute path; its folder is the working folder) and runs
    /// the handshake: "uci" until "uciok", then "isready" until "readyok", within one deadline.
    /// Errors: Io (spawn failed, or a read failed), NoStdin, NoStdout, EngineHandshakeTimeout,
    /// EngineHandshakePrematureEof, Custom for an overlong line or too many lines before
    /// "uciok". A failed start kills the child and waits for it. `spawned` hears of the process
    /// as soon as it runs, before the handshake, so that it can be killed while it starts.
    using SpawnedHook = std::function<void(const std::shared_ptr<EngineChild>&)>;
    static asio::awaitable<Result<Started>> start(std::string path, StartLimits limits = {},
                                                  SpawnedHook spawned = {});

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
    /// quit(), then the process ended within kQuitGrace (or killed); kEngineKilled when it
    /// had to be killed.
    asio::awaitable<Result<void>> quit_and_end();

    /// Notes a "bestmove": the oldest unanswered "go" has its answer.
    void note_best_move() { ++searches_answered; }
    /// Before a new position replaces the search: when the engine still owes the answer of
    /// the search being stopped, its remaining output belongs to that search's position.
    void supersede_search();
    /// The position of the search that the output now being read answers, when a later
    /// request has replaced that search: its lines are not the new search's.
    const EngineOptions* superseded_search() const {
        return superseded.empty() ? nullptr : &superseded.front();
    }
    /// Notes the "bestmove" of the oldest superseded search.
    void note_superseded_answer() {
        note_best_move();
        superseded.pop_front();
    }
    /// When the search of the latest "go" overruns its time limit by kOverrunMargin: none
    /// without a time limit or once it has been answered.
    std::optional<std::chrono::steady_clock::time_point> overrun_deadline() const;

    /// Notes a line read from the engine.
    void log_engine_line(std::string line) { logs.add(EngineLog{EngineLine{std::move(line)}}); }
    std::vector<EngineLog> log_entries() const { return logs.entries(); }

    /// The set of lines complete with `line`, under the acceptance rule: a line joins the batch
    /// only as the next multipv; a full batch of one depth not below the last one becomes the
    /// answer (and its depth the last one); a full batch is emptied either way.
    std::optional<std::vector<BestMoves>> accept_line(BestMoves line);

    EngineProcess(EngineProcess&&) = default;
    EngineProcess& operator=(EngineProcess&&) = default;
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;
    ~EngineProcess() = default;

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
    /// "go" lines sent and "bestmove" lines read: a search is pending while they differ.
    uint64_t searches_started = 0;
    uint64_t searches_answered = 0;
    /// The options of the searches replaced before the engine answered them, oldest first:
    /// the engine's output answers them, in this order, before the latest search.
    std::deque<EngineOptions> superseded;
    std::shared_ptr<EngineChild> child;

private:
    EngineProcess(runtime::PipeWriter in, EngineLogBook log, std::shared_ptr<EngineChild> process);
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
