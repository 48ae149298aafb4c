/*
 * Runs a Runtime through its public calls: block_on drives a coroutine to its end and hands the
 * result or exception to the calling thread, while spawn starts one whose failure goes to a
 * callback. The pool tests send blocking work through run_blocking and await it; the timer test
 * races an awaitable against a limit. Every test builds its own Runtime, so stopping one leaves
 * the others untouched.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/timer.h"
#include "test_support.h"

namespace runtime {
namespace {

using testing::kGuard;

TEST(Runtime, HasAtLeastTwoWorkersAndRunsTasksToCompletion) {
    Runtime runtime(RuntimeOptions{.worker_threads = 1});
    // The worker count has a floor: a request for 1 still gives 2.
    EXPECT_EQ(runtime.worker_count(), 2u);
    auto answer = runtime.block_on([]() -> asio::awaitable<int> { co_return 42; }());
    EXPECT_EQ(answer, 42);
    EXPECT_THROW(runtime.block_on([]() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        // Never reached, yet needed: it makes the lambda a coroutine, so the throw happens while
        // block_on runs it and not in the call that builds the argument.
        co_return;
    }()),
                 std::runtime_error);
}

TEST(Runtime, ExceptionInSpawnedTaskIsReportedAndRuntimeGoesOn) {
    std::mutex mutex;
    std::vector<TaskFailure> failures;
    std::promise<void> reported;
    Runtime runtime(RuntimeOptions{.on_task_failure = [&](const TaskFailure& failure) {
        std::lock_guard lock(mutex);
        failures.push_back(failure);
        reported.set_value();
    }});
    const auto id = runtime.spawn([]() -> asio::awaitable<void> {
        throw std::runtime_error("engine vanished");
        co_return;
    }());
    ASSERT_EQ(reported.get_future().wait_for(kGuard), std::future_status::ready);
    {
        // The handler fulfils the promise while it still holds the mutex, so this lock waits until
        // the handler has finished with failures.
        std::lock_guard lock(mutex);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].task_id, id);
        EXPECT_EQ(failures[0].message, "engine vanished");
    }
    // The workers survived: later tasks still run.
    std::promise<int> later;
    // The promise comes in as a parameter, not a capture: the closure is a temporary that is gone
    // after this statement, while parameters live in the coroutine's frame.
    runtime.spawn([](std::promise<int>& later) -> asio::awaitable<void> {
        later.set_value(7);
        co_return;
    }(later));
    auto future = later.get_future();
    ASSERT_EQ(future.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(future.get(), 7);
}

TEST(Runtime, BlockOnFromWorkerOrAfterStopIsRefusedNotDeadlocked) {
    Runtime runtime;
    bool refused = runtime.block_on([&]() -> asio::awaitable<bool> {
        try {
            // block_on holds its calling thread until the task ends. On a worker it would tie up
            // the pool that has to run the task, so it must throw std::logic_error instead.
            runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
        } catch (const std::logic_error&) {
            co_return true;
        }
        co_return false;
    }());
    EXPECT_TRUE(refused);
    runtime.stop();
    EXPECT_THROW(runtime.block_on([]() -> asio::awaitable<void> { co_return; }()),
                 std::logic_error);
}

TEST(BlockingPool, ReturnsValuesAndRethrowsExceptions) {
    Runtime runtime;
    auto value = runtime.block_on(runtime.run_blocking([] { return std::string("board"); }));
    EXPECT_EQ(value, "board");
    EXPECT_THROW(runtime.block_on(runtime.run_blocking(
                     []() -> int { throw std::invalid_argument("bad image"); })),
                 std::invalid_argument);
    bool ran = false;
    runtime.block_on(runtime.run_blocking([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(BlockingPool, BlockedJobsDoNotStarveTheWorkers) {
    // More blocked jobs than workers: each waits for a task on the worker pool to release it.
    // Run on the workers themselves, these jobs could never be released.
    Runtime runtime(RuntimeOptions{.worker_threads = 2});
    constexpr int kJobs = 6;
    std::latch released(1);
    std::atomic<int> finished = 0;
    for (int i = 0; i < kJobs; ++i) {
        runtime.spawn([](Runtime& runtime, std::latch& released,
                         std::atomic<int>& finished) -> asio::awaitable<void> {
            co_await runtime.run_blocking([&] {
                released.wait();
                ++finished;
            });
        }(runtime, released, finished));
    }
    runtime.block_on([&]() -> asio::awaitable<void> {
        released.count_down();
        co_return;
    }());
    // The jobs were spawned, not awaited, so their count is polled; sleep_for suspends the
    // coroutine between looks and leaves the worker free.
    runtime.block_on([&]() -> asio::awaitable<void> {
        for (auto start = std::chrono::steady_clock::now(); finished < kJobs;) {
            if (std::chrono::steady_clock::now() - start > kGuard) break;
            co_await sleep_for(std::chrono::milliseconds(1));
        }
    }());
    EXPECT_EQ(finished, kJobs);
}

TEST(BlockingPool, WorkRefusedAfterShutdownResumesTheTaskWithAnError) {
    Runtime runtime;
    runtime.blocking_pool().shutdown();
    bool ran = false;
    // The refusal comes back through the awaited call as std::system_error; a task left suspended
    // would keep block_on waiting forever.
    EXPECT_THROW(runtime.block_on(runtime.run_blocking([&] { ran = true; })), std::system_error);
    EXPECT_FALSE(ran);
}

TEST(Timer, WithTimeoutGivesTheValueOrTimedOut) {
    Runtime runtime;
    auto fast =
        runtime.block_on(with_timeout([]() -> asio::awaitable<int> { co_return 5; }(), kGuard));
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, 5);

    // 5 ms against a 60 s sleep: the limit wins, and the result holds an error instead of a value.
    auto slow = runtime.block_on(with_timeout(sleep_for(kGuard), std::chrono::milliseconds(5)));
    EXPECT_EQ(slow.error(), errc::timed_out);

    // The outer limit passes first: its cancellation has to reach the inner race on the inner
    // race's strand, not on the thread where the outer timer fired.
    auto nested = runtime.block_on(
        with_timeout(with_timeout(sleep_for(kGuard), kGuard), std::chrono::milliseconds(5)));
    EXPECT_EQ(nested.error(), errc::timed_out);

    // A failure within the limit is rethrown as it is, not turned into an error value like the
    // timeout.
    EXPECT_THROW((void)runtime.block_on(with_timeout(
                     []() -> asio::awaitable<int> {
                         throw std::runtime_error("fails");
                         co_return 0;
                     }(),
                     kGuard)),
                 std::runtime_error);
}

}  // namespace
}  // namespace runtime
