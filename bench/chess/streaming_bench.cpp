// Best-move streaming: latency from an engine's info line to the emitted event, at MultiPV 5
// after a 300-ply move prefix, and lines processed per second.
//
// The engine is replay_engine, which stamps each line with CLOCK_MONOTONIC (low 32 bits of the
// nanoseconds) as it writes it; the event sink reads the stamp of the set's last line when the
// event reaches it. Usage: streaming_bench [SAMPLES] [FLOOD_SETS]
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "chess/engines.h"
#include "commands/table.h"
#include "core/core.h"
#include "rules/position.h"
#include "rules/uci.h"
#include "runtime/runtime.h"

namespace {

using namespace tarvenel;

uint32_t now_low32() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec));
}

class TimingSink : public EventSink {
public:
    std::optional<std::string> emit(std::string_view, std::string payload) override {
        const uint32_t arrived = now_low32();
        auto json = wire::Json::parse(payload);
        std::lock_guard lock(mutex_);
        if (json["progress"] == 100.0) {
            final_elapsed_ms_ = json["elapsedMs"];
            done_ = true;
            changed_.notify_all();
        } else if (!json["bestLines"].empty()) {
            const uint32_t stamp = json["bestLines"].back()["nps"];
            latencies_ns_.push_back(double(uint32_t(arrived - stamp)));
        }
        return std::nullopt;
    }
    void wait_done() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
    }
    void reset() {
        std::lock_guard lock(mutex_);
        latencies_ns_.clear();
        done_ = false;
    }
    std::vector<double> latencies() {
        std::lock_guard lock(mutex_);
        return latencies_ns_;
    }
    uint64_t final_elapsed_ms() {
        std::lock_guard lock(mutex_);
        return final_elapsed_ms_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<double> latencies_ns_;
    uint64_t final_elapsed_ms_ = 0;
    bool done_ = false;
};

/// A legal game of `plies` plies from a fixed seed, none of its positions over.
std::vector<std::string> prefix_of(int plies) {
    for (unsigned seed = 1;; ++seed) {
        std::mt19937 random(seed);
        rules::Position pos;
        std::vector<std::string> moves;
        while (int(moves.size()) < plies) {
            auto legal = pos.legal_moves();
            if (legal.empty() || pos.is_insufficient_material()) break;
            auto m = legal[int(random() % unsigned(legal.size()))];
            moves.push_back(rules::write_uci(pos, m));
            pos.play(m);
        }
        if (int(moves.size()) == plies && !pos.is_game_over() && pos.count_legal_moves() >= 5)
            return moves;
    }
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(p / 100 * double(values.size())));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    const long samples = argc > 1 ? std::atol(argv[1]) : 60;
    const long flood_sets = argc > 2 ? std::atol(argv[2]) : 40000;
    runtime::Runtime runtime;
    AppState state;
    EventRegistry event_types;
    wire::TypeCollection types;
    commands::register_events(event_types, types);
    TimingSink sink;
    App app(Folders{}, sink, event_types, state.parts(),
            [&](asio::awaitable<void> task) { runtime.spawn(std::move(task)); });
    const auto prefix = prefix_of(300);
    const chess::EngineOptions options{
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", prefix, {{"MultiPV", "5"}}};

    auto run = [&](const char* tab, long sets) {
        sink.reset();
        // The first call returns when the engine's output ends, so it runs detached.
        runtime.spawn([](App& app, chess::EngineTable& engines, std::string tab,
                         chess::EngineOptions options, uint32_t sets) -> asio::awaitable<void> {
            (void)co_await chess::get_best_moves("Replay", TARVENEL_REPLAY_ENGINE, tab,
                                                 chess::GoMode{chess::NodesLimit{sets}},
                                                 std::move(options), app, engines);
        }(app, state.engines, tab, options, uint32_t(sets)));
        sink.wait_done();
        if (!runtime.block_on(chess::kill_engines(tab, state.engines)))
            std::fprintf(stderr, "stopping the replay engine of %s failed\n", tab);
    };

    // Latency: sets paced 25 ms apart, so that the rate limiter lets one through every 200 ms.
    setenv("REPLAY_PACE_US", "25000", 1);
    run("latency", samples * 8);
    const auto latencies = sink.latencies();
    std::printf(
        "latency info line -> event, MultiPV 5, %zu-ply prefix, %zu events: median %.1f us, p99 %.1f us\n",
        prefix.size(), latencies.size(), percentile(latencies, 50) / 1000,
        percentile(latencies, 99) / 1000);

    // Throughput: sets as fast as the engine writes them.
    setenv("REPLAY_PACE_US", "0", 1);
    run("flood", flood_sets);
    const double lines = double(flood_sets) * 5;
    const double seconds = double(std::max<uint64_t>(sink.final_elapsed_ms(), 1)) / 1000;
    std::printf("lines processed: %.0f lines in %.3f s: %.0f lines/s (%zu-ply prefix, MultiPV 5)\n",
                lines, seconds, lines / seconds, prefix.size());
    // Let the engines' calls see their output end before the runtime goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}
