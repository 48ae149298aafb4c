#pragma once
// A small expected-like result: either a value or an error, never both. Untrusted input (FEN,
// SAN, UCI) is answered with one of these instead of exceptions or assertions.

#include <cassert>
#include <utility>
#include <variant>

namespace rules {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<E> unexpected(E error) {
    return Unexpected<E>{std::move(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Unexpected<E> failure) : data_(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const { return data_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    /// The value; only valid when has_value().
    T& value() & {
        assert(has_value());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(data_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    /// The error; only valid when !has_value().
    const E& error() const {
        assert(!has_value());
        return std::get<1>(data_);
    }

private:
    std::variant<T, E> data_;
};

}  // namespace rules
