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
/// when that engine's output ends, with kEngineKilled when the engine had to be killed (it
/// ignored "quit", or overran a time limit and ignored "stop"); a later call for the key
/// answers the running search at once when it asks for exactly that search, else restarts the
/// engine's search with its request.
asio::awaitable<Result<CachedBestMoves>> get_best_moves(std::string id, std::string engine,
                                                        std::string tab, GoMode go_mode,
                                                        EngineOptions options, App& app,
                                                        EngineTable& engines);

/// "stop" to the engine of (tab, engine); nothing when there is none.
asio::awaitable<Result<void>> stop_engine(std::string engine, std::string tab,
                                          EngineTable& engines);
/// Removes the engine of (tab, engine) from the table and ends it: "quit", then killed (with
/// its process group) when it has not ended within kQuitGrace. Answers once the process has
/// been reaped; an engine that had already exited, or that had to be killed, has ended too.
asio::awaitable<Result<void>> kill_engine(std::string engine, std::string tab,
                                          EngineTable& engines);
/// kill_engine() for every engine whose tab id begins with `tab`, all within one grace period.
asio::awaitable<Result<void>> kill_engines(std::string tab, EngineTable& engines);
/// The conversation log of the engine of (tab, engine), oldest first; empty when there is none.
/// Never fails; fallible in its signature like the other engine commands.
asio::awaitable<Result<std::vector<EngineLog>>> get_engine_logs(std::string engine, std::string tab,
                                                                EngineTable& engines);

/// The percentage of a search done, for the limit it was given.
double search_progress(const GoMode& mode, uint32_t depth, uint32_t nodes, uint64_t elapsed_ms);

}  // namespace tarvenel::chess
