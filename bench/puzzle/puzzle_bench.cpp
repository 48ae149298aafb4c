// Puzzle selection on a large puzzle database, batch inserts, and the activity summary.
// The files are built once per run in a temporary folder (1,000,000 puzzles with ratings
// spread over 600..3000, and 100,000 attempts over two years).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "activity/activity.h"
#include "puzzle/puzzle.h"

namespace tarvenel {
namespace {

namespace fs = std::filesystem;

// The process id in the name keeps runs at the same time apart. The folder is made on the first
// call and every later call returns the same path, which main uses to remove it at the end.
fs::path scratch() {
    static fs::path folder = [] {
        auto path =
            fs::temp_directory_path() / ("tarvenel-puzzle-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// Only the rating differs between the puzzles; position and moves are the same throughout. The
// generator is passed by reference, so successive calls continue its sequence instead of repeating
// the same ratings.
std::vector<puzzle::NewPuzzleInput> make_puzzles(std::size_t count, std::mt19937& random) {
    std::uniform_int_distribution<int> rating(600, 3000);
    std::vector<puzzle::NewPuzzleInput> puzzles(count);
    for (auto& p : puzzles) {
        p.fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
        p.moves = "f1b5 a7a6 b5a4 g8f6";
        p.rating = rating(random);
        p.rating_deviation = 100;
    }
    return puzzles;
}

// Built on the first call and then reused for each rating window. Ten chunks of 100,000 keep only
// one chunk of inputs in memory at a time, and the fixed seed makes the ratings repeatable. A
// failure aborts, since figures from a partly filled database would mean nothing.
const std::string& million_puzzles() {
    static std::string path = [] {
        auto file = (scratch() / "million.db3").string();
        std::mt19937 random(1);
        if (!puzzle::create_database(file)) std::abort();
        for (int chunk = 0; chunk < 10; ++chunk)
            if (!puzzle::insert_batch(file, make_puzzles(100'000, random))) std::abort();
        return file;
    }();
    return path;
}

/// One refill and the 19 calls served from memory that follow it, per iteration.
void BM_GetPuzzleBatch(benchmark::State& state) {
    const auto& file = million_puzzles();
    auto low = static_cast<std::uint16_t>(state.range(0));
    auto high = static_cast<std::uint16_t>(state.range(1));
    // Flips between 1 and 0, so for the window 1500 to 1600 the upper end runs 1601, 1600, 1601
    // and so on, and never equals that of the iteration before.
    std::uint16_t bump = 0;
    for (auto _ : state) {
        // A changed window forces the refill on the first call.
        std::uint16_t top = high + (bump ^= 1);
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(puzzle::get_puzzle(file, low, top));
    }
    // An iteration makes 20 calls, so the reported rate is per puzzle, with the cost of the refill
    // spread over them.
    state.SetItemsProcessed(state.iterations() * 20);
}
// The ratings are spread evenly over 2401 values, about 416 puzzles each. The windows therefore
// hold the whole million, about 42,000 and about 4,600 puzzles.
BENCHMARK(BM_GetPuzzleBatch)
    ->Args({600, 3000})
    ->Args({1500, 1600})
    ->Args({2900, 2910})
    ->Unit(benchmark::kMillisecond);

// The inputs are made before the loop, so only the insert is timed. The file is not recreated
// between iterations, so each one inserts the same puzzles into a database that has already
// received them.
void BM_InsertBatch(benchmark::State& state) {
    std::mt19937 random(2);
    auto puzzles = make_puzzles(static_cast<std::size_t>(state.range(0)), random);
    auto file = (scratch() / "batch.db3").string();
    if (!puzzle::create_database(file)) {
        state.SkipWithError("create failed");
        return;
    }
    for (auto _ : state)
        if (!puzzle::insert_batch(file, puzzles)) state.SkipWithError("insert failed");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertBatch)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_ActivitySummary(benchmark::State& state) {
    auto file = (scratch() / "activity.db3").string();
    // The library may call this function several times while it settles on an iteration count; the
    // static makes the filling happen once. All rows go into a single transaction, which spares a
    // commit to disk for each insert.
    static bool filled = [&] {
        auto connection = activity::ensure_activity_db(file);
        if (!connection || !connection->execute("BEGIN")) std::abort();
        const char* kinds[] = {"correct", "assisted", "retried", "revealed", "incorrect"};
        std::mt19937 random(3);
        for (int i = 0; i < 100'000; ++i) {
            // Days 0 to 729 counted from 2023-01-01 end at 2024-12-30, so every attempt lies
            // before the 2024-12-31 passed to the summary.
            int day = static_cast<int>(random() % 730);
            auto date =
                std::chrono::sys_days(std::chrono::year(2023) / 1 / 1) + std::chrono::days(day);
            std::chrono::year_month_day ymd(date);
            auto text =
                fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
            auto insert = connection->cached(
                "INSERT INTO puzzle_attempts (puzzle_id, database_path, database_title, rating, "
                "completion, attempted_at, local_date) VALUES (?, ?, ?, ?, ?, ?, ?)");
            // The remainders spread the rows over 7 databases, 1500 ratings and 5 completions: row
            // 1503 gets db5, rating 1003 and revealed. Any failed step aborts.
            if (!insert ||
                !(*insert)->bind_each(i, std::string("db") + std::to_string(i % 7),
                                      std::string("t"), 1000 + i % 1500, std::string(kinds[i % 5]),
                                      text + "T12:00:00.000Z", text) ||
                !(*insert)->run())
                std::abort();
        }
        return connection->execute("COMMIT").has_value();
    }();
    benchmark::DoNotOptimize(filled);
    for (auto _ : state) benchmark::DoNotOptimize(activity::summary(file, "2024-12-31"));
}
BENCHMARK(BM_ActivitySummary)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvenel

// The folder is removed only after all benchmarks have run, because the databases in it are kept
// for the whole run. Initialize comes first, as it takes the library's own flags out of the
// arguments.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(tarvenel::scratch());
}
