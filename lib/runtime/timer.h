#pragma once

#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "runtime/errors.h"
#include "runtime/expected.h"

namespace runtime {

/// Suspends the calling task for `duration` without holding its thread.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> operation) {
    co_return std::optional<T>(co_await std::move(operation));
}

inline bool is_cancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        return is_cancelled(e.code());
    } catch (...) {
        return false;
    }
}

/// True once the current task has been asked to cancel. Operations that resume with a result
/// after such a request put the result back and report cancellation, so that nothing is lost.
inline asio::awaitable<bool> cancellation_requested() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace detail

/// Runs `operation` with a time limit. Returns its value, or errc::timed_out when the limit
/// passed first; the operation is then cancelled. This library's waits and reads are safe to
/// cancel: a lock, a permit, a one-shot value or buffered input that arrives as the time runs out
/// stays where it was. An exception from the operation is rethrown. The operation must honour
/// asio cancellation (asio's own operations and this library's do).
template <class T>
asio::awaitable<Expected<T>> with_timeout(asio::awaitable<T> operation,
                                          std::chrono::steady_clock::duration limit) {
    // Both branches run on one strand so that cancellation never races a completion.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::steady_timer timer(strand, limit);
    const auto timed_out = Unexpected{make_error_code(errc::timed_out)};
    if constexpr (std::is_void_v<T>) {
        auto [order, failure, timer_error] =
            co_await asio::experimental::make_parallel_group(
                asio::co_spawn(strand, std::move(operation), asio::experimental::deferred),
                timer.async_wait(asio::experimental::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        if (order[0] == 1 && !timer_error) co_return timed_out;
        if (failure) std::rethrow_exception(failure);
        co_return Expected<void>{};
    } else {
        auto [order, failure, value, timer_error] =
            co_await asio::experimental::make_parallel_group(
                asio::co_spawn(strand, detail::wrap_optional(std::move(operation)),
                               asio::experimental::deferred),
                timer.async_wait(asio::experimental::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        if (order[0] == 1 && !timer_error) co_return timed_out;
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*value);
    }
}

}  // namespace runtime
