#pragma once
// The PGN import: reads every game of a PGN file (plain, bzip2 or zstd) and stores it in a
// game database, creating the database when the file does not exist yet. Games are parsed
// on several threads and written, in file order, by one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "error/error.h"
#include "app/app.h"
#include "db/databases.h"

namespace tarvenel::db {

struct ImportSummary {
    std::uint64_t stored = 0;
    std::uint64_t skipped = 0;  ///< unreadable, illegal or filtered out by the timestamp
    bool created = false;       ///< the import created the database file
};

struct ImportRequest {
    std::filesystem::path pgn;
    std::string db_path;
    std::optional<std::int64_t> timestamp;  ///< skip games played at or before it
    std::string title;
    std::optional<std::string> description;
    /// Before storing game number n (from 0) when n is a multiple of 1000: (n, milliseconds).
    std::function<void(std::uint64_t, std::uint32_t)> progress;
    unsigned threads = 0;  ///< parser threads; 0: one per core
};

/// Runs a whole import on the calling thread (and its parser threads).
///
/// The PGN file is opened first: Io when it cannot be. A database file that does not exist
/// (or has zero bytes) is created with the schema, its Info rows and, after the games, its
/// indexes, written without a journal; when the import fails that file is removed again.
/// Into an existing file every game is stored in one transaction that is rolled back
/// whole on failure. The import uses a connection of its own, never the path's pool. A
/// damaged or truncated compressed input stops the import with Io, nothing stored.
Result<ImportSummary> import_pgn(Databases& state, const ImportRequest& request);

/// The command: import_pgn with "convert_progress" events, off the runtime's threads.
asio::awaitable<Result<void>> convert_pgn(std::filesystem::path file, std::filesystem::path db_path,
                                          std::optional<std::int32_t> timestamp, App& app,
                                          std::string title, std::optional<std::string> description,
                                          Databases& state);

}  // namespace tarvenel::db
