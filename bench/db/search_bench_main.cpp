// tarvenel-search-bench DB POSITIONS [THREADS]  |  tarvenel-search-bench --once DB TYPE POSITION
//
// Times the position search of the core on a real game database. POSITIONS holds one
// position per line: "exact" or "partial", a tab, then either SAN moves from the start
// ("e4 e5 Nf3") for an exact query or a FEN for a partial one. THREADS limits the
// data-parallel pool (default: every core).
//
// --once runs one search (TYPE "exact" or "partial", POSITION as in the file) in this fresh
// process and prints the games found, the milliseconds from the start of main() to the
// answer (the database opened, the game list mapped or read, the scan) and the peak memory.
//
// For each position it prints the games that reach it and the time of
//   cold    the search right after the game list was emptied (loading the list and scanning),
//   first   the first search of the position with the list in memory (after the positions
//           above it in the file),
//   again   new searches of the same position (a new cache key each: the median of five, or
//           of AGAIN=n in the environment),
//   cached  the same search again (answered from the result cache),
// then the scan rate of the first warm search in games per second and the memory of the list
// per million games: heap, and mapped from the search file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <tbb/global_control.h>

#include "../../tests/core/test_core.h"
#include "db/search.h"
#include "rules/fen.h"
#include "rules/position.h"
#include "rules/san.h"

namespace {

using namespace tarvenel;
using Clock = std::chrono::steady_clock;

struct Position {
    std::string type;
    std::string label;
    std::string fen;
};

Position read_position(const std::string& line) {
    auto tab = line.find('\t');
    Position p{line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1), ""};
    if (p.type == "partial") {
        p.fen = p.label;
    } else {
        rules::Position pos;
        std::istringstream words(p.label);
        for (std::string word; words >> word;) {
            auto move = rules::parse_san_move(word, pos);
            if (!move) {
                std::fprintf(stderr, "not a move here: %s\n", word.c_str());
                std::exit(2);
            }
            pos.play(*move);
        }
        p.fen = rules::write_fen(pos.to_setup());
        if (p.label.empty()) p.label = "(start)";
    }
    return p;
}

std::vector<Position> read_positions(const char* path) {
    std::vector<Position> positions;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') positions.push_back(read_position(line));
    return positions;
}

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

static int run(int argc, char** argv, Clock::time_point began) {
    const bool once = argc == 5 && std::string(argv[1]) == "--once";
    if (argc < 3 || (!once && std::string(argv[1]) == "--once")) {
        std::fprintf(stderr,
                     "usage: tarvenel-search-bench DB POSITIONS [THREADS] | --once DB "
                     "TYPE POSITION\n");
        return 2;
    }
    const std::string db = argv[once ? 2 : 1];
    const int threads = !once && argc > 3 ? std::atoi(argv[3]) : 0;
    std::optional<tbb::global_control> limit;
    if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    const auto positions =
        once ? std::vector<Position>{read_position(std::string(argv[3]) + "\t" + argv[4])}
             : read_positions(argv[2]);

    testing::TestCore core;
    // The page takes part in the cache key and nothing else: a new page is a new search of
    // the same position.
    auto search = [&](const Position& p, int page) {
        db::GameQueryJs query;
        if (!p.fen.empty()) query.position = db::PositionQueryJs{p.fen, p.type};
        query.options = db::QueryOptions<db::GameSort>{};
        query.options->page = page;
        const auto start = Clock::now();
        auto answer = core.runtime.block_on(
            db::search::search_position(db, query, "bench", core.app, core.state.databases));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!answer) {
            std::fprintf(stderr, "search failed: %s\n", answer.error().display().c_str());
            std::exit(1);
        }
        long hits = 0;
        for (const auto& s : answer->first) hits += s.white + s.draw + s.black;
        return std::pair(hits, ms);
    };

    if (once) {
        const auto [hits, ms] = search(positions[0], 1);
        const double total =
            std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        std::printf("%ld games, search %.1f ms, from main %.1f ms, peak %.0f MiB\n", hits, ms,
                    total, peak_mib());
        return 0;
    }
    // Cold: each position alone after the list was emptied (loading and scanning).
    std::vector<std::pair<long, double>> cold;
    for (const auto& p : positions) {
        db::clear_games(core.state.databases);
        cold.push_back(search(p, 1));
    }
    // Warm: the list loaded once (by a query without a position, which replays nothing), then
    // every position in turn: its first search, then new queries of it, then a cached one.
    db::clear_games(core.state.databases);
    (void)search(Position{"exact", "", ""}, 0);
    const std::size_t rows = core.state.databases.search.games.size();
    const char* again_env = std::getenv("AGAIN");
    const int repeats = std::max(1, again_env ? std::atoi(again_env) : 5);
    const std::size_t list_bytes = core.state.databases.search.games.memory_bytes();
    const std::size_t mapped_bytes = core.state.databases.search.games.mapped_bytes();
    std::printf("%-8s %-44s %8s %9s %9s %9s %9s %13s\n", "query", "position", "games", "cold ms",
                "first ms", "again ms", "cached ms", "first games/s");
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto& p = positions[i];
        const auto [hits, first] = search(p, 10);  // pages 1 to 9 may be cached already
        std::vector<double> again;
        for (int page = 11; page < 11 + repeats; ++page) again.push_back(search(p, page).second);
        std::sort(again.begin(), again.end());
        const double cached = search(p, 11).second;
        if (hits != cold[i].first)
            std::fprintf(stderr, "cold and warm disagree: %s\n", p.label.c_str());
        std::string label = p.label.size() > 44 ? p.label.substr(0, 41) + "..." : p.label;
        std::printf("%-8s %-44s %8ld %9.1f %9.1f %9.1f %9.3f %13.0f\n", p.type.c_str(),
                    label.c_str(), hits, cold[i].second, first, again[again.size() / 2], cached,
                    double(rows) / (first / 1000.0));
    }
    const auto per_million = [&](std::size_t bytes) {
        return double(bytes) / 1048576.0 / double(rows) * 1e6;
    };
    std::printf(
        "list: %zu games; heap %.1f MiB (%.1f MiB per million games), mapped from the "
        "search file %.1f MiB (%.1f MiB per million); %zu shared openings; peak %.0f MiB; pool "
        "threads: %s\n",
        rows, double(list_bytes) / 1048576.0, per_million(list_bytes),
        double(mapped_bytes) / 1048576.0, per_million(mapped_bytes),
        core.state.databases.search.games.shared_openings(), peak_mib(),
        threads > 0 ? std::to_string(threads).c_str() : "all cores");
    return 0;
}

int main(int argc, char** argv) {
    const auto began = Clock::now();
    try {
        return run(argc, argv, began);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
