#pragma once
// What the puzzle and the activity databases share: their per-call connections.

#include <chrono>
#include <string>

#include "error/error.h"
#include "sql/connection.h"

namespace tarvenel::puzzle {

/// How long a per-call connection of a command waits on a file another connection holds
/// locked, so that a trainer's write is not lost to "database is locked".
inline constexpr std::chrono::milliseconds kBusyWait{5000};

/// Creates the folder that holds `path` and every missing folder above it (0777 less the
/// umask). Io on failure.
Result<void> create_parent_folders(const std::string& path);

/// A connection of one call, opened as a file name (never as a URI), waiting up to `busy`
/// on a locked file. DatabaseConnection when it cannot be opened.
Result<sql::Connection> open_per_call(const std::string& path, sql::OpenMode mode,
                                      std::chrono::milliseconds busy = kBusyWait);

}  // namespace tarvenel::puzzle
