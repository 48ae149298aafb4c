#pragma once

#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace runtime {

/// The failure side of an Expected: `return Unexpected{ec};`.
struct Unexpected {
    std::error_code error;
};

/// A value or the std::error_code of why there is none. The runtime's fallible operations return
/// this instead of throwing. value() on a failure throws std::system_error: check first.
template <class T>
class [[nodiscard]] Expected {
public:
    Expected(const T& value) : storage_(std::in_place_index<0>, value) {}
    Expected(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
    Expected(Unexpected failure) : storage_(std::in_place_index<1>, failure.error) {}

    bool has_value() const noexcept { return storage_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return check(), std::get<0>(storage_); }
    const T& value() const& { return check(), std::get<0>(storage_); }
    T&& value() && { return check(), std::get<0>(std::move(storage_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    /// The failure; an empty error_code when a value is present.
    std::error_code error() const noexcept {
        return has_value() ? std::error_code{} : std::get<1>(storage_);
    }

private:
    void check() const {
        if (!has_value()) throw std::system_error(std::get<1>(storage_));
    }

    std::variant<T, std::error_code> storage_;
};

/// Success without a value, or the failure.
template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Unexpected failure) : error_(failure.error) {}

    bool has_value() const noexcept { return !error_; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {
        if (error_) throw std::system_error(error_);
    }
    std::error_code error() const noexcept { return error_; }

private:
    std::error_code error_;
};

}  // namespace runtime
