// tarvenel-db-bench import PGN DB [THREADS]  |  export DB PGN  |  page DB PAGE
//
// Runs the core's import or export on real files and prints one line: the games, the
// seconds, the games per second and the peak resident memory of the process in MiB.
// `page` asks the game list for one page of 25 games, newest first and counted, as the
// interface does, in this fresh process: its milliseconds and the peak memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../tests/core/test_core.h"
#include "db/export.h"
#include "db/import.h"
#include "db/mod.h"
#include "db/queries.h"

namespace {

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: tarvenel-db-bench import PGN DB [THREADS] | export DB PGN | page DB PAGE\n");
    return 2;
}

}  // namespace

static int run(int argc, char** argv) {
    using namespace tarvenel;
    if (argc < 4) return usage();
    std::string mode = argv[1];
    auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (mode == "import") {
        db::Databases state;
        db::ImportRequest request;
        request.pgn = argv[2];
        request.db_path = argv[3];
        request.title = "bench";
        if (argc > 4) request.threads = static_cast<unsigned>(std::atoi(argv[4]));
        auto summary = db::import_pgn(state, request);
        if (!summary) {
            std::fprintf(stderr, "%s\n", summary.error().display().c_str());
            return 1;
        }
        double s = seconds();
        std::printf(
            "import %llu games (%llu skipped, %llu truncated) in %.2f s: %.0f games/s, "
            "peak %.0f MiB\n",
            static_cast<unsigned long long>(summary->stored),
            static_cast<unsigned long long>(summary->skipped),
            static_cast<unsigned long long>(summary->truncated), s,
            static_cast<double>(summary->stored) / s, peak_mib());
        return 0;
    }
    if (mode == "export") {
        testing::TestCore core;
        auto result =
            core.runtime.block_on(db::export_to_pgn(argv[2], argv[3], core.state.databases));
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().display().c_str());
            return 1;
        }
        double s = seconds();
        auto connection = sql::Connection::open(argv[2], sql::OpenMode::read_only);
        long long games =
            connection ? connection->query_int64("SELECT count(*) FROM Games")->value_or(0) : 0;
        std::printf("export %lld games in %.2f s: %.0f games/s, peak %.0f MiB\n", games, s,
                    static_cast<double>(games) / s, peak_mib());
        return 0;
    }
    if (mode == "page") {
        db::Databases state;
        db::GameQueryJs query;
        query.options = db::QueryOptions<db::GameSort>{false, std::atoi(argv[3]), 25,
                                                       db::GameSort::Date, db::SortDirection::Desc};
        auto page = db::get_games(state, argv[2], query);
        if (!page) {
            std::fprintf(stderr, "%s\n", page.error().display().c_str());
            return 1;
        }
        std::printf("page %s: %zu games of %lld in %.1f ms, peak %.0f MiB\n", argv[3],
                    page->data.size(), static_cast<long long>(page->count.value_or(-1)),
                    seconds() * 1000.0, peak_mib());
        return 0;
    }
    return usage();
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
