/*
 * Wraps SQLite's C API in owning objects and turns its result codes into Error values. A
 * Connection holds the database handle and hands out Statements, either fresh from prepare() or
 * kept for reuse by cached(). The caller binds parameters, calls step() for rows or run() for the
 * effect alone, and needs reset() or clear() before binding again. Error text is read from the
 * handle the statement shares with its connection, so it must be fetched before another call
 * replaces it. A Transaction sends BEGIN, COMMIT and ROLLBACK through its Connection and rolls
 * back on destruction if still open.
 */
#include "sql/connection.h"

#include <sqlite3.h>

#include <climits>

namespace sql {
namespace {

// Splits a result code: the low byte is the primary code, the whole value the extended one. A
// unique-key violation, 2067, gives code 19 and extended_code 2067. The text is copied into the
// Error, so it survives closing the handle.
Error error_of(sqlite3* db, int rc, Failure failure) {
    Error error;
    error.failure = failure;
    error.code = rc & 0xff;
    error.extended_code = rc;
    // The connection's message belongs to its last failed call; without a handle (or when
    // the handle holds no message for rc) SQLite's generic text for the code is used.
    const char* text = db ? sqlite3_errmsg(db) : nullptr;
    if (db && sqlite3_extended_errcode(db) != rc) text = nullptr;
    error.message = text ? text : sqlite3_errstr(rc);
    return error;
}

/// A name that SQLite would read as a URI or as its in-memory database is made a plain
/// relative file name.
std::string file_name_for(const std::string& path) {
    // "file:a.db" becomes "./file:a.db", an ordinary file. An empty path would otherwise open a
    // private temporary database.
    if (path.starts_with("file:") || path == ":memory:" || path.empty()) return "./" + path;
    return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) {
    // Finalizing null does nothing, so the moved-from object's destructor leaves the statement to
    // its new owner.
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The old statement is released before its pointer is overwritten; the self-check above
        // keeps a self-move from finalizing the statement it is about to keep.
        sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        db_ = other.db_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::check_bind(int rc) const {
    if (rc == SQLITE_OK) return {};
    return error_of(db_, rc, Failure::statement);
}

Result<void> Statement::bind(int index, std::nullptr_t) {
    return check_bind(sqlite3_bind_null(stmt_, index));
}
Result<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}
Result<void> Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}
// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
Result<void> Statement::bind(int index, std::string_view text) {
    // A non-null pointer even for the empty text, so that it binds '' and not NULL.
    return check_bind(sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(),
                                          text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
    // A non-null address for an empty blob: a null pointer would bind NULL instead of a
    // zero-length blob.
    static const std::uint8_t empty = 0;
    return check_bind(sqlite3_bind_blob64(stmt_, index, blob.empty() ? &empty : blob.data(),
                                          blob.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind(int index, const Value& value) {
    return std::visit(
        [&](const auto& v) -> Result<void> {
            using V = std::decay_t<decltype(v)>;
            // The empty alternative goes to the nullptr overload; the others pick their overload
            // by type.
            if constexpr (std::is_same_v<V, std::monostate>) return bind(index, nullptr);
            else return bind(index, v);
        },
        value);
}

// SQLite numbers parameters from 1, so values[0] goes to parameter 1. Stops at the first failure,
// such as more values than parameters, and leaves the earlier bindings in place. Parameters beyond
// the values keep what they had.
Result<void> Statement::bind_all(std::span<const Value> values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (auto bound = bind(static_cast<int>(i + 1), values[i]); !bound) return bound;
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Built before the reset, while the connection still holds this step's message.
    Error error = error_of(db_, rc, Failure::statement);
    // Leaves the statement ready for another run after a failure.
    sqlite3_reset(stmt_);
    return error;
}

// Discards the rows and steps to the end. Success leaves the statement finished but not reset, and
// SQLite refuses new bindings until it is.
Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::move(row).error();
        if (!*row) return {};
    }
}

void Statement::reset() { sqlite3_reset(stmt_); }

// Unlike reset(), which keeps the bound values for another run, this also sets the parameters back
// to NULL.
void Statement::clear() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

Type Statement::column_type(int index) const {
    // Ask before reading the value in another type: column_text() on an integer may convert it,
    // after which the reported type is undefined.
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return Type::integer;
        case SQLITE_FLOAT: return Type::real;
        case SQLITE_TEXT: return Type::text;
        case SQLITE_BLOB: return Type::blob;
        default: return Type::null;
    }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
std::int32_t Statement::column_int(int index) const { return sqlite3_column_int(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string_view Statement::column_text(int index) const {
    // The text is fetched before its length, since fetching may convert the value and change its
    // size. The view points into SQLite's memory and ends with the next step, reset or conversion.
    // NULL and '' both come out empty; column_type() tells them apart.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!text) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

std::span<const std::uint8_t> Statement::column_blob(int index) const {
    // SQLite returns null for a zero-length blob as well as for NULL, so both give an empty span.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    if (!data) return {};
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

std::string_view Statement::sql() const {
    const char* text = sqlite3_sql(stmt_);
    return text ? text : "";
}

// ---------------------------------------------------------------------------
// Connection

Result<Connection> Connection::open(const std::string& path, OpenMode mode) {
    // NOMUTEX drops the connection's own lock: two threads must not use it at the same time.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
        case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
        case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
        case OpenMode::read_write_create:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            break;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file_name_for(path).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still yield a handle, which holds the message and must be closed after
        // it is read.
        Error error = error_of(db, rc, Failure::open);
        if (rc == SQLITE_CANTOPEN) error.message += ": " + path;
        sqlite3_close_v2(db);
        return error;
    }
    // error_of() compares rc with the extended code; with primary codes, 19 would not match 2067
    // and the specific message would be lost.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db, path);
}

Result<Connection> Connection::open_memory() {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        Error error = error_of(db, rc, Failure::open);
        sqlite3_close_v2(db);
        return error;
    }
    return Connection(db, ":memory:");
}

// Cached statements refer to the SQLite handle, not to this object, so they stay usable after the
// move.
Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), path_(std::move(other.path_)), cache_(std::move(other.cache_)) {
    other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        path_ = std::move(other.path_);
        cache_ = std::move(other.cache_);
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() { close(); }

// Can be called twice, as the handle is nulled. Statements from prepare() that are still alive
// keep the underlying database open until they are finalized.
void Connection::close() {
    cache_.clear();  // statements first: close_v2 would otherwise defer the close
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

Result<void> Connection::execute(std::string_view batch) {
    // sqlite3_exec needs a terminated string, which a view does not promise.
    std::string text(batch);
    char* message = nullptr;
    // Stops at the first failing statement; the earlier ones keep their effect unless a
    // surrounding transaction is rolled back.
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    Error error;
    error.failure = Failure::statement;
    error.code = rc & 0xff;
    error.extended_code = sqlite3_extended_errcode(db_);
    error.message = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return error;
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // The length is passed as an int, where a larger size could turn negative and make SQLite read
    // up to a terminator instead.
    if (sql.size() > static_cast<std::size_t>(INT_MAX))
        return Error{Failure::statement, SQLITE_TOOBIG, SQLITE_TOOBIG, "statement too long"};
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return error_of(db_, rc, Failure::statement);
    // Blank text or a lone comment prepares without error but yields no statement.
    if (!stmt) return Error{Failure::statement, SQLITE_MISUSE, SQLITE_MISUSE, "empty statement"};
    // Owned before the tail is checked, so the error return below finalizes it.
    Statement statement(stmt, db_);
    // The tail starts after the first statement. "SELECT 1; " passes, while "SELECT 1; SELECT 2"
    // stops at the second S. A trailing comment is refused too.
    for (const char* end = sql.data() + sql.size(); tail && tail < end; ++tail) {
        if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';')
            return Error{Failure::statement, SQLITE_MISUSE, SQLITE_MISUSE,
                         "more than one statement in one prepare"};
    }
    return statement;
}

// The text must match exactly to hit the cache. The connection keeps ownership, and the pointer
// lasts until it closes. Asking again for the same text returns the same statement, cleared, which
// ends any walk through its rows still in progress.
Result<Statement*> Connection::cached(std::string_view sql) {
    std::string key(sql);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        auto prepared = prepare(sql);
        if (!prepared) return std::move(prepared).error();
        it =
            cache_.emplace(std::move(key), std::make_unique<Statement>(std::move(*prepared))).first;
    } else {
        it->second->clear();
    }
    return it->second.get();
}

// Reads the first column of the first row and ignores further rows. No row and a NULL value both
// give an empty optional.
Result<std::optional<std::int64_t>> Connection::query_int64(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) return std::move(statement).error();
    auto row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row || statement->is_null(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(statement->column_int64(0));
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int Connection::variable_limit() const {
    // A limit of -1 only reads the current value.
    return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

// Zero or less turns waiting off, so a locked database fails at once.
void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Error Connection::last_error(Failure failure) const {
    return error_of(db_, sqlite3_extended_errcode(db_), failure);
}

// ---------------------------------------------------------------------------
// Transaction

Result<Transaction> Transaction::begin(Connection& connection, Kind kind) {
    // IMMEDIATE takes the write lock now, so a busy database shows up here; plain BEGIN waits
    // until the first access. The connection must stay in place and outlive the transaction, which
    // keeps a pointer to it.
    auto begun = connection.execute(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!begun) return std::move(begun).error();
    return Transaction(connection);
}

Transaction::~Transaction() {
    // SQLite ends the transaction itself after some errors, and a ROLLBACK would then fail. A
    // destructor cannot report the result, so it is dropped.
    if (connection_ && connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
}

Result<void> Transaction::commit() {
    if (!connection_) return {};
    auto done = connection_->execute("COMMIT");
    // A failed COMMIT (SQLITE_BUSY) leaves the transaction open: the destructor rolls it back.
    if (done) connection_ = nullptr;
    return done;
}

Result<void> Transaction::rollback() {
    if (!connection_) return {};
    Connection* connection = connection_;
    // Cleared first, so the destructor does not try again even if this ROLLBACK fails.
    connection_ = nullptr;
    if (!connection->in_transaction()) return {};
    return connection->execute("ROLLBACK");
}

}  // namespace sql
