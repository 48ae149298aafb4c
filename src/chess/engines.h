#pragma once
// Best-move streaming and the commands that act on the engines it keeps running.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "chess/types.h"
#include "error/error.h"
#include "app/app.h"
#include "chess/engine_table.h"

namespace tarvenel::chess {

/// What a repeated request answers: the progress and lines of the search already running.
using CachedBestMoves = std::optional<std::pair<float, std::vector<BestMoves>>>;

/// Starts or reuses the engine of (tab, engine) and searches the requested position, streaming
/// complete sets of lines as "best-moves-payload". The call that starts an engine returns only
/// when that engine's output ends; a later call for the key answers the running search at once
/// when it asks for exactly that search, else restarts the engine's search with its request.
asio::awaitable<Result<CachedBestMoves>> get_best_moves(std::string id, std::string engine,
                                                        std::string tab, GoMode go_mode,
                                                        EngineOptions options, App& app,
                                                        EngineTable& engines);

/// "stop" to the engine of (tab, engine); nothing when there is none.
asio::awaitable<Result<void>> stop_engine(std::string engine, std::string tab,
                                          EngineTable& engines);
/// "quit" to the engine of (tab, engine) and its removal from the table. An engine that has
/// already exited counts as quit.
asio::awaitable<Result<void>> kill_engine(std::string engine, std::string tab,
                                          EngineTable& engines);
/// kill_engine() for every engine whose tab id begins with `tab`; goes on past a failure and
/// answers the first one at the end.
asio::awaitable<Result<void>> kill_engines(std::string tab, EngineTable& engines);
/// The conversation log of the engine of (tab, engine), oldest first; empty when there is none.
/// Never fails; fallible in its signature like the other engine commands.
asio::awaitable<Result<std::vector<EngineLog>>> get_engine_logs(std::string engine, std::string tab,
                                                                EngineTable& engines);

/// The percentage of a search done, for the limit it was given.
double search_progress(const GoMode& mode, uint32_t depth, uint32_t nodes, uint64_t elapsed_ms);

}  // namespace tarvenel::chess
