// Costs of the runtime's building blocks: what a command call, an engine line or a search-permit
// check pays for the machinery alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "runtime/async_mutex.h"
#include "runtime/process.h"
#include "runtime/rate_limiter.h"
#include "runtime/runtime.h"
#include "runtime/semaphore.h"

namespace {

using runtime::AsyncMutex;
using runtime::Runtime;
using runtime::RuntimeOptions;
using runtime::Semaphore;

// Detached tasks as the command dispatcher starts them, one per call, in batches of 1000.
void BM_SpawnDetachedTasks(benchmark::State& state) {
    constexpr int kBatch = 1000;
    Runtime rt(RuntimeOptions{.worker_threads = static_cast<unsigned>(state.range(0))});
    std::atomic<int> remaining = 0;
    auto task = [&]() -> asio::awaitable<void> {
        remaining.fetch_sub(1, std::memory_order_release);
        co_return;
    };
    for (auto _ : state) {
        remaining = kBatch;
        for (int i = 0; i < kBatch; ++i) rt.spawn(task());
        while (remaining.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SpawnDetachedTasks)->Arg(2)->Arg(8)->UseRealTime();

// A task started from a thread outside the runtime and waited for there.
void BM_BlockOnRoundTrip(benchmark::State& state) {
    Runtime rt;
    for (auto _ : state) rt.block_on([]() -> asio::awaitable<void> { co_return; }());
}
BENCHMARK(BM_BlockOnRoundTrip)->UseRealTime();

// A round trip to the blocking pool and back.
void BM_RunBlockingRoundTrip(benchmark::State& state) {
    Runtime rt;
    rt.block_on([](Runtime& rt, benchmark::State& state) -> asio::awaitable<void> {
        for (auto _ : state) benchmark::DoNotOptimize(co_await rt.run_blocking([] { return 1; }));
    }(rt, state));
}
BENCHMARK(BM_RunBlockingRoundTrip)->UseRealTime();

// Lock and unlock with nobody else around: the common case of an engine command.
void BM_MutexUncontended(benchmark::State& state) {
    Runtime rt;
    AsyncMutex mutex;
    rt.block_on([](AsyncMutex& mutex, benchmark::State& state) -> asio::awaitable<void> {
        for (auto _ : state) {
            auto guard = co_await mutex.lock();
            benchmark::DoNotOptimize(guard);
        }
    }(mutex, state));
}
BENCHMARK(BM_MutexUncontended);

// Many tasks queueing for one lock: each hand-off goes through the scheduler.
void BM_MutexContendedHandoffs(benchmark::State& state) {
    const auto tasks = static_cast<int>(state.range(0));
    constexpr int kRounds = 200;
    Runtime rt(RuntimeOptions{.worker_threads = 4});
    for (auto _ : state) {
        AsyncMutex mutex;
        std::atomic<int> remaining = tasks;
        auto worker = [&]() -> asio::awaitable<void> {
            for (int i = 0; i < kRounds; ++i) auto guard = co_await mutex.lock();
            --remaining;
        };
        for (int i = 0; i < tasks; ++i) rt.spawn(worker());
        while (remaining > 0) std::this_thread::yield();
        auto last = mutex.blocking_lock_for(std::chrono::seconds(10));
    }
    state.SetItemsProcessed(state.iterations() * tasks * kRounds);
}
BENCHMARK(BM_MutexContendedHandoffs)->Arg(2)->Arg(16)->UseRealTime();

// The check that a running position scan makes for each game.
void BM_SemaphoreAvailable(benchmark::State& state) {
    Semaphore permits(2);
    auto held = permits.try_acquire();
    for (auto _ : state) benchmark::DoNotOptimize(permits.available());
}
BENCHMARK(BM_SemaphoreAvailable)->Threads(1)->Threads(4);

void BM_SemaphoreTryAcquireRelease(benchmark::State& state) {
    Semaphore permits(2);
    for (auto _ : state) benchmark::DoNotOptimize(permits.try_acquire());
}
BENCHMARK(BM_SemaphoreTryAcquireRelease);

void BM_RateLimiterTryAcquire(benchmark::State& state) {
    runtime::RateLimiter limiter(5, std::chrono::milliseconds(200));
    for (auto _ : state) benchmark::DoNotOptimize(limiter.try_acquire());
}
BENCHMARK(BM_RateLimiterTryAcquire);

// Engine-like output: short "info" lines read from a child's pipe.
void BM_ReadLinesFromChild(benchmark::State& state) {
    Runtime rt;
    const auto lines = state.range(0);
    std::int64_t total = 0;
    for (auto _ : state) {
        const std::string script =
            "yes 'info depth 24 seldepth 30 multipv 1 score cp 31 nodes 1234567 nps 2000000 pv "
            "e2e4 e7e5 g1f3' | head -n " +
            std::to_string(lines);
        auto child = runtime::ChildProcess::spawn(
            rt.executor(), runtime::Command{.program = "/bin/sh", .args = {"-c", script}});
        auto output = child->take_stdout();
        total += rt.block_on([](runtime::LineReader& output) -> asio::awaitable<std::int64_t> {
            std::int64_t count = 0;
            for (;;) {
                auto line = co_await output.read_line();
                if (!line || !*line) co_return count;
                ++count;
            }
        }(*output));
        (void)rt.block_on(child->wait());
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_ReadLinesFromChild)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
