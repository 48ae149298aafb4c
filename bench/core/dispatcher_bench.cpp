// Calls per second through the dispatcher: a synchronous command answered on the calling
// thread, and an asynchronous one that runs as a task on the runtime.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "commands/dispatcher.h"
#include "commands/table.h"
#include "test_core.h"

namespace {

using namespace tarvenel;

/// The windowless core of the tests, with the real command table.
struct Bench : tarvenel::testing::TestCore {
    commands::Dispatcher dispatcher{commands::command_table()};
};

void SyncCommand(benchmark::State& state) {
    Bench bench;
    std::size_t answered = 0;
    for (auto _ : state) {
        bench.dispatcher.dispatch(bench.app, "is_bmi2_compatible", {},
                                  [&](commands::Answer a) { answered += a.ok; });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(answered));
}
BENCHMARK(SyncCommand);

void AsyncCommand(benchmark::State& state) {
    Bench bench;
    constexpr int kBatch = 1000;
    std::mutex mutex;
    std::condition_variable done;
    int outstanding = 0;
    commands::Payload payload{wire::Json::parse(R"({"pgn":"1. e4 e5 2. Nf3 *"})"), std::nullopt};
    for (auto _ : state) {
        outstanding = kBatch;
        for (int i = 0; i < kBatch; ++i) {
            bench.dispatcher.dispatch(bench.app, "lex_pgn", payload, [&](commands::Answer) {
                std::lock_guard lock(mutex);
                if (--outstanding == 0) done.notify_one();
            });
        }
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return outstanding == 0; });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(AsyncCommand)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
