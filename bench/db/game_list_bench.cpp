// Latency of the game list (db::get_games, as the user interface calls it: 25 games a page,
// counted) on a database of a million games: the first and a deep page, sorted by date and
// by White's rating, of all games and of the games that White won (a quarter; their deep
// page is one near the end of their list), without and with the indexes that the import
// creates.
//
// The database is built once and kept: TARVENEL_BENCH_DB names the file (default
// bench-games.db3 in the build folder), TARVENEL_BENCH_GAMES the number of games (default
// 1,000,000). Its games are 10,000 distinct random legal games of 40 to 120 plies (stored
// in the move encoding, so each listed game is replayed as in use), repeated with random
// dates, times, players (50,000), ratings, events and results.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "db/encoding.h"
#include "db/mod.h"
#include "db/queries.h"
#include "db/schema.h"
#include "db/databases.h"

namespace {

using namespace tarvenel;

std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::move(fallback);
}

std::string database_path() {
    return env_or("TARVENEL_BENCH_DB", std::string(TARVENEL_BINARY_DIR) + "/bench-games.db3");
}

std::vector<std::vector<std::uint8_t>> random_games(std::mt19937& random, int count) {
    std::vector<std::vector<std::uint8_t>> games;
    auto start = *db::encoding::start_position(rules::Setup::standard());
    rules::MoveList legal;
    for (int g = 0; g < count; ++g) {
        rules::Position pos = start;
        std::vector<std::uint8_t> bytes;
        int plies = 40 + int(random() % 81);
        for (int ply = 0; ply < plies; ++ply) {
            pos.legal_moves(legal);
            if (legal.empty()) break;
            const int index = int(random() % legal.size());
            bytes.push_back(std::uint8_t(index));
            pos.play(legal[index]);
        }
        games.push_back(std::move(bytes));
    }
    return games;
}

void check(bool ok, std::string_view what) {
    if (!ok) {
        fmt::print(stderr, "benchmark set-up failed: {}\n", what);
        std::exit(1);
    }
}

void build_database(const std::string& path, int games) {
    fmt::print(stderr, "building {} with {} games...\n", path, games);
    std::filesystem::remove(path);
    auto connection = sql::Connection::open(path, sql::OpenMode::read_write_create);
    check(connection.has_value(), "open");
    check(connection->execute("PRAGMA journal_mode = OFF;").has_value(), "journal");
    check(connection->execute(db::schema::kCreateBatch).has_value(), "schema");
    std::mt19937 random(20261216);
    auto moves = random_games(random, 10'000);
    auto transaction = sql::Transaction::begin(*connection);
    check(transaction.has_value(), "begin");
    check(connection
              ->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 50000) INSERT INTO Players (Name, Elo) SELECT 'Player ' || i, "
                        "NULL FROM n; "
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 5000) INSERT INTO Events (Name) SELECT 'Event ' || i FROM n; "
                        "INSERT INTO Sites (Name) VALUES ('Internet'), ('Club');")
              .has_value(),
          "names");
    auto insert = connection->prepare(
        "INSERT INTO Games (EventID, SiteID, Date, UTCTime, Round, WhiteID, WhiteElo, BlackID, BlackElo, "
        "WhiteMaterial, BlackMaterial, Result, TimeControl, ECO, PlyCount, FEN, Moves, PawnHome, "
        "PuzzleAnalysed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, '600+5', ?, ?, NULL, ?, 0, 0)");
    check(insert.has_value(), "prepare");
    const char* results[] = {"1-0", "0-1", "1/2-1/2", "*"};
    for (int g = 0; g < games; ++g) {
        const auto& bytes = moves[g % moves.size()];
        auto date = fmt::format("{}.{:02}.{:02}", 1990 + random() % 35, 1 + random() % 12,
                                1 + random() % 28);
        auto time = fmt::format("{:02}:{:02}:00", random() % 24, random() % 60);
        auto eco = fmt::format("{}{:02}", char('A' + random() % 5), random() % 100);
        insert->reset();
        check(insert
                  ->bind_each(
                      std::int32_t(1 + random() % 5000), std::int32_t(1 + random() % 2), date, time,
                      std::to_string(1 + random() % 9), std::int32_t(1 + random() % 50000),
                      std::int32_t(1000 + random() % 1800), std::int32_t(1 + random() % 50000),
                      std::int32_t(1000 + random() % 1800), results[random() % 4], eco,
                      std::int32_t(bytes.size()))
                  .has_value(),
              "bind");
        check(insert->bind(13, std::span<const std::uint8_t>(bytes)).has_value(), "bind moves");
        check(insert->run().has_value(), "insert");
        if ((g + 1) % 200'000 == 0) fmt::print(stderr, "  {} games\n", g + 1);
    }
    check(transaction->commit().has_value(), "commit");
}

/// The shared state and the database, built on first use.
struct Setup {
    db::Databases state;
    std::string path = database_path();
    Setup() {
        int games = std::stoi(env_or("TARVENEL_BENCH_GAMES", "1000000"));
        bool usable = false;
        if (std::filesystem::exists(path)) {
            auto c = sql::Connection::open(path, sql::OpenMode::read_only);
            auto n = c ? c->query_int64("SELECT COUNT(*) FROM Games")
                       : sql::Result<std::optional<std::int64_t>>(sql::Error{});
            usable = n && *n && **n == games;
        }
        if (!usable) build_database(path, games);
    }
    void indexes(bool wanted) {
        auto c = db::get_db_or_create(state, path);
        check(c.has_value(), "connection");
        bool present = *db::check_index_exists(c->get());
        if (present == wanted) return;
        fmt::print(stderr, "{} the indexes...\n", wanted ? "creating" : "dropping");
        auto done =
            c->get().execute(wanted ? db::schema::kIndexBatch : db::schema::kDropIndexBatch);
        check(done.has_value(), "indexes");
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_GetGames(benchmark::State& bench, bool indexed, db::GameSort sort, bool won, int page) {
    auto& s = setup();
    s.indexes(indexed);
    // A new generation: as after an import or any other write.
    db::bump_write_generation(s.state, s.path);
    db::GameQueryJs query;
    query.options = db::QueryOptions<db::GameSort>{false, page, 25, sort, db::SortDirection::Desc};
    if (won) query.outcome = "1-0";
    // The first deep page after a write also checks, once, that every game joins with
    // its players, event and site; that call is timed apart from the steady state.
    auto start = std::chrono::steady_clock::now();
    auto warm = db::get_games(s.state, s.path, query);
    check(warm.has_value(), warm ? "" : warm.error().display());
    bench.counters["first_call_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::size_t rows = 0;
    for (auto _ : bench) {
        auto response = db::get_games(s.state, s.path, query);
        check(response.has_value(), response ? "" : response.error().display());
        rows = response->data.size();
        benchmark::DoNotOptimize(response);
    }
    bench.counters["rows"] = double(rows);
}

void register_all() {
    for (bool indexed : {false, true})
        for (auto [sort, name] :
             {std::pair{db::GameSort::Date, "date"}, std::pair{db::GameSort::WhiteElo, "whiteElo"}})
            for (bool won : {false, true})
                for (int page : {1, won ? 10'000 : 20'000}) {
                    auto title =
                        fmt::format("get_games/{}/{}{}/page:{}", indexed ? "indexed" : "no_index",
                                    name, won ? "/white_won" : "", page);
                    benchmark::RegisterBenchmark(title.c_str(), BM_GetGames, indexed, sort, won,
                                                 page)
                        ->Unit(benchmark::kMillisecond)
                        ->Iterations(indexed ? 20 : 3);
                }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
