#pragma once
// Game database connections: the per-path connection pools of the shared state, the
// settings of each pool's connections, the schema update at a path's first use, and the
// write generation that tells caches when a database changed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "error/error.h"
#include "db/databases.h"
#include "sql/connection.h"
#include "sql/pool.h"

namespace tarvenel::db {

enum class JournalMode { Delete, Off };

/// The SQLite settings applied to every connection of one pool.
struct ConnectionOptions {
    JournalMode journal_mode = JournalMode::Delete;
    bool enable_foreign_keys = true;
    std::optional<std::chrono::milliseconds> busy_timeout = std::chrono::seconds(30);

    /// The set of every game-database command: journal DELETE, foreign keys on, 30 s busy wait.
    static ConnectionOptions defaults() { return {}; }
    /// The bulk-import set for a file that the import has just created: no journal, no
    /// foreign-key checks; it still waits on a busy file.
    static ConnectionOptions bulk_import() {
        return {JournalMode::Off, false, std::chrono::seconds(30)};
    }

    /// Applies the options to a newly opened connection; the first failing statement's error.
    sql::Result<void> on_acquire(sql::Connection& connection) const;
};

/// A connection of the path's pool, creating the pool on the path's first use (with
/// `options`; later calls for the path get the first call's settings). Never creates the
/// database file: a missing file fails at once with DatabaseConnection ("unable to open
/// database file: PATH (no such file)"). When the file at the path is no longer the one the pool
/// opened (another program renamed a file over it or deleted it), the pool is dropped, the path's
/// write generation bumped, and the file there now opened, or its absence reported. On a pool's
/// first use the schema is brought up to date (migrate()). Blocks while the pool has no free
/// connection: call it off the runtime's workers (App::run_blocking), never from a task that runs
/// on one, and hold the connection across no wait for other work. Errors: DatabaseConnection (the
/// file cannot be opened), Database (the set-up failed, e.g. a file that is no SQLite database),
/// Pool (no connection free within 30 s).
Result<sql::PooledConnection> get_db_or_create(
    Databases& state, const std::string& path,
    ConnectionOptions options = ConnectionOptions::defaults());

/// Takes the path's pool out of the map (connections in use close when they come back);
/// the next use of the path makes a new pool and runs migrate() again.
void drop_pool(Databases& state, const std::string& path);

/// Brings an older game database up to date: adds Games.PuzzleAnalysed when it is missing.
/// A failure (a file without the table Games) is logged and otherwise ignored.
void migrate(sql::Connection& connection, const std::string& path);

/// Whether Games has at least one index. Database error when the query fails.
Result<bool> check_index_exists(sql::Connection& connection);

/// The Error of an SQLite failure: Database for statements, DatabaseConnection for opening,
/// Pool for a pool time-out.
Error to_error(const sql::Error& error);

/// Every command that writes to a database calls this after its change (also after a
/// failed one: it may have written part).
std::uint64_t bump_write_generation(Databases& state, const std::string& path);
/// The path's current write generation; 0 when nothing has written to it in this run.
std::uint64_t write_generation(const Databases& state, const std::string& path);

}  // namespace tarvenel::db
