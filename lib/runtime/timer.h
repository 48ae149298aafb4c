#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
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

using Strand = asio::strand<asio::any_io_executor>;

/// Runs `task` on `strand` and resumes the caller on the caller's own executor, after `task`'s
/// frame is gone. Asio's cancellation signals and slots are not thread-safe: a cancellation of
/// the caller is handed to the strand and emitted there, where `task` and everything it waits
/// for run, never on the thread that asked for it.
template <class R>
asio::awaitable<R> run_on(Strand strand, asio::awaitable<R> task) {
    using Signature = void(std::exception_ptr, std::optional<R>);
    auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
        [&strand, &task](auto caller) {
            auto signal = std::make_shared<asio::cancellation_signal>();
            auto slot = asio::get_associated_cancellation_slot(caller);
            if (slot.is_connected()) {
                slot.assign([strand, signal](asio::cancellation_type type) {
                    asio::dispatch(strand, [signal, type] { signal->emit(type); });
                });
            }
            const auto caller_executor = asio::get_associated_executor(caller);
            asio::co_spawn(
                strand, wrap_optional(std::move(task)),
                asio::bind_cancellation_slot(
                    signal->slot(),
                    asio::bind_executor(caller_executor, [signal, caller = std::move(caller)](
                                                             std::exception_ptr failure,
                                                             std::optional<R> value) mutable {
                        std::move(caller)(failure, std::move(value));
                    })));
        },
        asio::use_awaitable);
    co_return std::move(*result);
}

/// with_timeout's race, run on one strand from start to end: the group's launch, both
/// completions and every cancellation it emits. Launched elsewhere, the group may emit a
/// cancellation into the timer after both branches have completed on the strand, and by then
/// the caller may have resumed and destroyed the timer.
template <class T>
asio::awaitable<Expected<T>> race_with_timer(asio::awaitable<T> operation,
                                             std::chrono::steady_clock::duration limit) {
    const auto strand = co_await asio::this_coro::executor;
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
                asio::co_spawn(strand, wrap_optional(std::move(operation)),
                               asio::experimental::deferred),
                timer.async_wait(asio::experimental::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        if (order[0] == 1 && !timer_error) co_return timed_out;
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*value);
    }
}

}  // namespace detail

/// Runs `operation` with a time limit. Returns its value, or errc::timed_out when the limit
/// passed first; the operation is then cancelled. This library's waits and reads are safe to
/// cancel: a lock, a permit, a one-shot value or buffered input that arrives as the time runs out
/// stays where it was. An exception from the operation is rethrown. The operation must honour
/// asio cancellation (asio's own operations and this library's do). It runs on a strand of the
/// caller's executor.
template <class T>
asio::awaitable<Expected<T>> with_timeout(asio::awaitable<T> operation,
                                          std::chrono::steady_clock::duration limit) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await detail::run_on(strand, detail::race_with_timer(std::move(operation), limit));
}

}  // namespace runtime
