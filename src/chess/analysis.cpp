#include "chess/analysis.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "chess/best_lines.h"
#include "chess/replay.h"
#include "chess/sacrifice.h"
#include "db/search.h"
#include "rules/fen.h"
#include "rules/uci.h"
#include "runtime/errors.h"
#include "runtime/oneshot.h"
#include "runtime/timer.h"
#include "uci/message.h"

namespace tarvenel::chess {
namespace {

/// One position to analyse.
struct Entry {
    std::string fen;                  ///< the position, for the novelty check
    std::vector<std::string> prefix;  ///< the moves of the game that lead here
    std::size_t move_index = 0;       ///< of the move that led here, in `Game::moves`; 0: none
};

/// The positions of a game to analyse, and the moves (before, after) that led to them.
struct Game {
    std::vector<Entry> entries;
    std::vector<std::pair<rules::Position, rules::Position>> moves;
};

/// The sacrifice flag of each move, worked out on a thread of its own while the engine
/// searches: the test is all material arithmetic and would otherwise delay the first search.
class SacrificeTests {
public:
    explicit SacrificeTests(std::vector<std::pair<rules::Position, rules::Position>> moves) {
        auto [sender, receiver] = runtime::oneshot<std::vector<bool>>();
        receiver_.emplace(std::move(receiver));
        worker_ = std::jthread([moves = std::move(moves), sender = std::move(sender)]() mutable {
            std::vector<bool> flags;
            flags.reserve(moves.size());
            for (std::size_t i = 0; i < moves.size(); ++i)
                flags.push_back(i > 0 && is_sacrifice(moves[i].first, moves[i].second));
            sender.send(std::move(flags));
        });
    }
    asio::awaitable<std::vector<bool>> flags() {
        auto flags = co_await receiver_->receive();
        co_return flags ? std::move(*flags) : std::vector<bool>{};
    }

private:
    std::optional<runtime::OneshotReceiver<std::vector<bool>>> receiver_;
    std::jthread worker_;  // joined on destruction
};

Result<Game> game_of(const AnalysisOptions& options) {
    auto pos = position_from_fen(options.fen);
    if (!pos) return std::move(pos).error();
    Game game;
    auto& entries = game.entries;
    game.moves.emplace_back();  // index 0: the starting position, reached by no move
    entries.push_back({rules::write_fen(pos->to_setup(rules::EpMode::Legal)), {}, 0});
    for (std::size_t i = 0; i < options.moves.size(); ++i) {
        auto uci = rules::parse_uci(options.moves[i]);
        if (!uci) return Error(ErrorKind::ParseUciMove, std::string(rules::to_string(uci.error())));
        auto move = rules::resolve(*uci, *pos);
        if (!move)
            return Error(ErrorKind::IllegalUciMove, std::string(rules::to_string(move.error())));
        const rules::Position before = *pos;
        pos->play(*move);
        if (pos->is_game_over()) continue;
        entries.push_back({rules::write_fen(pos->to_setup(rules::EpMode::Legal)),
                           {options.moves.begin(), options.moves.begin() + std::ptrdiff_t(i + 1)},
                           game.moves.size()});
        game.moves.emplace_back(before, *pos);
    }
    return game;
}

/// The next line, or errc::timed_out when `deadline` passes first (the line stays buffered).
asio::awaitable<runtime::Expected<std::optional<std::string>>> read_line_by(
    runtime::LineReader& output, std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) co_return co_await output.read_line();
    const auto remaining = std::max(*deadline - std::chrono::steady_clock::now(),
                                    std::chrono::steady_clock::duration::zero());
    auto read = co_await runtime::with_timeout(output.read_line(), remaining);
    if (!read) co_return runtime::Unexpected{read.error()};
    co_return std::move(*read);
}

/// Reads the engine's lines for one position until "bestmove"; the accepted lines. A search
/// with a time limit that overruns it by kOverrunMargin is sent "stop"; an engine that does
/// not answer that within kQuitGrace is killed (kEngineKilled).
asio::awaitable<Result<std::vector<BestMoves>>> collect(EngineProcess& engine,
                                                        runtime::LineReader& output,
                                                        const std::vector<std::string>& prefix) {
    auto searched = position_after(engine.options.fen, prefix);
    if (!searched && searched.error().kind() == ErrorKind::Fen) co_return searched.error();
    std::vector<BestMoves> best;
    auto deadline = engine.overrun_deadline();
    bool stop_sent = false;
    for (;;) {
        auto line = co_await read_line_by(output, deadline);
        if (!line && line.error() == runtime::errc::timed_out) {
            if (stop_sent) {
                co_await engine.child->end_by(std::chrono::steady_clock::now());
                co_return Error::custom(std::string(kEngineKilled));
            }
            (void)co_await engine.stop();  // a failed write shows as the end of the output
            stop_sent = true;
            deadline = std::chrono::steady_clock::now() + kQuitGrace;
            continue;
        }
        if (!line) {
            // A damaged line is one line lost, not the end of the engine's answer.
            if (is_damaged_line(line.error())) continue;
            co_return pipe_error(line.error());
        }
        if (!*line) co_return Error::custom(std::string(kEngineExited));
        auto message = uci::parse(**line);
        if (std::holds_alternative<uci::BestMove>(message)) {
            engine.note_best_move();
            engine.log_engine_line(std::move(**line));
            co_return best;
        }
        if (auto* info = std::get_if<uci::Info>(&message); info && searched) {
            if (auto built = best_line(info->attributes, *searched)) {
                if (auto complete = engine.accept_line(std::move(*built)))
                    best = std::move(*complete);
            }
        }
        engine.log_engine_line(std::move(**line));
    }
}

}  // namespace

std::vector<EngineOption> analysis_settings(std::vector<EngineOption> uci_options) {
    bool found = false;
    for (auto& option : uci_options) {
        if (option.name == "MultiPV") {
            option.value = "2";
            found = true;
        }
    }
    if (!found) uci_options.push_back({"MultiPV", "2"});
    return uci_options;
}

asio::awaitable<Result<std::vector<MoveAnalysis>>> analyze_game_inner(
    const std::string& id, const GoMode& go_mode, const AnalysisOptions& options,
    const std::vector<EngineOption>& uci_options, EngineProcess& engine,
    runtime::LineReader& output, db::Databases& databases, App& app) {
    auto built = game_of(options);
    if (!built) co_return std::move(built).error();
    auto& entries = built->entries;
    SacrificeTests sacrifices(std::move(built->moves));
    if (options.reversed) std::reverse(entries.begin(), entries.end());

    const auto settings = analysis_settings(uci_options);
    std::vector<MoveAnalysis> results;
    results.reserve(entries.size());
    const double total = double(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (auto sent = app.emit_typed(ReportProgress{double(k) / total * 100, id, false}); !sent)
            co_return std::move(sent).error();
        // Named, not a braced temporary: g++ 12 destroys temporaries of a co_await operand
        // too early.
        EngineOptions request{options.fen, entries[k].prefix, settings};
        if (auto set = co_await engine.set_options(std::move(request)); !set)
            co_return std::move(set).error();
        if (auto went = co_await engine.go(go_mode); !went) co_return std::move(went).error();
        auto best = co_await collect(engine, output, entries[k].prefix);
        if (!best) co_return std::move(best).error();
        results.push_back({std::move(*best), false, false});
    }
    if (options.reversed) {
        std::reverse(entries.begin(), entries.end());
        std::reverse(results.begin(), results.end());
    }

    // All engine work comes first; the database is asked only now, and only until the first
    // position that no game of it reaches.
    const auto flags = co_await sacrifices.flags();
    bool novelty_found = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t move = entries[i].move_index;
        results[i].is_sacrifice = move > 0 && move < flags.size() && flags[move];
        if (!options.annotate_novelties || novelty_found) continue;
        if (!options.reference_db) co_return Error(ErrorKind::MissingReferenceDatabase);
        auto known = co_await db::search::is_position_in_db(app, databases, *options.reference_db,
                                                            entries[i].fen);
        if (!known) co_return std::move(known).error();
        if (!*known) {
            results[i].novelty = true;
            novelty_found = true;
        }
    }
    if (auto sent = app.emit_typed(ReportProgress{100, id, true}); !sent)
        co_return std::move(sent).error();
    co_return results;
}

asio::awaitable<Result<std::vector<MoveAnalysis>>> analyze_game(
    std::string id, std::string engine, GoMode go_mode, AnalysisOptions options,
    std::vector<EngineOption> uci_options, db::Databases& databases, App& app) {
    // An unbounded search would never answer "bestmove" for the first position.
    if (std::holds_alternative<Infinite>(go_mode.value))
        co_return Error::custom(std::string(kInfiniteAnalysis));
    auto started = co_await EngineProcess::start(engine);
    if (!started) co_return std::move(started).error();
    auto result = co_await analyze_game_inner(id, go_mode, options, uci_options, started->engine,
                                              started->output, databases, app);
    // The result stands even when the engine then had to be killed.
    (void)co_await started->engine.quit_and_end();
    co_return result;
}

}  // namespace tarvenel::chess
