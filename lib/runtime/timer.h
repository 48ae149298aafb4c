#pragma once

#include <asio/awaitable.hpp>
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
        return e.code() == asio::error::operation_aborted ||
               e.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

// Operations that report errors as values report cancellation as one too.
template <class T>
bool is_cancelled_result(const T&) {
    return false;
}
template <class U>
bool is_cancelled_result(const Expected<U>& result) {
    return result.error() == asio::error::operation_aborted;
}

}  // namespace detail

/// Runs `operation` with a time limit. Returns its value, or errc::timed_out when the limit
/// passed and the operation, cancelled then, ended without a value. A value that arrives although
/// the time is up still counts: when a line and the deadline are due together, the line wins, and
/// a lock is never granted and lost. An exception from the operation is rethrown. The operation
/// must honour asio cancellation (asio's own operations and this library's waits do).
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
        if (!failure) co_return Expected<void>{};
        if (order[0] == 1 && !timer_error && detail::is_cancellation(failure)) co_return timed_out;
        std::rethrow_exception(failure);
    } else {
        auto [order, failure, value, timer_error] =
            co_await asio::experimental::make_parallel_group(
                asio::co_spawn(strand, detail::wrap_optional(std::move(operation)),
                               asio::experimental::deferred),
                timer.async_wait(asio::experimental::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        const bool timer_first = order[0] == 1 && !timer_error;
        if (!failure && value) {
            if (timer_first && detail::is_cancelled_result(*value)) co_return timed_out;
            co_return std::move(*value);
        }
        if (timer_first && detail::is_cancellation(failure)) co_return timed_out;
        std::rethrow_exception(failure);
    }
}

}  // namespace runtime
