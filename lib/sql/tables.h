#pragma once
// What a database file holds, asked without changing it.

#include <initializer_list>
#include <string>
#include <string_view>

#include "sql/error.h"

namespace sql {

/// Whether the file at `path` is an SQLite database holding every one of `tables`, read
/// without changing the file. False for a file that SQLite does not read as a database (an
/// empty file included); the Error of a file that cannot be opened or read.
Result<bool> holds_tables(const std::string& path, std::initializer_list<std::string_view> tables);

}  // namespace sql
