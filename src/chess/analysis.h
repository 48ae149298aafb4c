#pragma once
// Whole-game analysis: every position of a game searched by a private engine, with the
// sacrifice and novelty marks.

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "chess/process.h"
#include "chess/types.h"
#include "error/error.h"
#include "app/app.h"
#include "db/databases.h"

namespace tarvenel::chess {

inline constexpr std::string_view kInfiniteAnalysis =
    "Infinite search is not supported for game analysis";
inline constexpr std::string_view kEngineExited = "Engine exited during analysis";

/// Analyses the starting position and every position after a move that does not end the game,
/// in game order (or from the last position back when `reversed`), with two lines each;
/// sends "report-progress" before each position and once at the end. The engine is started
/// for this call and ended at its end ("quit", then killed after kQuitGrace). A search with a
/// time limit that the engine overruns and does not end on "stop" fails with kEngineKilled.
asio::awaitable<Result<std::vector<MoveAnalysis>>> analyze_game(
    std::string id, std::string engine, GoMode go_mode, AnalysisOptions options,
    std::vector<EngineOption> uci_options, db::Databases& databases, App& app);

/// The analysis proper, with a started engine.
asio::awaitable<Result<std::vector<MoveAnalysis>>> analyze_game_inner(
    const std::string& id, const GoMode& go_mode, const AnalysisOptions& options,
    const std::vector<EngineOption>& uci_options, EngineProcess& engine,
    runtime::LineReader& output, db::Databases& databases, App& app);

/// The settings sent with every position: the user's, with "MultiPV" at 2.
std::vector<EngineOption> analysis_settings(std::vector<EngineOption> uci_options);

}  // namespace tarvenel::chess
