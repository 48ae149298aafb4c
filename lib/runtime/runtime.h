#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/blocking_pool.h"

namespace runtime {

/// What the runtime knows of a task that ended with an exception.
struct TaskFailure {
    std::uint64_t task_id = 0;  ///< the number spawn() returned; 0 for a failure outside tasks
    std::string message;        ///< the exception's what(), or "unknown exception"
};

using TaskFailureHandler = std::function<void(const TaskFailure&)>;

struct RuntimeOptions {
    unsigned worker_threads = 0;  ///< 0: the hardware concurrency; never fewer than 2
    BlockingPool::Options blocking{};
    /// Called on a worker thread for each task that ends with an exception. Default: one line
    /// on standard error. Exceptions thrown by the handler itself are swallowed.
    TaskFailureHandler on_task_failure{};
};

namespace detail {

/// The result of a blocking job as it travels back to the awaiting coroutine.
template <class R>
struct Outcome {
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::variant<std::monostate, Value, std::exception_ptr> state;

    R take() {
        if (state.index() == 2) std::rethrow_exception(std::get<2>(state));
        if constexpr (!std::is_void_v<R>) return std::move(std::get<1>(state));
    }
};

template <class F, class R = std::invoke_result_t<F&>>
Outcome<R> run_capturing(F& fn) {
    Outcome<R> outcome;
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            outcome.state.template emplace<1>();
        } else {
            outcome.state.template emplace<1>(fn());
        }
    } catch (...) {
        outcome.state.template emplace<2>(std::current_exception());
    }
    return outcome;
}

/// A blocking job that resumes its coroutine exactly once: with fn's outcome when it ran, with
/// operation_aborted when the pool dropped it unrun.
template <class F, class Handler>
class BlockingJob {
public:
    using R = std::invoke_result_t<F&>;

    BlockingJob(F fn, Handler handler)
        : fn_(std::move(fn)),
          handler_(std::move(handler)),
          work_(asio::make_work_guard(*handler_)) {}
    BlockingJob(const BlockingJob&) = delete;
    BlockingJob& operator=(const BlockingJob&) = delete;
    BlockingJob(BlockingJob&& other) noexcept
        : fn_(std::move(other.fn_)),
          handler_(std::move(other.handler_)),
          work_(std::move(other.work_)) {
        other.handler_.reset();
    }
    BlockingJob& operator=(BlockingJob&&) = delete;

    ~BlockingJob() {
        if (!handler_) return;  // moved from, or already resumed
        Outcome<R> aborted;
        aborted.state.template emplace<2>(std::make_exception_ptr(
            std::system_error(std::make_error_code(std::errc::operation_canceled))));
        resume(std::move(aborted));
    }

    void operator()() { resume(run_capturing(fn_)); }

private:
    void resume(Outcome<R> outcome) {
        auto executor = work_.get_executor();
        asio::post(executor,
                   [handler = std::move(*handler_), outcome = std::move(outcome)]() mutable {
                       std::move(handler)(std::move(outcome));
                   });
        handler_.reset();
        work_.reset();
    }

    F fn_;
    std::optional<Handler> handler_;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

}  // namespace detail

/// The asynchronous runtime: one io_context run by a pool of worker threads, plus a pool of
/// threads for blocking work. Tasks are C++20 coroutines (asio::awaitable). Destruction stops
/// the runtime and joins every thread; coroutines still suspended are destroyed unfinished.
/// Pipes, child processes and any mutex, semaphore or channel that still has tasks waiting on it
/// must be gone before the Runtime is.
class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() noexcept { return context_; }
    asio::any_io_executor executor() noexcept { return context_.get_executor(); }
    unsigned worker_count() const noexcept { return static_cast<unsigned>(workers_.size()); }

    /// True on one of this runtime's worker threads.
    bool running_in_worker() const noexcept {
        return const_cast<asio::io_context&>(context_).get_executor().running_in_this_thread();
    }

    // Tasks

    /// Starts a detached task and returns its number. An exception that escapes the task ends
    /// that task only and goes to the failure handler. Callable from any thread.
    /// Beware of lambda coroutines: `spawn([&]() -> asio::awaitable<void> {...}())` reads its
    /// captures from a closure destroyed before the task runs. Pass what the task needs as
    /// parameters (they are copied into the coroutine), or keep the lambda object alive.
    std::uint64_t spawn(asio::awaitable<void> task);

    /// Runs a task to completion and returns its value or rethrows its exception. For threads
    /// outside the runtime only (tests, the main thread at exit): called on a worker it throws
    /// std::logic_error instead of deadlocking, as it does after stop(). Throws std::future_error
    /// when the runtime stops before the task ends.
    template <class T>
    T block_on(asio::awaitable<T> task);

    // Blocking work

    /// Runs fn() on the blocking pool; the awaiting coroutine gets fn's result, or fn's
    /// exception rethrown. When the pool is already shut down, throws std::system_error
    /// (operation_aborted) without running fn.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn);

    BlockingPool& blocking_pool() noexcept { return blocking_; }

    // Shutdown

    /// Stops the workers and the blocking pool and joins their threads. Idempotent. On a worker
    /// thread it only asks the workers to stop (a thread cannot join itself).
    void stop();

private:
    void work();
    void report(std::uint64_t task_id, std::exception_ptr error) noexcept;

    TaskFailureHandler on_task_failure_;
    std::atomic<std::uint64_t> next_task_id_{1};
    BlockingPool blocking_;
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
    std::vector<std::thread> workers_;
};

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
    if (running_in_worker()) throw std::logic_error("Runtime::block_on called on a worker thread");
    if (context_.stopped()) throw std::logic_error("Runtime::block_on called after stop()");
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(context_, std::move(task), asio::use_future).get();
    } else {
        // co_spawn wants a default-constructible result; std::optional is one.
        auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return std::optional<T>(co_await std::move(inner));
        };
        return std::move(
            *asio::co_spawn(context_, wrapped(std::move(task)), asio::use_future).get());
    }
}

namespace detail {
/// Hands fn, as a BlockingJob that resumes the awaiting coroutine, to `submit`.
template <class F, class Submit>
asio::awaitable<std::invoke_result_t<F&>> await_job(F fn, Submit submit) {
    using R = std::invoke_result_t<F&>;
    auto outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome<R>)>(
        [&fn, &submit](auto handler) {
            submit(BlockingJob<F, decltype(handler)>(std::move(fn), std::move(handler)));
        },
        asio::use_awaitable);
    co_return outcome.take();
}
}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::run_blocking(F fn) {
    return detail::await_job(std::move(fn), [this](auto job) { blocking_.submit(std::move(job)); });
}

/// Runs fn() on a thread of its own, for work too long to hold a thread of the blocking pool
/// (an import, an export); the awaiting coroutine gets fn's result, or fn's exception rethrown.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_on_own_thread(F fn) {
    return detail::await_job(std::move(fn), [](auto job) { std::thread(std::move(job)).detach(); });
}

}  // namespace runtime
