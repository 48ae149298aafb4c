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

Result<sql::PooledConnection> get_db_or_create(Databases& state, const std::string& path,
                                               ConnectionOptions options) {
    bool first_use = false;
    auto pool = state.db_pools.find(path);
    if (!pool) {
        sql::PoolSettings settings;
        settings.path = path;
        settings.mode = sql::OpenMode::read_write;
        settings.on_open = [options](sql::Connection& c) { return options.on_acquire(c); };
        auto created = sql::Pool::create(std::move(settings));
        if (!created) return to_error(created.error());
        auto mine = *created;
        pool = state.db_pools.insert(path, mine);
        first_use = pool == mine;
    }
    auto connection = pool->acquire();
    if (!connection) {
        const auto& error = connection.error();
        if (error.failure == sql::Failure::pool) return Error(ErrorKind::Pool, error.message);
        return to_error(error);
    }
    if (first_use) migrate(connection->get(), path);
    return std::move(*connection);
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
