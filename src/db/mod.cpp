#include "db/mod.h"

#include <fmt/format.h>

#include "db/schema.h"
#include "app/log.h"

namespace tarvenel::db {

sql::Result<void> ConnectionOptions::on_acquire(sql::Connection& connection) const {
    auto journal =
        connection.execute(journal_mode == JournalMode::Off ? "PRAGMA journal_mode = OFF;"
                                                            : "PRAGMA journal_mode = DELETE;");
    if (!journal) return journal;
    if (enable_foreign_keys) {
        if (auto keys = connection.execute("PRAGMA foreign_keys = ON;"); !keys) return keys;
    }
    if (busy_timeout) connection.set_busy_timeout(*busy_timeout);
    return {};
}

Error to_error(const sql::Error& error) {
    switch (error.failure) {
        case sql::Failure::open: return Error(ErrorKind::DatabaseConnection, error.message);
        case sql::Failure::pool: return Error(ErrorKind::Pool, error.message);
        case sql::Failure::statement: break;
    }
    return Error(ErrorKind::Database, error.message);
}

namespace {

/// The path's pool, made now when there is none, with the file it opened.
Result<std::pair<OpenPool, bool>> pool_of(Databases& state, const std::string& path,
                                          const ConnectionOptions& options) {
    if (auto open = state.db_pools.find(path)) return std::pair{std::move(*open), false};
    // Looked at before the first connection opens it: a file that another program puts in
    // its place meanwhile is seen after the first acquire, as at any use.
    auto file = file_identity(path);
    sql::PoolSettings settings;
    settings.path = path;
    settings.mode = sql::OpenMode::read_write;
    settings.on_open = [options](sql::Connection& c) { return options.on_acquire(c); };
    auto created = sql::Pool::create(std::move(settings));
    if (!created) {
        if (!file && created.error().failure == sql::Failure::open)
            return Error(ErrorKind::DatabaseConnection,
                         fmt::format("{} (no such file)", created.error().message));
        return to_error(created.error());
    }
    OpenPool mine{*created, file ? *file : FileIdentity{}};
    OpenPool in_map = state.db_pools.insert(path, mine);
    return std::pair{in_map, in_map.pool == mine.pool};
}

/// Forgets a pool whose file is no longer the one at its path: the next use opens the file
/// that is there now. The new write generation tells every cache of the old file's rows
/// (complete joins, the search's game list and results) that they are of another file.
void forget_moved_file(Databases& state, const std::string& path, const sql::Pool* pool) {
    if (!state.db_pools.remove_if_same(path, pool)) return;
    bump_write_generation(state, path);
    log::info("tarvenel::db", "{} was replaced or deleted by another program: reopening", path);
}

}  // namespace

Result<sql::PooledConnection> get_db_or_create(Databases& state, const std::string& path,
                                               ConnectionOptions options) {
    // Another program may rename a file over the path or delete it while the pool holds the
    // old file open; SQLite goes on reading the old file and refuses writes to it. So each use
    // compares the file at the path with the pool's, one stat() once the connection is had, so
    // that a connection the pool opens on the way is covered too.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        auto found = pool_of(state, path, options);
        if (!found) return std::move(found).error();
        auto& [open, first_use] = *found;
        auto connection = open.pool->acquire();
        if (!connection) return to_error(connection.error());
        auto now = file_identity(path);
        if (now && *now == open.file) {
            if (first_use) migrate(connection->get(), path);
            return std::move(*connection);
        }
        connection = sql::Error{};  // back to the pool before it is dropped
        forget_moved_file(state, path, open.pool.get());
        if (attempt == kAttempts)
            return Error(ErrorKind::DatabaseConnection,
                         fmt::format("{} keeps being replaced by another program", path));
    }
}

void drop_pool(Databases& state, const std::string& path) { state.db_pools.remove(path); }

void migrate(sql::Connection& connection, const std::string& path) {
    auto skipped = [&](const std::string& why) {
        log::info("tarvenel::db", "PuzzleAnalysed migration skipped for {}: {}", path, why);
    };
    auto columns = connection.prepare("PRAGMA table_info('Games');");
    if (!columns) return skipped(columns.error().message);
    bool found = false;
    for (;;) {
        auto row = columns->step();
        if (!row) return skipped(row.error().message);
        if (!*row) break;
        if (columns->column_text(1) == "PuzzleAnalysed") found = true;
    }
    if (found) return;
    if (auto added = connection.execute(schema::kAddPuzzleAnalysed); !added)
        skipped(added.error().message);
}

Result<bool> check_index_exists(sql::Connection& connection) {
    auto indexes = connection.prepare("SELECT name FROM pragma_index_list('Games');");
    if (!indexes) return to_error(indexes.error());
    auto row = indexes->step();
    if (!row) return to_error(row.error());
    return *row;
}

std::uint64_t bump_write_generation(Databases& state, const std::string& path) {
    return state.db_write_generations.bump(path);
}

std::uint64_t write_generation(const Databases& state, const std::string& path) {
    return state.db_write_generations.current(path);
}

}  // namespace tarvenel::db
