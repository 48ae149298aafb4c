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

#include "wire/wire.h"
#include "error/error.h"
#include "app/app.h"
#include "db/databases.h"

namespace tarvenel::db {

struct ImportSummary {
    std::uint64_t stored = 0;
    std::uint64_t skipped = 0;   ///< unreadable, or with an illegal move or start position
    std::uint64_t filtered = 0;  ///< played at or before the timestamp
    /// Stored games whose movetext was cut short (a comment or variation never closed):
    /// stored with what they had.
    std::uint64_t truncated = 0;
    /// The first of them: where its game begins in the text, and what cut it.
    std::string first_truncated;
    bool created = false;  ///< the import created the database file
};

/// The answer of convert_pgn: the games stored, and those that could not be (the interface
/// tells the user); games left out for the timestamp count in neither. Of the stored games,
/// `truncated` were cut short in the file and stored with what they had.
struct ImportOutcome {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::uint64_t truncated = 0;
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
/// (or has zero bytes) is made with the schema, its Info rows and, after the games, its
/// indexes, written without a journal into a hidden file beside it that takes its place
/// only once complete: a failed or killed import never leaves a partial database at the
/// path (remove_abandoned_imports() clears what a killed one left beside it).
/// Into an existing file every game is stored in one transaction that is rolled back
/// whole on failure. The import uses a connection of its own, never the path's pool. A
/// damaged or truncated compressed input stops the import with Io, nothing stored.
Result<ImportSummary> import_pgn(Databases& state, const ImportRequest& request);

/// Removes the hidden files that imports into new databases in `folder` left when they were
/// cut off (their process killed), or only those for the database file `name` when given;
/// never one that a running import holds.
void remove_abandoned_imports(const std::filesystem::path& folder,
                              std::optional<std::string> name = std::nullopt);

/// The command: import_pgn with "convert_progress" events, off the runtime's threads.
asio::awaitable<Result<ImportOutcome>> convert_pgn(std::filesystem::path file,
                                                   std::filesystem::path db_path,
                                                   std::optional<std::int32_t> timestamp, App& app,
                                                   std::string title,
                                                   std::optional<std::string> description,
                                                   Databases& state);

}  // namespace tarvenel::db

template <>
struct tarvenel::wire::Record<tarvenel::db::ImportOutcome> {
    using T = tarvenel::db::ImportOutcome;
    static constexpr std::string_view name = "ImportOutcome";
    static constexpr auto fields =
        std::make_tuple(field("imported", &T::imported), field("skipped", &T::skipped),
                        field("truncated", &T::truncated));
};
