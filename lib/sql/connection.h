#pragma once
// RAII over one SQLite connection and its prepared statements. <sqlite3.h> stays private:
// the handles are forward-declared.
//
// A Connection and its Statements are used by one thread at a time. A Statement must not
// outlive its Connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "sql/error.h"
#include "sql/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sql {

enum class OpenMode {
    read_only,
    read_write,         ///< the file must exist
    read_write_create,  ///< creates a missing file
};

/// SQLite's storage class of a column value.
enum class Type { integer, real, text, blob, null };

class Statement {
public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();  // finalizes; never fails

    // Binding: `index` counts from 1, as in SQLite. Texts and blobs are copied.
    Result<void> bind(int index, std::nullptr_t);
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, std::int32_t value) { return bind(index, std::int64_t{value}); }
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Result<void> bind(int index, std::span<const std::uint8_t> blob);
    Result<void> bind(int index, const Blob& blob) {
        return bind(index, std::span<const std::uint8_t>(blob));
    }
    Result<void> bind(int index, const Value& value);
    /// An absent optional binds NULL.
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    /// Binds values[i] to parameter i + 1.
    Result<void> bind_all(std::span<const Value> values);
    /// Binds each argument to the next parameter, from 1.
    template <class... A>
    Result<void> bind_each(const A&... values) {
        int index = 0;
        Result<void> result;
        // Stops at the first failure, which is then the result.
        static_cast<void>(((result = bind(++index, values)).has_value() && ...));
        return result;
    }

    // Running
    /// Steps once: true when a row is ready to read, false when the statement is done.
    Result<bool> step();
    /// Steps to the end, ignoring rows.
    Result<void> run();
    /// Ready to run again with the same bindings.
    void reset();
    /// Reset, and every parameter back to NULL.
    void clear();

    // Reading the current row: `index` counts from 0. Views are valid until the next step.
    int column_count() const;
    std::string_view column_name(int index) const;
    Type column_type(int index) const;
    bool is_null(int index) const { return column_type(index) == Type::null; }
    std::int64_t column_int64(int index) const;
    std::int32_t column_int(int index) const;
    double column_double(int index) const;
    /// The value as text (numbers converted by SQLite); empty for NULL.
    std::string_view column_text(int index) const;
    std::span<const std::uint8_t> column_blob(int index) const;
    /// Copies the column out as T: std::int32_t, std::int64_t, double, bool, std::string,
    /// Blob, or std::optional of one of them (NULL gives nullopt; for the others NULL gives
    /// the empty value).
    template <class T>
    T get(int index) const;

    /// The SQL text as prepared.
    std::string_view sql() const;
    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    Result<void> check_bind(int rc) const;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

class Connection {
public:
    /// Opens `path` as a file name, never as an SQLite URI ("file:x" names a file of that
    /// name). A failure has Failure::open.
    static Result<Connection> open(const std::string& path, OpenMode mode);
    /// A private in-memory database (for tests and scratch work).
    static Result<Connection> open_memory();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();  // finalizes cached statements and closes; never fails

    /// Runs a batch of statements, one after the other; the first failure ends it.
    Result<void> execute(std::string_view batch);
    /// Prepares one statement; text after the first statement is an error.
    Result<Statement> prepare(std::string_view sql);
    /// A statement prepared once per connection and kept, keyed by its text; it comes back
    /// reset and with every parameter NULL. Valid until the connection closes; not to be
    /// used by two callers at once.
    Result<Statement*> cached(std::string_view sql);

    /// Runs a query of one row and one column; nullopt when it returns no row or NULL.
    Result<std::optional<std::int64_t>> query_int64(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    /// Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    /// The most "?" parameters one statement may hold on this connection.
    int variable_limit() const;
    /// Waits up to `timeout` on a locked database before reporting SQLITE_BUSY.
    void set_busy_timeout(std::chrono::milliseconds timeout);
    /// Whether the connection is inside a transaction.
    bool in_transaction() const;

    /// The SQLite error of the last failed call, as an Error.
    Error last_error(Failure failure = Failure::statement) const;

    const std::string& path() const { return path_; }
    sqlite3* handle() const { return db_; }

private:
    Connection(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    void close();

    sqlite3* db_ = nullptr;
    std::string path_;
    std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

/// A transaction that rolls back when it ends without commit().
class Transaction {
public:
    enum class Kind { deferred, immediate };

    static Result<Transaction> begin(Connection& connection, Kind kind = Kind::deferred);

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& other) noexcept : connection_(other.connection_) {
        other.connection_ = nullptr;
    }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();  // rolls back an open transaction; errors are swallowed

    Result<void> commit();
    /// Rolls back now; a failure is reported (the destructor would swallow it).
    Result<void> rollback();

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

// ---------------------------------------------------------------------------

template <class T>
T Statement::get(int index) const {
    if constexpr (std::is_same_v<T, std::int64_t>) return column_int64(index);
    else if constexpr (std::is_same_v<T, std::int32_t>) return column_int(index);
    else if constexpr (std::is_same_v<T, double>) return column_double(index);
    else if constexpr (std::is_same_v<T, bool>) return column_int64(index) != 0;
    else if constexpr (std::is_same_v<T, std::string>) return std::string(column_text(index));
    else if constexpr (std::is_same_v<T, Blob>) {
        auto bytes = column_blob(index);
        return Blob(bytes.begin(), bytes.end());
    } else {
        using Inner = typename T::value_type;
        static_assert(std::is_same_v<T, std::optional<Inner>>, "unsupported column type");
        if (is_null(index)) return std::nullopt;
        return get<Inner>(index);
    }
}

}  // namespace sql
