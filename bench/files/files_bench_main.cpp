// tarvenel-files-bench openings      |  tarvenel-files-bench pgn FILE
//
// openings: the time to build the opening table (the first look-up of the process) and the
// latency of search_opening_name per call (median and slowest over many calls, for queries
// of several lengths and kinds).
// pgn: count_pgn_games over FILE, then read_games of single games deep in it, from the
// cached offsets and, for comparison, from a cold offset cache (reading from the start).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "pgn_files/offsets.h"
#include "opening/opening.h"
#include "pgn_files/pgn_files.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int openings() {
    auto start = Clock::now();
    const auto& table = tarvenel::opening::openings();
    std::printf("opening table: %zu entries built in %.1f ms\n", table.size(), ms_since(start));
    for (const char* query :
         {"s", "sicilian", "Sicilian Defense: Najdorf Variation", "grünfeld",
          "queen's gambit declined", "fischer random 518", "ruy lopez morphy defense closed"}) {
        std::vector<double> times;
        std::size_t hits = 0;
        for (int i = 0; i < 200; ++i) {
            auto t = Clock::now();
            hits = tarvenel::opening::search_opening_name(query).size();
            times.push_back(ms_since(t));
        }
        std::sort(times.begin(), times.end());
        std::printf("search_opening_name %-36s %2zu hits  median %.3f ms  max %.3f ms\n", query,
                    hits, times[times.size() / 2], times.back());
    }
    return 0;
}

int pgn(const char* file) {
    tarvenel::pgn_files::PgnOffsetCache offsets;
    auto start = Clock::now();
    auto count = tarvenel::pgn_files::count_pgn_games(file, offsets);
    if (!count) {
        std::fprintf(stderr, "%s\n", count.error().display().c_str());
        return 1;
    }
    std::printf("count_pgn_games: %d games in %.0f ms\n", *count, ms_since(start));
    for (int n : {*count / 2, *count - 1, *count - 57}) {
        std::vector<double> times;
        std::size_t bytes = 0;
        for (int i = 0; i < 20; ++i) {
            auto t = Clock::now();
            auto games = tarvenel::pgn_files::read_games(file, n, n, offsets);
            times.push_back(ms_since(t));
            bytes = games && !games->empty() ? games->front().size() : 0;
        }
        std::sort(times.begin(), times.end());
        std::printf("read_games(%d, %d) after counting: median %.3f ms (%zu bytes)\n", n, n,
                    times[times.size() / 2], bytes);
    }
    tarvenel::pgn_files::PgnOffsetCache cold;
    start = Clock::now();
    auto last = tarvenel::pgn_files::read_games(file, *count - 1, *count - 1, cold);
    std::printf("read_games(%d, %d) without counting: %.0f ms\n", *count - 1, *count - 1,
                ms_since(start));
    return last ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) try {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "openings") return openings();
    if (mode == "pgn" && argc > 2) return pgn(argv[2]);
    std::fprintf(stderr, "usage: tarvenel-files-bench openings | pgn FILE\n");
    return 2;
} catch (const std::exception& error) {
    std::fprintf(stderr, "tarvenel-files-bench: %s\n", error.what());
    return 1;
} catch (...) {
    return 1;
}
