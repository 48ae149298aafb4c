/*
 * Runs the conversation with one UCI engine, from spawning the child to reaping it.
 * EngineProcess::start launches the process, leaves its error output to a detached task, performs
 * the handshake and hands back the record together with the output reader. Commands then go out
 * through send, which logs a line once it is written, while lines read from the engine are
 * gathered into batches by accept_line. set_options has to precede go for a new position, because
 * it validates the request, fixes real_multipv and resets the batch state. Quitting only writes a
 * command; EngineChild::end_by does the waiting and, past its deadline, the killing.
 */
#include "chess/process.h"

#include <sys/stat.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "chess/replay.h"
#include "app/log.h"
#include "runtime/errors.h"
#include "runtime/timer.h"

namespace tarvenel::chess {
namespace {

constexpr std::string_view kTarget = "tarvenel::chess";

// Diagnostic only: when stat fails the failure is logged and the start goes on, so it is the spawn
// that decides whether the path is usable.
void log_binary(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        log::error(kTarget, "[chess] engine binary metadata failed: {:?} ({})", path,
                   Error::io_errno(errno).display());
        return;
    }
    // True when neither owner, group nor others have a write bit: 0555 & 0222 is 0, but 0755 &
    // 0222 leaves 0200. It does not tell whether this user may write.
    const bool readonly = (info.st_mode & 0222) == 0;
    log::info(kTarget, "[chess] engine binary: path={:?} size={} bytes readonly={}", path,
              static_cast<uint64_t>(info.st_size), readonly);
    // The mode is logged with its file type bits, so a regular file with permissions 0755 shows as
    // 100755.
    log::info(kTarget, "[chess] engine binary mode: {:o}", static_cast<unsigned>(info.st_mode));
}

// Takes the reader by value because the task is detached: it has to own the pipe for as long as it
// runs, which is past the end of start().
asio::awaitable<void> forward_stderr(std::optional<runtime::LineReader> errors) {
    if (!errors) {
        log::error(kTarget, "[engine-stderr] no stderr pipe on child");
        co_return;
    }
    for (;;) {
        auto line = co_await errors->read_line();
        if (!line) {
            // An overlong line is skipped; stopping here would leave the engine blocked on a
            // full pipe.
            if (line.error() == runtime::errc::line_too_long) {
                log::error(kTarget, "[engine-stderr] {}", kLineTooLong);
                continue;
            }
            log::error(kTarget, "[engine-stderr] read error: {}", line.error().message());
            co_return;
        }
        // An empty optional means the stream has ended, which is the normal way out; a blank line
        // is still a value and gets logged.
        if (!*line) co_return;
        log::error(kTarget, "[engine-stderr] {}", **line);
    }
}

// Used during the handshake, where the read that follows reveals an engine that has gone. Unlike
// EngineProcess::send, it logs the line even when the write failed. Both references must outlive
// the coroutine; start() keeps them in its own frame.
asio::awaitable<void> send_ignoring_failure(runtime::PipeWriter& input, EngineLogBook& log,
                                            std::string line) {
    (void)co_await input.write_all(line);
    log.add(EngineLog{GuiLine{std::move(line)}});
}

enum class HandshakeEnd { Done, Eof };

/// Reads until `wanted`; lines are logged. Fails with the read's error or after `limit` lines.
asio::awaitable<Result<void>> read_until(runtime::LineReader& output, EngineLogBook& log,
                                         std::string_view wanted, std::size_t limit) {
    for (std::size_t lines = 0;;) {
        auto line = co_await output.read_line();
        if (!line) {
            // A damaged line ends the handshake here, whereas forward_stderr skips an overlong one
            // and reads on.
            Error failure = pipe_error(line.error());
            log::error(kTarget, "[chess] handshake error: {}", failure.display());
            co_return failure;
        }
        if (!*line) {
            log::error(kTarget, "[chess] handshake: stdout closed before completing");
            co_return Error(ErrorKind::EngineHandshakePrematureEof);
        }
        // Compared before the text is moved into the log on the next line. The whole line has to
        // match, so a line that merely contains the word does not count.
        const bool found = **line == wanted;
        log.add(EngineLog{EngineLine{std::move(**line)}});
        if (found) co_return Result<void>{};
        // Counted only after the match test, so the wanted line may itself be the last one
        // allowed: with a limit of 3 it is accepted as the third line, and a third line that
        // differs fails.
        if (++lines >= limit) {
            log::error(kTarget, "[chess] handshake error: {}", kNoUciOk);
            co_return Error::custom(std::string(kNoUciOk));
        }
    }
}

// "isready" goes out only after "uciok" has been read. Each of the two waits counts its lines from
// zero against `limit`; the time limit is laid over both by start().
asio::awaitable<Result<void>> handshake(runtime::PipeWriter& input, runtime::LineReader& output,
                                        EngineLogBook& log, std::size_t limit) {
    if (auto uciok = co_await read_until(output, log, "uciok", limit); !uciok) co_return uciok;
    co_await send_ignoring_failure(input, log, "isready\n");
    co_return co_await read_until(output, log, "readyok", limit);
}

// Tells a closed pipe from other write failures, so that quit() can take an engine that has
// already left as success.
bool input_gone(std::error_code error) {
    return error == std::errc::broken_pipe || error == std::errc::bad_file_descriptor;
}

}  // namespace

EngineChild::~EngineChild() {
    process_.kill(SIGKILL);  // nothing once reaped
}

void EngineChild::kill() {
    // Set before the signal, so that a task in end_by() that sees the process gone because of this
    // kill also finds was_killed() true.
    killed_ = true;
    process_.kill(SIGKILL);
}

asio::awaitable<void> EngineChild::end_by(std::chrono::steady_clock::time_point deadline) {
    // Polled rather than awaited: several tasks may wait for one engine at once.
    auto pause = std::chrono::milliseconds(1);
    // `killed` belongs to this call and keeps it from signalling again on each poll; the member
    // killed_ is the lasting record that was_killed() reports.
    for (bool killed = false;;) {
        auto status = process_.try_wait();
        if (!status || *status) co_return;  // reaped (an error: someone else reaped it)
        // The exit status is checked first, so a process that has already ended is not marked as
        // killed. A deadline of now() therefore means: kill on the first pass unless it is gone.
        // Polling continues after the kill because the process still has to be reaped.
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            log::warn(kTarget, "[chess] engine process {} did not end; killing it", process_.id());
            killed_ = true;
            process_.kill(SIGKILL);
            killed = true;
        }
        co_await runtime::sleep_for(pause);
        // The waits run 1, 2, 4, 8, 16 and then 20 ms: a quick exit is noticed at once, a slow one
        // costs few wakeups.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// Codes of the runtime's own category have no errno behind them, so they are turned into text; an
// overlong line gets its own message. Codes of other categories pass through Error::io.
Error pipe_error(std::error_code code) {
    if (code.category() == runtime::runtime_category()) {
        if (code == runtime::errc::line_too_long) return Error::custom(std::string(kLineTooLong));
        return Error(ErrorKind::Io, code.message());
    }
    return Error::io(code);
}

namespace {

// Counts the text alone, not the entry around it, so the log's byte limits bound the text and not
// the total memory. Each alternative of the variant needs a `line` member.
std::size_t text_size(const EngineLog& entry) {
    return std::visit([](const auto& line) { return line.line.size(); }, entry.value);
}

}  // namespace

void EngineLogBook::add(EngineLog entry) {
    const std::size_t bytes = text_size(entry);
    // A handshake entry that would pass the byte limit falls through to the ring: with 990 of 1000
    // bytes used, 10 more bytes still fit here and 11 do not.
    if (in_handshake_ && handshake_bytes_ + bytes <= handshake_byte_limit_) {
        handshake_bytes_ += bytes;
        handshake_.push_back(std::move(entry));
        return;
    }
    // An entry larger than the whole ring is dropped up front; otherwise the loop below would
    // throw out everything else and then still store it over the limit.
    if (recent_limit_ == 0 || bytes > recent_byte_limit_) return;
    while (!recent_.empty() &&
           (recent_.size() >= recent_limit_ || recent_bytes_ + bytes > recent_byte_limit_)) {
        // Subtracted before the pop, while the entry still exists. With a limit of 100 bytes,
        // entries of 40 and 50 held and 30 arriving, 120 is too much; dropping the 40 leaves 80,
        // which fits.
        recent_bytes_ -= text_size(recent_.front());
        recent_.pop_front();
    }
    recent_bytes_ += bytes;
    recent_.push_back(std::move(entry));
}

std::vector<EngineLog> EngineLogBook::entries() const {
    std::vector<EngineLog> all;
    all.reserve(size());
    all.insert(all.end(), handshake_.begin(), handshake_.end());
    all.insert(all.end(), recent_.begin(), recent_.end());
    return all;
}

// The pointer leads into the log's own storage, so a later add() may invalidate it.
const EngineLog* EngineLogBook::back() const {
    if (!recent_.empty()) return &recent_.back();
    if (!handshake_.empty()) return &handshake_.back();
    return nullptr;
}

bool is_damaged_line(std::error_code code) {
    return code == runtime::errc::invalid_utf8 || code == runtime::errc::line_too_long;
}

Result<runtime::Command> engine_command(const std::string& path, bool pipe_stderr) {
    const std::filesystem::path program(path);
    // "engine" has no parent and is refused, while "./engine" has the parent "." and passes.
    const auto folder = program.parent_path();
    // A bare name would also be looked up in PATH; an engine is always named by its path.
    if (folder.empty()) return Error::io_errno(ENOENT);
    // The child changes to the folder before it starts the program, so a relative path would
    // be looked for from inside that folder.
    std::error_code ignored;
    // On failure this overload returns an empty path instead of throwing, and the path is then
    // used as it was given.
    auto absolute = std::filesystem::absolute(program, ignored);
    runtime::Command command{absolute.empty() ? path : absolute.string(), {}, folder};
    if (!pipe_stderr) command.stderr_mode = runtime::Stdio::null;
    // An engine given as a wrapper script must end with the script.
    command.own_process_group = true;
    return command;
}

EngineProcess::EngineProcess(runtime::PipeWriter in, EngineLogBook log,
                             std::shared_ptr<EngineChild> process)
    : input(std::move(in)), logs(std::move(log)), child(std::move(process)) {}

asio::awaitable<Result<EngineProcess::Started>> EngineProcess::start(std::string path,
                                                                     StartLimits limits,
                                                                     SpawnedHook spawned) {
    // The child is spawned on the executor of the calling coroutine, and the stderr task runs
    // there too.
    auto executor = co_await asio::this_coro::executor;
    log_binary(path);
    auto command = engine_command(path);
    if (!command) {
        log::error(kTarget, "[chess] spawn failed: {} ({})", path, command.error().display());
        co_return command.error();
    }
    log::info(kTarget, "[chess] spawning engine process");
    auto child = runtime::ChildProcess::spawn(executor, *command);
    if (!child) {
        Error failure = Error::io(child.error());
        log::error(kTarget, "[chess] spawn failed: {} ({})", path, failure.display());
        co_return failure;
    }
    log::info(kTarget, "[chess] spawned, taking stdio handles");
    EngineLogBook log;
    auto input = child->take_stdin();
    // Draining starts before the handshake, since an engine that writes a lot to its error output
    // could otherwise block before it answers.
    asio::co_spawn(executor,
                   forward_stderr(child->take_stderr({.max_line_length = limits.max_line_length})),
                   asio::detached);
    auto output = child->take_stdout({.buffer_size = std::size_t{8} * 1024,
                                      .max_line_length = limits.max_line_length,
                                      .require_utf8 = true});
    // The pipes have to be taken before this move, which leaves `child` empty of its process. From
    // here on the process is shared, and every failing exit below ends and reaps it first.
    auto process = std::make_shared<EngineChild>(std::move(*child));
    if (spawned) spawned(process);
    if (!input || !output) {
        // With the deadline already reached this kills at once and waits for the reaping. If both
        // pipes are missing, NoStdin is the one reported.
        co_await process->end_by(std::chrono::steady_clock::now());
        co_return Error(input ? ErrorKind::NoStdout : ErrorKind::NoStdin);
    }
    co_await send_ignoring_failure(*input, log, "uci\n");
    // Two layers of result: an empty `finished` means the time ran out, a filled one holds the
    // handshake's own success or error.
    auto finished = co_await runtime::with_timeout(
        handshake(*input, *output, log, limits.handshake_lines), limits.handshake);
    if (!finished) {
        log::error(kTarget, "[chess] handshake timed out after {}s",
                   std::chrono::duration_cast<std::chrono::seconds>(limits.handshake).count());
        co_await process->end_by(std::chrono::steady_clock::now());
        co_return Error(ErrorKind::EngineHandshakeTimeout);
    }
    if (!*finished) {
        co_await process->end_by(std::chrono::steady_clock::now());
        co_return std::move(*finished).error();
    }
    log::info(kTarget, "[chess] handshake complete");
    // From now on new lines go to the ring, so later traffic cannot use up what is left of the
    // handshake's space.
    log.end_handshake();
    EngineProcess engine(std::move(*input), std::move(log), std::move(process));
    engine.start_time = std::chrono::steady_clock::now();
    co_return Started{std::move(engine), std::move(*output)};
}

// Returns the raw error code so that quit() can inspect it; the other callers convert it with
// pipe_error. The text is moved into the log only after the write is done with it.
asio::awaitable<runtime::Expected<void>> EngineProcess::send(std::string line) {
    auto written = co_await input.write_all(line);
    if (written) logs.add(EngineLog{GuiLine{std::move(line)}});
    co_return written;
}

asio::awaitable<Result<void>> EngineProcess::set_options(EngineOptions request) {
    bool line_break = has_line_break(request.fen);
    for (const auto& move : request.moves) line_break = line_break || has_line_break(move);
    for (const auto& option : request.extra_options)
        line_break = line_break || has_line_break(option.name) || has_line_break(option.value);
    if (line_break) co_return Error::custom(std::string(kLineBreak));

    // Replaying the moves here refuses a bad position before the engine has seen any part of the
    // request.
    auto pos = position_after(request.fen, request.moves);
    if (!pos) co_return std::move(pos).error();
    // An engine has no more lines to offer than there are legal moves: MultiPV 5 with 3 legal
    // moves gives 3, and accept_line would wait in vain for a fifth. Without legal moves this is 0
    // and no batch completes.
    real_multipv = static_cast<uint16_t>(
        std::min<int>(requested_multipv(request.extra_options), pos->count_legal_moves()));

    for (const auto& option : request.extra_options) {
        const auto& held = options.extra_options;
        // Skipped only when name and value both match. Options held from before but absent from
        // the request are not reset in the engine.
        if (std::find(held.begin(), held.end(), option) != held.end()) continue;
        auto sent =
            co_await send(fmt::format("setoption name {} value {}\n", option.name, option.value));
        // `options` is still the old set at this point, so after a failed write the next call
        // sends the differences again.
        if (!sent) co_return pipe_error(sent.error());
    }
    if (request.fen != options.fen || request.moves != options.moves) {
        auto line = request.moves.empty() ? fmt::format("position fen {}\n", request.fen)
                                          : fmt::format("position fen {} moves {}\n", request.fen,
                                                        fmt::join(request.moves, " "));
        auto sent = co_await send(std::move(line));
        if (!sent) co_return pipe_error(sent.error());
    }
    // Lets the new search begin at a low depth again; after a batch of depth 20, accept_line would
    // refuse depth 1. go() does not reset this.
    last_depth = 0;
    options = std::move(request);
    best_moves.clear();
    last_best_moves.clear();
    ++options_generation;
    co_return Result<void>{};
}

// One overload for each kind of limit, so a new alternative in GoMode does not compile until it
// has its line here. A DepthLimit of 12 gives "go depth 12" and the newline that ends the command.
std::string go_line(const GoMode& mode) {
    struct Line {
        std::string operator()(const PlayersTime& t) const {
            return fmt::format("go wtime {} btime {} winc {} binc {}\n", t.white, t.black, t.winc,
                               t.binc);
        }
        std::string operator()(const DepthLimit& d) const {
            return fmt::format("go depth {}\n", d.plies);
        }
        std::string operator()(const TimeLimit& t) const {
            return fmt::format("go movetime {}\n", t.milliseconds);
        }
        std::string operator()(const NodesLimit& n) const {
            return fmt::format("go nodes {}\n", n.nodes);
        }
        std::string operator()(const Infinite&) const { return "go infinite\n"; }
    };
    return std::visit(Line{}, mode.value);
}

asio::awaitable<Result<void>> EngineProcess::go(GoMode mode) {
    go_mode = mode;
    auto sent = co_await send(go_line(mode));
    if (!sent) co_return pipe_error(sent.error());
    // Changed only once the line is written: a failed "go" must not count as a search that still
    // owes an answer.
    running = true;
    ++searches_started;
    start_time = std::chrono::steady_clock::now();
    co_return Result<void>{};
}

// Leaves the search counters alone, because the engine still answers a stopped search with a
// "bestmove"; until that is noted the search stays pending although `running` is false.
asio::awaitable<Result<void>> EngineProcess::stop() {
    auto sent = co_await send("stop\n");
    if (!sent) co_return pipe_error(sent.error());
    running = false;
    co_return Result<void>{};
}

asio::awaitable<Result<void>> EngineProcess::kill() {
    auto sent = co_await send("quit\n");
    if (!sent) co_return pipe_error(sent.error());
    running = false;
    co_return Result<void>{};
}

asio::awaitable<Result<void>> EngineProcess::quit() {
    auto sent = co_await send("quit\n");
    if (!sent && !input_gone(sent.error())) co_return pipe_error(sent.error());
    running = false;
    co_return Result<void>{};
}

asio::awaitable<Result<void>> EngineProcess::quit_and_end() {
    (void)co_await quit();  // a failed write changes nothing: the process still has to end
    // The grace period starts after the write of "quit" has finished or failed.
    co_await child->end_by(std::chrono::steady_clock::now() + kQuitGrace);
    // Also true when another holder of the child called kill() in the meantime.
    if (child->was_killed()) co_return Error::custom(std::string(kEngineKilled));
    co_return Result<void>{};
}

// Has to run before set_options(), which overwrites the options saved here. With 3 searches
// started and 2 answered, the first call stores an entry (1 > 0) and a repeated call does not (1 >
// 1 fails).
void EngineProcess::supersede_search() {
    // One entry for each search that is pending and not yet marked: the latest one.
    if (searches_started - searches_answered > superseded.size()) superseded.push_back(options);
}

std::optional<std::chrono::steady_clock::time_point> EngineProcess::overrun_deadline() const {
    const auto* limit = std::get_if<TimeLimit>(&go_mode.value);
    if (!limit || searches_answered >= searches_started) return std::nullopt;
    // Measured from the moment "go" was written: a limit of 5000 ms gives a deadline 6000 ms after
    // it.
    return start_time + std::chrono::milliseconds(limit->milliseconds) + kOverrunMargin;
}

std::optional<std::vector<BestMoves>> EngineProcess::accept_line(BestMoves line) {
    // With two lines held only multipv 3 is taken; others are dropped and the batch stays. If
    // depth 9 stops after its first line, the first of depth 10 is dropped, its second joins, and
    // the mixed batch is thrown away below.
    if (line.multipv != best_moves.size() + 1) return std::nullopt;
    const uint16_t multipv = line.multipv;
    best_moves.push_back(std::move(line));
    if (multipv != real_multipv) return std::nullopt;
    const uint32_t depth = best_moves.back().depth;
    const bool one_depth = std::all_of(best_moves.begin(), best_moves.end(),
                                       [&](const BestMoves& l) { return l.depth == depth; });
    std::vector<BestMoves> complete = std::move(best_moves);
    best_moves.clear();
    // An equal depth passes, so a depth reported again replaces its earlier answer: after 12,
    // another full batch of 12 is accepted and one of 11 is not.
    if (!one_depth || depth < last_depth) return std::nullopt;
    last_depth = depth;
    return complete;
}

uint16_t requested_multipv(const std::vector<EngineOption>& settings) {
    for (const auto& option : settings) {
        if (option.name != "MultiPV") continue;
        std::string_view text = option.value;
        // from_chars takes no plus sign, so one is removed here: "+3" reads as 3, "++3" falls back
        // to 1.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        uint16_t count = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        // The whole text must be a number in range: "", "3x", "-1" and "70000" all give 1. "0"
        // does read, and is returned as 0.
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 1;
        return count;
    }
    return 1;
}

}  // namespace tarvenel::chess
