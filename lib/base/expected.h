#pragma once
// A value or the error of why there is none, shaped like std::expected (C++23). Ours because
// the clang 14 build cannot compile libstdc++ 12's <expected>. Each library names its own
// error type through an alias (sql::Result<T>, tarvenel::Result<T>, rules::Result<T, E>,
// runtime::Expected<T>, shell::Checked<T>).

#include <exception>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

/// The failure side, for `return base::unexpected(e);` or `return Unexpected<E>{e};`.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

/// Thrown by value() on a failure whose error type names no exception of its own.
class BadExpectedAccess : public std::exception {
public:
    const char* what() const noexcept override {
        return "value() of an Expected that holds an error";
    }
};

/// What an error type means to Expected: the exception value() throws on a failure, and
/// whether error() of a success answers an empty error (`has_empty`) instead of throwing.
template <class E>
struct ErrorTraits {
    static constexpr bool has_empty = false;
    [[noreturn]] static void throw_for(const E&) { throw BadExpectedAccess(); }
};
template <>
struct ErrorTraits<std::error_code> {
    static constexpr bool has_empty = true;
    [[noreturn]] static void throw_for(const std::error_code& error) {
        throw std::system_error(error);
    }
};
template <>
struct ErrorTraits<std::string> {
    static constexpr bool has_empty = true;
    [[noreturn]] static void throw_for(const std::string&) { throw BadExpectedAccess(); }
};

/// Whether a bare E converts to a failure (`return Error{...};`), as the library that owns E
/// chooses; off by default, where `return unexpected(e);` is the only way.
template <class E>
inline constexpr bool error_converts = false;

namespace detail {
template <class T>
struct IsUnexpected : std::false_type {};
template <class E>
struct IsUnexpected<Unexpected<E>> : std::true_type {};

template <class E>
const E& empty_error() {
    static const E empty{};
    return empty;
}
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !detail::IsUnexpected<std::remove_cvref_t<U>>::value) Expected(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    requires std::is_constructible_v<E, G&&> Expected(Unexpected<G> failure)
        : state_(std::in_place_index<1>, std::move(failure.error)) {}
    /// A bare error, where its library allows it and it cannot be mistaken for a value.
    Expected(E error) requires(error_converts<E> && !std::is_constructible_v<T, E>)
        : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    /// The value; throws on a failure (ErrorTraits<E>): check first.
    T& value() & { return check(), *std::get_if<0>(&state_); }
    const T& value() const& { return check(), *std::get_if<0>(&state_); }
    T&& value() && { return check(), std::move(*std::get_if<0>(&state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? *std::get_if<0>(&state_) : static_cast<T>(std::forward<U>(fallback));
    }

    /// The error; for a success, the empty error where E has one, else a throw.
    const E& error() const& {
        if (const E* error = std::get_if<1>(&state_)) return *error;
        return no_error();
    }
    E error() && {
        if (E* error = std::get_if<1>(&state_)) return std::move(*error);
        return no_error();
    }

private:
    void check() const {
        if (const E* error = std::get_if<1>(&state_)) ErrorTraits<E>::throw_for(*error);
    }
    static const E& no_error() {
        if constexpr (ErrorTraits<E>::has_empty) return detail::empty_error<E>();
        else throw BadExpectedAccess();
    }

    std::variant<T, E> state_;
};

/// Success without a value, or the failure.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G>
    requires std::is_constructible_v<E, G&&> Expected(Unexpected<G> failure)
        : state_(std::in_place_index<1>, std::move(failure.error)) {}
    Expected(E error) requires error_converts<E>
        : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    /// Nothing on a success; throws on a failure (ErrorTraits<E>).
    void value() const {
        if (const E* error = std::get_if<1>(&state_)) ErrorTraits<E>::throw_for(*error);
    }

    const E& error() const& {
        if (const E* error = std::get_if<1>(&state_)) return *error;
        return no_error();
    }
    E error() && {
        if (E* error = std::get_if<1>(&state_)) return std::move(*error);
        return no_error();
    }

private:
    static const E& no_error() {
        if constexpr (ErrorTraits<E>::has_empty) return detail::empty_error<E>();
        else throw BadExpectedAccess();
    }

    std::variant<std::monostate, E> state_;
};

}  // namespace base
