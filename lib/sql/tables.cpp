/*
 * Answers whether a database file holds the named tables by looking each up in the schema through
 * one prepared statement, stopping at the first that is missing.
 */
#include "sql/tables.h"

#include <sqlite3.h>

#include "sql/connection.h"

namespace sql {

Result<bool> holds_tables(const std::string& path, std::initializer_list<std::string_view> tables) {
    // Read-write, so that SQLite can roll back a journal left by a crash instead of refusing.
    auto connection = Connection::open(path, OpenMode::read_write);
    if (!connection) return std::move(connection).error();
    auto statement =
        connection->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!statement) {
        // SQLite reads the file lazily, so a file that is no database can pass the open and be
        // found out by the prepare or the step.
        if (statement.error().code == SQLITE_NOTADB) return false;
        return std::move(statement).error();
    }
    for (std::string_view table : tables) {
        statement->reset();
        if (auto bound = statement->bind(1, table); !bound) return std::move(bound).error();
        auto row = statement->step();
        if (!row) {
            if (row.error().code == SQLITE_NOTADB) return false;
            return std::move(row).error();
        }
        if (!*row) return false;
    }
    return true;
}

}  // namespace sql
