#pragma once
// What an engine declares of itself, asked of a private process that is ended afterwards.

#include <filesystem>

#include <asio/awaitable.hpp>

#include "chess/engine_table.h"
#include "chess/process.h"
#include "chess/types.h"
#include "error/error.h"

namespace tarvenel::chess {

/// Starts the engine at `path`, sends "uci" and reads its name and option declarations until
/// "uciok"; then kills the process and waits for it, whatever the outcome. Io, NoStdin,
/// NoStdout, EngineHandshakePrematureEof, EngineHandshakeTimeout (the start limits of the
/// table's engines apply), Custom for an overlong line or too many lines without "uciok".
asio::awaitable<Result<EngineConfig>> get_engine_config(std::filesystem::path path,
                                                        EngineTable& engines);

asio::awaitable<Result<EngineConfig>> discover_engine_config(std::string path, StartLimits limits);

}  // namespace tarvenel::chess
