#pragma once
// What a database file holds, asked without changing it.

#include <initializer_list>
#include <string>
#include <string_view>

#include "sql/connection.h"
#include "sql/error.h"

namespace sql {

/// Whether the file at `path` is an SQLite database holding every one of `tables`, read
/// without changing the file. False for a file that SQLite does not read as a database (an
/// empty file included); the Error of a file that cannot be opened or read.
Result<bool> holds_tables(const std::string& path, std::initializer_list<std::string_view> tables);

/// SQLite's file change counter of the connection's main database (bytes 24 to 27 of the
/// file's header; 0 for an empty file), which every committed write of any connection in
/// rollback-journal mode raises. Read through the connection's own file handle: closing a
/// second handle on the file would drop the locks that this process holds on it.
Result<std::uint32_t> file_change_counter(const Connection& connection);

}  // namespace sql
