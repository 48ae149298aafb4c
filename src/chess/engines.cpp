#include "chess/engines.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "chess/best_lines.h"
#include "chess/replay.h"
#include "app/log.h"
#include "runtime/rate_limiter.h"
#include "runtime/timer.h"
#include "uci/message.h"

namespace tarvenel::chess {
namespace {

constexpr std::string_view kTarget = "tarvenel::chess";
constexpr std::size_t kEventBurst = 5;
constexpr auto kEventReplenish = std::chrono::milliseconds(200);
constexpr auto kRestartPause = std::chrono::milliseconds(50);

uint64_t elapsed_ms(const EngineProcess& engine) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - engine.start_time)
                                     .count());
}

/// Lines of the search of `searched` (the engine's current options, or those of a search that
/// a later request replaced), with the time the engine has run.
BestMovesPayload payload(const EngineProcess& engine, const EngineOptions& searched,
                         std::vector<BestMoves> lines, const std::string& id,
                         const std::string& tab, double progress) {
    return {std::move(lines), id, tab, searched.fen, searched.moves, progress, elapsed_ms(engine)};
}

/// The position the engine searches, rebuilt only when its options change.
class SearchedPosition {
public:
    const Result<rules::Position>& of(const EngineProcess& engine) {
        if (!position_ || generation_ != engine.options_generation) {
            position_.emplace(position_after(engine.options.fen, engine.options.moves));
            generation_ = engine.options_generation;
        }
        return *position_;
    }

private:
    uint64_t generation_ = 0;
    std::optional<Result<rules::Position>> position_;
};

/// Reads the engine's output until it ends, sending each complete set of lines.
asio::awaitable<Result<void>> stream_lines(SharedEngine& shared, runtime::LineReader& output,
                                           const std::string& id, const std::string& tab,
                                           App& app) {
    runtime::RateLimiter limiter(kEventBurst, kEventReplenish);
    bool emitted = false;
    SearchedPosition searched;
    for (;;) {
        auto line = co_await output.read_line();
        if (!line) {
            if (is_damaged_line(line.error())) continue;
            co_return pipe_error(line.error());
        }
        if (!*line) co_return Result<void>{};
        auto engine = co_await shared.lock();
        auto message = uci::parse(**line);
        if (const auto* superseded = engine->superseded_search()) {
            // The output of a search that a later request replaced: its lines answer another
            // position, and its final answer goes out under that position, leaving the new
            // search's lines and progress alone.
            if (std::holds_alternative<uci::BestMove>(message)) {
                auto answer = payload(*engine, *superseded, {}, id, tab, 100.0);
                engine->note_superseded_answer();
                if (auto sent = app.emit_typed(answer); !sent) co_return std::move(sent).error();
            }
        } else if (std::holds_alternative<uci::BestMove>(message)) {
            engine->note_best_move();
            auto sent = app.emit_typed(
                payload(*engine, engine->options, engine->last_best_moves, id, tab, 100.0));
            if (!sent) co_return std::move(sent).error();
            engine->last_progress = 100;
        } else if (auto* info = std::get_if<uci::Info>(&message)) {
            const auto& pos = searched.of(*engine);
            if (!pos && pos.error().kind() == ErrorKind::Fen) co_return pos.error();
            if (pos) {
                if (auto best = best_line(info->attributes, *pos)) {
                    const uint32_t nodes = best->nodes;
                    if (auto complete = engine->accept_line(std::move(*best))) {
                        const double progress = search_progress(
                            engine->go_mode, complete->front().depth, nodes, elapsed_ms(*engine));
                        // A set held back by the limiter still becomes the latest result, so
                        // that "bestmove" and a repeated request answer the deepest lines.
                        engine->last_best_moves = *complete;
                        engine->last_progress = static_cast<float>(progress);
                        if (!emitted || limiter.try_acquire()) {
                            auto sent = app.emit_typed(payload(
                                *engine, engine->options, std::move(*complete), id, tab, progress));
                            if (!sent) co_return std::move(sent).error();
                            emitted = true;
                        }
                    }
                }
            }
        }
        engine->log_engine_line(std::move(**line));
    }
}

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point when) {
    const auto now = std::chrono::steady_clock::now();
    if (when > now) co_await runtime::sleep_for(when - now);
}

/// True while search number `search` is the engine's latest and has no "bestmove"; also when
/// the engine's lock does not come within kQuitGrace (whoever holds it is stuck on the engine).
asio::awaitable<bool> still_searching(const std::weak_ptr<SharedEngine>& watched, uint64_t search) {
    auto shared = watched.lock();
    if (!shared) co_return false;
    auto engine = co_await shared->lock_for(kQuitGrace);
    if (!engine) co_return true;
    co_return (*engine)->searches_started == search && (*engine)->overrun_deadline().has_value();
}

/// Watches a search with a time limit: "stop" once it overruns the limit by kOverrunMargin,
/// and the engine killed when it has not answered kQuitGrace later. The killed engine's
/// output ends, and with it the call that streams it.
asio::awaitable<void> watch_search(std::weak_ptr<SharedEngine> watched, uint64_t search,
                                   std::chrono::steady_clock::time_point deadline) {
    co_await sleep_until(deadline);
    if (!co_await still_searching(watched, search)) co_return;
    if (auto shared = watched.lock()) {
        log::warn(kTarget, "[chess] engine overran its time limit; sending stop");
        if (auto engine = co_await shared->lock_for(kQuitGrace)) (void)co_await (*engine)->stop();
    }
    co_await runtime::sleep_for(kQuitGrace);
    if (!co_await still_searching(watched, search)) co_return;
    if (auto shared = watched.lock())
        (void)co_await shared->end_by(std::chrono::steady_clock::now());
}

/// Starts the watch of the search just sent to `engine`, when it has a time limit.
asio::awaitable<void> watch_if_timed(const std::shared_ptr<SharedEngine>& shared,
                                     const EngineProcess& engine) {
    if (auto deadline = engine.overrun_deadline()) {
        asio::co_spawn(co_await asio::this_coro::executor,
                       watch_search(shared, engine.searches_started, *deadline), asio::detached);
    }
}

/// The options and the "go" of an engine's first search.
asio::awaitable<Result<void>> first_search(EngineProcess& engine, EngineOptions options,
                                           GoMode go_mode) {
    if (auto set = co_await engine.set_options(std::move(options)); !set) co_return set;
    log::info(kTarget, "[chess] options set, sending go");
    co_return co_await engine.go(go_mode);
}

/// Starts the engine of `ticket`'s key and its first search, then streams its output until it
/// ends. Holds the key's turn until the engine is in the table, so that the commands after it
/// find the engine; a kill meanwhile has the start end its own process and answer nothing.
asio::awaitable<Result<CachedBestMoves>> start_streaming(
    std::string id, std::string path, std::string tab, GoMode go_mode, EngineOptions options,
    App& app, EngineTable& engines, EngineTable::Ticket ticket, runtime::AsyncMutex::Guard turn) {
    log::info(kTarget, "[chess] spawning new engine process from {:?}", path);
    auto started = co_await EngineProcess::start(
        path, engines.start_limits(),
        [&ticket](const std::shared_ptr<EngineChild>& child) { ticket.starting(child); });
    if (ticket.cancelled()) {
        log::info(kTarget, "[chess] engine of tab {} killed while it started", tab);
        if (started) co_await started->engine.child->end_by(std::chrono::steady_clock::now());
        co_return CachedBestMoves{};
    }
    if (!started) co_return std::move(started).error();
    auto& [engine, output] = *started;
    log::info(kTarget, "[chess] engine handshake complete, setting options");
    auto searching = co_await first_search(engine, std::move(options), go_mode);
    const EngineTable::Key key{tab, path};
    auto shared = std::make_shared<SharedEngine>(std::move(engine));
    if (!searching || !ticket.install(shared)) {
        std::vector<EngineTable::Handle> ended{shared};
        co_await end_engines(std::move(ended));
        if (searching || ticket.cancelled()) co_return CachedBestMoves{};
        co_return std::move(searching).error();
    }
    log::info(kTarget, "[chess] go sent, entering reader loop");
    {
        auto guard = co_await shared->lock();
        co_await watch_if_timed(shared, *guard);
    }
    turn.unlock();
    ticket.release();

    auto streamed = co_await stream_lines(*shared, output, id, tab, app);
    if (streamed) log::info(kTarget, "Engine process finished: tab: {}, engine: {}", tab, path);
    engines.remove_if_same(key, shared.get());
    // The output ended: the engine quit, was killed, or closed it and must still be ended.
    std::vector<EngineTable::Handle> ended{shared};
    if (co_await end_engines(std::move(ended))) co_return Error::custom(std::string(kEngineKilled));
    if (!streamed) co_return std::move(streamed).error();
    co_return CachedBestMoves{};
}

}  // namespace

double search_progress(const GoMode& mode, uint32_t depth, uint32_t nodes, uint64_t elapsed_ms) {
    struct Progress {
        uint32_t depth, nodes;
        uint64_t elapsed;
        double operator()(const DepthLimit& d) const {
            return double(depth) / double(d.plies) * 100;
        }
        double operator()(const TimeLimit& t) const {
            return double(elapsed) / double(t.milliseconds) * 100;
        }
        double operator()(const NodesLimit& n) const {
            return double(nodes) / double(n.nodes) * 100;
        }
        double operator()(const PlayersTime&) const { return 99.99; }
        double operator()(const Infinite&) const { return 99.99; }
    };
    return std::visit(Progress{depth, nodes, elapsed_ms}, mode.value);
}

asio::awaitable<Result<CachedBestMoves>> get_best_moves(std::string id, std::string engine,
                                                        std::string tab, GoMode go_mode,
                                                        EngineOptions options, App& app,
                                                        EngineTable& engines) {
    log::info(kTarget, "[chess] get_best_moves called: id={} tab={} fen={}", id, tab, options.fen);
    const EngineTable::Key key{tab, engine};
    auto ticket = engines.enter(key);
    auto turn = co_await ticket.turn();
    if (ticket.cancelled()) co_return CachedBestMoves{};
    // A write that fails because a kill ended the engine meanwhile answers nothing: the user
    // ended the search.
    auto unless_killed = [&ticket](Error error) -> Result<CachedBestMoves> {
        if (ticket.cancelled()) return CachedBestMoves{};
        return error;
    };
    if (auto shared = engines.find(key)) {
        {
            auto process = co_await shared->lock();
            if (process->options == options && process->go_mode == go_mode && process->running) {
                log::info(kTarget,
                          "[chess] reusing running process with same options, returning cached");
                co_return CachedBestMoves{{process->last_progress, process->last_best_moves}};
            }
            log::info(kTarget, "[chess] stopping existing process to re-go with new options");
            if (auto stopped = co_await process->stop(); !stopped)
                co_return unless_killed(std::move(stopped).error());
            process->supersede_search();
            process->last_best_moves.clear();
            process->last_progress = 0;
            process->last_depth = 0;
        }
        co_await runtime::sleep_for(kRestartPause);
        if (ticket.cancelled()) co_return CachedBestMoves{};
        // The engine may have left the table meanwhile (its output ended): then this request
        // starts a new one.
        if (auto current = engines.find(key)) {
            auto process = co_await current->lock();
            if (auto set = co_await process->set_options(options); !set)
                co_return unless_killed(std::move(set).error());
            if (auto went = co_await process->go(go_mode); !went)
                co_return unless_killed(std::move(went).error());
            co_await watch_if_timed(current, *process);
            log::info(kTarget, "[chess] re-go sent to existing process (no new reader loop)");
            co_return CachedBestMoves{};
        }
    }
    co_return co_await start_streaming(std::move(id), std::move(engine), std::move(tab), go_mode,
                                       std::move(options), app, engines, std::move(ticket),
                                       std::move(turn));
}

asio::awaitable<Result<void>> stop_engine(std::string engine, std::string tab,
                                          EngineTable& engines) {
    const EngineTable::Key key{std::move(tab), std::move(engine)};
    auto ticket = engines.enter(key);
    auto turn = co_await ticket.turn();
    auto shared = engines.find(key);
    if (!shared) co_return Result<void>{};
    auto process = co_await shared->lock();
    auto stopped = co_await process->stop();
    if (!stopped && ticket.cancelled()) co_return Result<void>{};  // killed meanwhile: stopped
    co_return stopped;
}

namespace {

/// Ends the engines of the keys that `matches` accepts, those still starting included, and
/// answers once every command of those keys that came before is done: whatever they started
/// has ended by then. An engine that had to be killed has ended all the same; the call that
/// streams it reports the kill.
asio::awaitable<Result<void>> end_matching(
    EngineTable& table, const std::function<bool(const EngineTable::Key&)>& matches) {
    auto taken = table.kill(matches);
    (void)co_await end_engines(std::move(taken.engines));
    co_await EngineTable::outlast(taken.entries);
    co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> kill_engine(std::string engine, std::string tab,
                                          EngineTable& engines) {
    const EngineTable::Key wanted{std::move(tab), std::move(engine)};
    co_return co_await end_matching(
        engines, [&wanted](const EngineTable::Key& key) { return key == wanted; });
}

asio::awaitable<Result<void>> kill_engines(std::string tab, EngineTable& engines) {
    co_return co_await end_matching(
        engines, [&tab](const EngineTable::Key& key) { return key.first.starts_with(tab); });
}

asio::awaitable<Result<std::vector<EngineLog>>> get_engine_logs(std::string engine, std::string tab,
                                                                EngineTable& engines) {
    auto shared = engines.find({tab, engine});
    if (!shared) co_return std::vector<EngineLog>{};
    auto process = co_await shared->lock();
    co_return process->log_entries();
}

}  // namespace tarvenel::chess
