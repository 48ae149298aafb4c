#pragma once
// The failure of an SQLite call, and the Result that carries it.

#include <string>

#include "base/expected.h"

namespace sql {

/// Where a failure arose: the caller maps these to its own error kinds.
enum class Failure {
    statement,  ///< preparing or running SQL
    open,       ///< opening the database file (or setting up a new connection)
    pool,       ///< no connection could be had from a pool in time
};

struct Error {
    Failure failure = Failure::statement;
    int code = 0;  ///< SQLite's primary result code (SQLITE_BUSY, ...); 0 for pool time-outs
    int extended_code = 0;  ///< SQLite's extended result code
    std::string message;    ///< SQLite's message, meant for the user
};

/// A value, or the Error of why there is none. Check before value().
template <class T>
using Result = base::Expected<T, Error>;

}  // namespace sql

/// `return sql::Error{...};` stands for a failure.
template <>
inline constexpr bool base::error_converts<sql::Error> = true;
