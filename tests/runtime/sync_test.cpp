#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/async_mutex.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/semaphore.h"
#include "runtime/timer.h"
#include "test_support.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kGuard;

TEST(AsyncMutex, ExcludesManyConcurrentTasks) {
    Runtime runtime(RuntimeOptions{.worker_threads = 4});
    AsyncMutex mutex;
    constexpr int kTasks = 200;
    constexpr int kRounds = 20;
    int counter = 0;  // unsynchronised on purpose: the mutex alone protects it
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    std::atomic<int> finished = 0;
    auto task = [&]() -> asio::awaitable<void> {
        for (int round = 0; round < kRounds; ++round) {
            auto guard = co_await mutex.lock();
            if (inside.fetch_add(1) != 0) overlapped = true;
            const int seen = counter;
            if (round % 4 == 0) co_await sleep_for(0ms);  // suspend while holding the lock
            counter = seen + 1;
            inside.fetch_sub(1);
        }
        ++finished;
    };
    // `task` outlives the tasks; each coroutine refers to it, not to a destroyed temporary.
    for (int i = 0; i < kTasks; ++i) runtime.spawn(task());
    ASSERT_TRUE(eventually([&] { return finished == kTasks; }));
    EXPECT_FALSE(overlapped);
    auto last = mutex.blocking_lock_for(kGuard);  // orders our read after the last writer
    EXPECT_EQ(counter, kTasks * kRounds);
}

TEST(AsyncMutex, TryLockAndTimedWaitsWhileHeld) {
    Runtime runtime;
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    EXPECT_TRUE(mutex.is_locked());
    EXPECT_FALSE(mutex.try_lock());

    EXPECT_FALSE(runtime.block_on(mutex.lock_for(10ms)).has_value());
    EXPECT_FALSE(mutex.blocking_lock_for(10ms).has_value());  // from this non-runtime thread
    EXPECT_EQ(mutex.waiting(), 0u);                           // timed-out waiters left the queue

    held->unlock();
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_TRUE(runtime.block_on(mutex.lock_for(kGuard)).has_value());
}

TEST(AsyncMutex, BlockedThreadGetsTheLockWhenATaskReleasesIt) {
    Runtime runtime;
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    std::atomic<bool> thread_locked = false;
    std::thread exit_hook([&] { thread_locked = mutex.blocking_lock_for(kGuard).has_value(); });
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
    runtime.block_on([&]() -> asio::awaitable<void> {
        held.reset();  // released on a worker thread
        co_return;
    }());
    exit_hook.join();
    EXPECT_TRUE(thread_locked);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    Runtime runtime;
    AsyncMutex mutex;
    std::mutex order_mutex;
    std::vector<int> order;
    auto held = mutex.try_lock();
    constexpr int kWaiters = 5;
    auto waiter = [&](int i) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        std::lock_guard lock(order_mutex);
        order.push_back(i);
    };
    for (int i = 0; i < kWaiters; ++i) {
        runtime.spawn(waiter(i));
        ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
    }
    // A newcomer cannot jump the queue.
    EXPECT_FALSE(mutex.try_lock());
    held.reset();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(order_mutex);
        return order.size() == kWaiters;
    }));
    auto last = mutex.blocking_lock_for(kGuard);  // the last waiter is done with order_mutex
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Protected, GivesAccessOnlyUnderTheLock) {
    Runtime runtime;
    Protected<std::vector<int>> values(3, 7);
    auto size = runtime.block_on([&]() -> asio::awaitable<std::size_t> {
        auto guard = co_await values.lock();
        guard->push_back(1);
        EXPECT_FALSE(values.try_lock());
        co_return guard->size();
    }());
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(values.try_lock());
}

TEST(Semaphore, TwoPermitsTryAcquireAndAvailable) {
    Runtime runtime;
    Semaphore permits(2);
    Semaphore same = permits;  // a copy is the same semaphore
    EXPECT_EQ(permits.available(), 2u);
    auto first = permits.try_acquire();
    ASSERT_TRUE(first);
    EXPECT_EQ(same.available(), 1u);
    auto second = runtime.block_on(same.acquire());
    EXPECT_EQ(permits.available(), 0u);
    EXPECT_FALSE(permits.try_acquire());
    EXPECT_FALSE(permits.blocking_acquire_for(1ms));

    // A queued waiter gets the released permit directly: it never shows as free.
    auto [finish, signal] = oneshot<int>();
    auto& finish_signal = signal;  // a lambda may not name a structured binding
    std::atomic<bool> granted = false;
    std::atomic<bool> ended = false;
    auto holder = [&]() -> asio::awaitable<void> {
        auto permit = co_await permits.acquire();
        granted = true;
        (void)co_await finish_signal.receive();
        ended = true;
    };
    runtime.spawn(holder());
    ASSERT_TRUE(eventually([&] { return permits.waiting() == 1; }));
    first->release();
    ASSERT_TRUE(eventually([&] { return granted.load(); }));
    EXPECT_EQ(permits.available(), 0u);
    second = Semaphore::Permit{};  // assigning over a permit releases it
    EXPECT_EQ(permits.available(), 1u);
    EXPECT_TRUE(finish.send(0));
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
    EXPECT_TRUE(eventually([&] { return permits.available() == 2; }));
}

TEST(Semaphore, CancelledWaitTakesNoPermit) {
    Runtime runtime;
    Semaphore permits(1);
    auto held = permits.try_acquire();
    auto waited = runtime.block_on(with_timeout(permits.acquire(), 5ms));
    EXPECT_EQ(waited.error(), errc::timed_out);
    EXPECT_EQ(permits.waiting(), 0u);
    held.reset();
    EXPECT_EQ(permits.available(), 1u);
}

TEST(Semaphore, RequestsForManyPermitsTakeThemAtOnceInTheirTurn) {
    Runtime runtime;
    Semaphore budget(10);
    auto held = runtime.block_on(budget.acquire(4));
    EXPECT_EQ(budget.available(), 6u);

    // 8 do not fit beside the 4 held: that request waits, and a later one for 2, which would
    // fit, waits behind it, as does a newcomer's try.
    std::optional<Semaphore::Permit> large, small;
    std::atomic<int> granted = 0;
    auto take = [&](std::optional<Semaphore::Permit>& into,
                    std::size_t count) -> asio::awaitable<void> {
        into = co_await budget.acquire(count);
        ++granted;
    };
    runtime.spawn(take(large, 8));
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    runtime.spawn(take(small, 2));
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    EXPECT_FALSE(budget.try_acquire());
    held.release();
    ASSERT_TRUE(eventually([&] { return granted == 2; }));
    EXPECT_EQ(budget.available(), 0u);
    large.reset();
    small.reset();
    EXPECT_EQ(budget.available(), 10u);

    // A request for more than there are takes them all.
    auto all = runtime.block_on(budget.acquire(25));
    EXPECT_EQ(budget.available(), 0u);
    all.release();
    EXPECT_EQ(budget.available(), 10u);
}

TEST(Semaphore, AWaiterForManyThatGivesUpLetsTheSmallerOnesBehindItGo) {
    Runtime runtime;
    Semaphore budget(10);
    auto held = runtime.block_on(budget.acquire(4));
    std::atomic<bool> gave_up = false;
    auto impatient = [&]() -> asio::awaitable<void> {
        auto waited = co_await with_timeout(budget.acquire(8), 200ms);
        gave_up = !waited.has_value();
    };
    std::optional<Semaphore::Permit> small;
    std::atomic<bool> served = false;
    auto patient = [&]() -> asio::awaitable<void> {
        small = co_await budget.acquire(2);
        served = true;
    };
    runtime.spawn(impatient());
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    runtime.spawn(patient());
    // Served while the 4 are still held: the request for 8 ahead of it left the queue.
    ASSERT_TRUE(eventually([&] { return gave_up && served; }));
    EXPECT_EQ(budget.available(), 4u);
    small.reset();
    held.release();
    EXPECT_EQ(budget.available(), 10u);
}

}  // namespace
}  // namespace runtime
