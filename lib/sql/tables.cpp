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

Result<std::uint32_t> file_change_counter(const Connection& connection) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
            SQLITE_OK ||
        !file || !file->pMethods)
        return Error{Failure::statement, SQLITE_ERROR, SQLITE_ERROR, "no database file"};
    unsigned char bytes[4] = {};
    const int rc = file->pMethods->xRead(file, bytes, sizeof bytes, 24);
    if (rc == SQLITE_IOERR_SHORT_READ) return std::uint32_t{0};  // the rest reads as zeros
    if (rc != SQLITE_OK) return Error{Failure::statement, rc & 0xFF, rc, "cannot read the header"};
    return std::uint32_t((std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                         (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]));
}

}  // namespace sql
