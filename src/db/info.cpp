/*
 * Reads and changes a game database as a whole. The coroutines at the end are the entry points:
 * all but delete_database pass a blocking helper from the unnamed namespace to app.run_blocking,
 * and that helper does its SQL on a connection from get_db_or_create. The helpers that write, and
 * delete_database, call bump_write_generation for the path once they have tried their change,
 * while read_info never does. delete_database works on the file itself, so it must drop the path's
 * pool before removing it.
 */
#include "db/info.h"

#include <fmt/format.h>

#include "db/mod.h"
#include "db/schema.h"
#include "app/app.h"
#include "lexer/lexer.h"
#include "app/log.h"
#include "sql/tables.h"

namespace tarvenel::db {
namespace {

namespace fs = std::filesystem;

// The query result is an optional inside a Result: a failed query becomes an Error, while an
// absent value counts as 0.
Result<std::int64_t> count_rows(sql::Connection& connection, std::string_view query) {
    auto count = connection.query_int64(query);
    if (!count) return to_error(count.error());
    return count->value_or(0);
}

/// The Info value of `name`; nothing when the row is missing, NULL or cannot be read.
std::optional<std::string> info_value(sql::Connection& connection, std::string_view name) {
    auto statement = connection.cached(
        "SELECT `Info`.`Name`, `Info`.`Value` FROM `Info` WHERE (`Info`.`Name` = ?) LIMIT ?");
    if (!statement || !(*statement)->bind_each(name, 1)) return std::nullopt;
    auto row = (*statement)->step();
    std::optional<std::string> value;
    // Column 1 is `Value`, as columns count from 0 and `Name` comes first. The value is copied
    // into an owned string before the reset, which readies the cached statement for its next use.
    if (row && *row) value = (*statement)->get<std::optional<std::string>>(1);
    (*statement)->reset();
    return value;
}

// The generation is bumped before the outcome is checked, because a batch that fails partway may
// already have changed the file.
Result<void> run_batch(Databases& state, const std::string& path, std::string_view batch) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    auto ran = (*connection)->execute(batch);
    bump_write_generation(state, path);
    if (!ran) return to_error(ran.error());
    return {};
}

Result<DatabaseInfo> read_info(Databases& state, const fs::path& path) {
    auto connection = get_db_or_create(state, path.string());
    if (!connection) return std::move(connection).error();
    auto& c = connection->get();
    DatabaseInfo info;
    auto players = count_rows(c, "SELECT COUNT(*) FROM `Players`");
    if (!players) return std::move(players).error();
    auto games = count_rows(c, "SELECT COUNT(*) FROM `Games`");
    if (!games) return std::move(games).error();
    auto events = count_rows(c, "SELECT COUNT(*) FROM `Events`");
    if (!events) return std::move(events).error();
    info.player_count = static_cast<std::int32_t>(*players);
    info.game_count = static_cast<std::int32_t>(*games);
    info.event_count = static_cast<std::int32_t>(*events);
    // A missing title or description doesn't fail the summary, unlike a failed count: info_value
    // turns its own errors into nothing, and the defaults step in.
    info.title = info_value(c, "Title").value_or("Untitled");
    info.description = info_value(c, "Description").value_or("");
    std::error_code ec;
    // With the error_code overload a failure comes back as Io instead of being thrown.
    info.storage_size = fs::file_size(path, ec);
    if (ec) return Error::io(ec);
    info.filename = lexer::to_utf8_lossy(path.filename().string());
    auto indexed = check_index_exists(c);
    if (!indexed) return std::move(indexed).error();
    info.indexed = *indexed;
    return info;
}

Result<void> store_info(Databases& state, const std::string& path,
                        const std::optional<std::string>& title,
                        const std::optional<std::string>& description) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    auto store = [&](std::string_view name, const std::string& value) -> Result<void> {
        auto statement = (*connection)->cached(schema::kStoreInfo);
        if (!statement) return to_error(statement.error());
        // The statement takes three parameters, the name and then the value twice.
        if (auto bound = (*statement)->bind_each(name, value, value); !bound)
            return to_error(bound.error());
        if (auto ran = (*statement)->run(); !ran) return to_error(ran.error());
        return {};
    };
    // Starts out as success, so a description given without a title is still stored. When the
    // title fails, the description is not tried and the title's error is returned.
    Result<void> stored;
    if (title) stored = store("Title", *title);
    if (stored && description) stored = store("Description", *description);
    bump_write_generation(state, path);
    return stored;
}

}  // namespace

asio::awaitable<Result<DatabaseInfo>> get_db_info(fs::path file, App& app, Databases& state) {
    // Joining with an absolute path yields that path alone, so "db" is prepended only to relative
    // ones: "a.db3" becomes "db/a.db3" and then goes under the data folder, while on POSIX
    // "/x/a.db3" stays as it is.
    fs::path path = fs::path("db") / file;
    log::info("tarvenel::db", "get_db_info {:?}", path.string());
    if (path.is_relative()) {
        if (!app.folders().data) co_return Error(ErrorKind::Platform, "no application data folder");
        path = *app.folders().data / path;
    }
    co_return co_await app.run_blocking<&read_info>(std::ref(state), std::move(path));
}

asio::awaitable<Result<void>> edit_db_info(fs::path file, std::optional<std::string> title,
                                           std::optional<std::string> description, App& app,
                                           Databases& state) {
    // With nothing to store, this succeeds without opening a connection or bumping the generation.
    if (!title && !description) co_return Result<void>{};
    co_return co_await app.run_blocking<&store_info>(std::ref(state), file.string(),
                                                     std::move(title), std::move(description));
}

asio::awaitable<Result<void>> create_indexes(fs::path file, App& app, Databases& state) {
    co_return co_await app.run_blocking<&run_batch>(std::ref(state), file.string(),
                                                    schema::kIndexBatch);
}

asio::awaitable<Result<void>> delete_indexes(fs::path file, App& app, Databases& state) {
    co_return co_await app.run_blocking<&run_batch>(std::ref(state), file.string(),
                                                    schema::kDropIndexBatch);
}

asio::awaitable<Result<void>> delete_database(fs::path file, Databases& state) {
    std::string path = file.string();
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is refused even when it points to a
    // game database.
    auto status = fs::symlink_status(file, ec);
    if (ec) co_return Error::io(ec);
    if (!fs::is_regular_file(status))
        co_return Error::custom(fmt::format("not a game database file: {}", path));
    // Runs before the pool is dropped, so a refused file keeps its open connections. A check that
    // fails is reported with its own error, apart from a file that merely lacks the tables.
    auto game_database = sql::holds_tables(path, {"Info", "Events", "Sites", "Players", "Games"});
    if (!game_database) co_return to_error(game_database.error());
    if (!*game_database) co_return Error::custom(fmt::format("not a game database file: {}", path));

    // Connections still open would block the removal on Windows, and elsewhere would go on using
    // the unlinked file.
    drop_pool(state, path);
    fs::remove(file, ec);
    bump_write_generation(state, path);
    if (ec) co_return Error::io(ec);
    // Reached only once the database itself is gone. SQLite could otherwise take a leftover such
    // as "a.db3-wal" as belonging to a new database of the same name. Errors are ignored, since
    // these files often don't exist.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::error_code ignored;
        fs::remove(path + suffix, ignored);
    }
    co_return Result<void>{};
}

}  // namespace tarvenel::db
