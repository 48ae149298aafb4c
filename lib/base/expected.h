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

/// What both forms share: the value or the error, and reading the error. V is the value
/// type, or std::monostate for Expected<void, E>.
template <class V, class E>
class ExpectedState {
public:
    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    /// The error; for a success, the empty error where E has one, else a throw.
    const E& error() const& {
        if (const E* error = std::get_if<1>(&state_)) return *error;
        return no_error();
    }
    E error() && {
        if (E* error = std::get_if<1>(&state_)) return std::move(*error);
        return no_error();
    }

protected:
    ExpectedState() = default;
    template <std::size_t Index, class... A>
    explicit ExpectedState(std::in_place_index_t<Index> index, A&&... args)
        : state_(index, std::forward<A>(args)...) {}

    /// Throws on a failure (ErrorTraits<E>).
    void check() const {
        if (const E* error = std::get_if<1>(&state_)) ErrorTraits<E>::throw_for(*error);
    }

    std::variant<V, E> state_;

private:
    static const E& no_error() {
        if constexpr (ErrorTraits<E>::has_empty) {
            static const E empty{};
            return empty;
        } else {
            throw BadExpectedAccess();
        }
    }
};
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected : public detail::ExpectedState<T, E> {
    using State = detail::ExpectedState<T, E>;

public:
    using value_type = T;
    using error_type = E;

    // Expected itself is excluded, so copies and moves are never hidden.
    // NOLINTBEGIN(bugprone-forwarding-reference-overload)
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !detail::IsUnexpected<std::remove_cvref_t<U>>::value) Expected(U&& value)
        : State(std::in_place_index<0>, std::forward<U>(value)) {}
    // NOLINTEND(bugprone-forwarding-reference-overload)
    template <class G>
    requires std::is_constructible_v<E, G&&> Expected(Unexpected<G> failure)
        : State(std::in_place_index<1>, std::move(failure.error)) {}
    /// A bare error, where its library allows it and it cannot be mistaken for a value.
    Expected(E error) requires(error_converts<E> && !std::is_constructible_v<T, E>)
        : State(std::in_place_index<1>, std::move(error)) {}

    /// The value; throws on a failure (ErrorTraits<E>): check first.
    T& value() & { return this->check(), *std::get_if<0>(&this->state_); }
    const T& value() const& { return this->check(), *std::get_if<0>(&this->state_); }
    T&& value() && { return this->check(), std::move(*std::get_if<0>(&this->state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return this->has_value() ? *std::get_if<0>(&this->state_)
                                 : static_cast<T>(std::forward<U>(fallback));
    }
};

/// Success without a value, or the failure.
template <class E>
class [[nodiscard]] Expected<void, E> : public detail::ExpectedState<std::monostate, E> {
    using State = detail::ExpectedState<std::monostate, E>;

public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G>
    requires std::is_constructible_v<E, G&&> Expected(Unexpected<G> failure)
        : State(std::in_place_index<1>, std::move(failure.error)) {}
    Expected(E error) requires error_converts<E> : State(std::in_place_index<1>, std::move(error)) {
    }

    /// Nothing on a success; throws on a failure (ErrorTraits<E>).
    void value() const { this->check(); }
};

}  // namespace base
