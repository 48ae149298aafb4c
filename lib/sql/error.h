#pragma once
// The failure of an SQLite call, and the Result that carries it.

#include <string>
#include <utility>
#include <variant>

namespace sql {

/// Where a failure arose: the caller maps these to its own error kinds.
enum class Failure {
    statement,  ///< preparing or running SQL
    open,       ///< opening the database file (or setting up a new connection)
    pool,       ///< no connection could be had from a pool in time
};

struct Error {
    Failure failure = Failure::statement;
    int code = 0;           ///< SQLite's primary result code (SQLITE_BUSY, ...); 0 for pool time-outs
    int extended_code = 0;  ///< SQLite's extended result code
    std::string message;    ///< SQLite's message, meant for the user
};

/// A value, or the Error of why there is none. Check before value().
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool has_value() const { return std::holds_alternative<std::monostate>(error_); }
    explicit operator bool() const { return has_value(); }
    const Error& error() const& { return std::get<Error>(error_); }
    Error&& error() && { return std::get<Error>(std::move(error_)); }

private:
    std::variant<std::monostate, Error> error_;
};

}  // namespace sql
