#include "db/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <array>
#include <chrono>
#include <future>
#include <fstream>
#include <sstream>

#include "../core/test_core.h"
#include "commands/table.h"
#include "db/mod.h"
#include "db_fixture.h"
#include "game_db_builder.h"
#include "rules/fen.h"

namespace tarvenel::db::search {
namespace {

using db::testing::GameDb;
using db::testing::GameSpec;

constexpr const char* START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* AFTER_E4_E5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";

PositionQuery query_of(const char* fen, const char* type = "exact") {
    auto query = convert_position_query({fen, type});
    EXPECT_TRUE(query) << query.error().display();
    return *query;
}

std::vector<std::uint8_t> bytes_of(const std::string& san, const char* fen = nullptr) {
    rules::Setup setup = fen ? *rules::read_fen(fen) : rules::Setup::standard();
    rules::Position pos = *encoding::start_position(setup);
    std::vector<std::uint8_t> bytes;
    std::istringstream words(san);
    for (std::string word; words >> word;) {
        auto move = rules::parse_san_move(word, pos);
        if (!move) continue;
        bytes.push_back(*encoding::encode_move(*move, pos));
        pos.play(*move);
    }
    return bytes;
}

std::string after(const std::string& san) {
    auto found = get_move_after_match(bytes_of(san + " a3"), std::nullopt, query_of(START));
    EXPECT_TRUE(found);
    rules::Position pos;
    std::istringstream words(san);
    for (std::string word; words >> word;) {
        auto move = rules::parse_san_move(word, pos);
        if (move) pos.play(*move);
    }
    return rules::write_fen(pos.to_setup());
}

TEST(PositionQueryConversion, ReadsExactAndPartialAndRejectsTheRest) {
    auto exact = query_of(START);
    EXPECT_EQ(exact.kind, PositionQuery::Kind::Exact);
    EXPECT_EQ(exact.pawn_home, 0xFFFF);
    EXPECT_EQ(exact.white_material, 39);
    auto partial = query_of("8/8/8/8/8/8/8/6K1 w - - 0 1", "partial");
    EXPECT_EQ(partial.kind, PositionQuery::Kind::Partial);
    EXPECT_EQ(partial.white_material, 0);

    struct Case {
        const char* fen;
        const char* type;
        ErrorKind kind;
        const char* text;
    } failures[] = {
        {"not a fen", "exact", ErrorKind::Fen, "invalid board part in fen"},
        {"8/8/8/8/8/8/8/8 w - - 0 1", "exact", ErrorKind::ChessPosition,
         "illegal position: empty board, missing king"},
        {START, "Exact", ErrorKind::Custom,
         "Unknown position query type \"Exact\": expected \"exact\" or \"partial\""},
        {"xyz", "partial", ErrorKind::Fen, "invalid board part in fen"},
    };
    for (const auto& c : failures) {
        auto converted = convert_position_query({c.fen, c.type});
        ASSERT_FALSE(converted) << c.fen;
        EXPECT_EQ(converted.error().kind(), c.kind) << c.fen;
        EXPECT_EQ(converted.error().display(), c.text) << c.fen;
    }
}

TEST(Replay, FindsTheMoveAfterTheFirstMatch) {
    struct Case {
        std::string moves;
        std::string query;
        const char* type;
        std::optional<std::string> answer;
    } cases[] = {
        {"e4 e5 Nf3", START, "exact", "e4"},
        {"", START, "exact", "*"},
        {"e4 e5", AFTER_E4_E5, "exact", "*"},  // the game ends in the position
        {"e4 e5 Nf3", AFTER_E4_E5, "exact", "Nf3"},
        {"e4 e5 Qh5 Nc6 Bc4 Nf6 Qxf7", after("e4 e5 Qh5 Nc6 Bc4 Nf6"), "exact", "Qxf7#"},
        // Castling rights, en passant square and counters are not compared; the turn is.
        {"e4 e5 Nf3", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w - e6 7 9", "exact", "Nf3"},
        {"e4 e5 Nf3", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2", "exact",
         std::nullopt},
        // A position reached twice counts with the move after its first visit.
        {"Nf3 Nf6 Ng1 Ng8 e4 Nf6 Nf3", START, "exact", "Nf3"},
        {"Nf3 Nf6 Ng1 Ng8 e4", after("Nf3 Nf6 Ng1 Ng8"), "exact", "Nf3"},
        {"e4 e5 Nf3", "8/8/8/8/4P3/8/8/8 w - - 0 1", "partial", "e5"},
        {"d4 d5", "8/8/8/8/4P3/8/8/8 w - - 0 1", "partial", std::nullopt},
        {"e4", "8/8/8/8/8/8/8/8 w - - 0 1", "partial", "e4"},
        {"d4 e5 e4", "8/8/8/4p3/8/8/4P3/8 w - - 0 1", "partial", "e4"},
    };
    for (const auto& c : cases) {
        auto answer = get_move_after_match(bytes_of(c.moves), std::nullopt,
                                           query_of(c.query.c_str(), c.type));
        ASSERT_TRUE(answer) << c.moves;
        EXPECT_EQ(*answer, c.answer) << c.moves << " / " << c.query;
    }
}

TEST(Replay, DoesNotStopBeforeAPromotionRaisesTheMaterial) {
    // White has one pawn (1 point) until it promotes; the query has a queen (9 points).
    const char* start = "4k3/8/P7/8/8/8/8/4K3 w - - 0 1";
    auto query = query_of("Q7/3k4/8/8/8/8/8/4K3 b - - 0 2");
    auto answer =
        get_move_after_match(bytes_of("a7 Kd7 a8=Q Kc7", start), std::string(start), query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "Kc7");
}

TEST(Replay, DamagedMovesAndBadStartPositionsAreErrors) {
    auto damaged = get_move_after_match(std::vector<std::uint8_t>{12, 250, 3}, std::nullopt,
                                        query_of(AFTER_E4_E5));
    EXPECT_FALSE(damaged);
    EXPECT_FALSE(get_move_after_match({}, std::string("junk"), query_of(START)));
    EXPECT_FALSE(
        get_move_after_match({}, std::string("8/8/8/8/8/8/8/8 w - - 0 1"), query_of(START)));
}

class PositionSearch : public ::testing::Test {
protected:
    using Answer = Result<std::pair<std::vector<PositionStats>, std::vector<NormalizedGame>>>;

    Answer search(const std::string& path, GameQueryJs query, const std::string& tab = "tab1") {
        return core.runtime.block_on(
            search_position(path, std::move(query), tab, core.app, core.state.databases));
    }
    static GameQueryJs exact(const std::string& fen) {
        GameQueryJs query;
        query.position = PositionQueryJs{fen, "exact"};
        return query;
    }
    static std::map<std::string, std::array<int, 3>> table(
        const std::vector<PositionStats>& stats) {
        std::map<std::string, std::array<int, 3>> out;
        for (const auto& s : stats) out[s.move] = {s.white, s.draw, s.black};
        return out;
    }
    Result<bool> exists(const std::string& path, const std::string& fen) {
        return core.runtime.block_on(is_position_in_db(core.app, core.state.databases, path, fen));
    }

    db::testing::TempFolder dir;
    tarvenel::testing::TestCore core;
};

TEST_F(PositionSearch, CountsTheMovesPlayedWithTheirResultsAndFilters) {
    const std::string path = dir.file("games.db3");
    GameDb db(path);
    {
        db.add({"e4 e5", "1-0", "2020.01.01", "Ann", "Bob"});
        db.add({"e4 c5", "0-1", "2019.12.31", "Ann", "Cid"});
        db.add({"e4", "1/2-1/2", std::nullopt, "Bob", "Ann"});
        db.add({"d4 d5", "*", "2021.05.05", "Cid", "Bob"});
        db.add({"", "1-0"});
        db.add({"Nf3", std::nullopt});
        db.add({"e4 e5", "1-0", "2020.02.02", "X", "Y", "8/8/8/8/8/8/8/4K2k w - - 0 1"});
    }
    auto all = search(path, exact(START));
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_EQ(table(all->first),
              (std::map<std::string, std::array<int, 3>>{
                  {"e4", {1, 1, 1}}, {"d4", {0, 0, 0}}, {"*", {1, 0, 0}}, {"Nf3", {0, 0, 0}}}));
    EXPECT_EQ(all->second.size(), 6u);

    struct Case {
        const char* name;
        GameQueryJs query;
        std::map<std::string, std::array<int, 3>> expected;
    };
    std::vector<Case> cases;
    {
        auto q = exact(START);
        q.wanted_result = "draw";  // other results are left; games without one are counted
        cases.push_back({"draw", q, {{"e4", {0, 1, 0}}, {"Nf3", {0, 0, 0}}}});
        q.wanted_result = "any";
        cases.push_back({"any", q, table(all->first)});
    }
    {
        auto q = exact(START);
        q.start_date = "2020.01.01";  // games without a date pass
        cases.push_back(
            {"from 2020",
             q,
             {{"e4", {1, 1, 0}}, {"d4", {0, 0, 0}}, {"*", {1, 0, 0}}, {"Nf3", {0, 0, 0}}}});
        q.end_date = "2020.12.31";
        cases.push_back({"in 2020", q, {{"e4", {1, 1, 0}}, {"*", {1, 0, 0}}, {"Nf3", {0, 0, 0}}}});
    }
    {
        auto q = exact(START);
        q.player1 = db.id_of("Players", "Ann");
        q.player2 = db.id_of("Players", "Cid");
        cases.push_back({"Ann against Cid", q, {{"e4", {0, 0, 1}}}});
    }
    cases.push_back({"no position", GameQueryJs{}, {}});
    for (const auto& c : cases) {
        auto found = search(path, c.query);
        ASSERT_TRUE(found) << c.name << ": " << found.error().display();
        EXPECT_EQ(table(found->first), c.expected) << c.name;
    }
}

TEST_F(PositionSearch, KeepsTenGamesSkipsDamagedOnesAndStopsOnBadQueries) {
    const std::string path = dir.file("many.db3");
    {
        GameDb db(path);
        for (int i = 0; i < 12; ++i) db.add({"e4 e5 Nf3 Nc6"});
        db.add(
            {"", "1-0", {}, "W", "B", {}, {}, {}, "Here", {}, std::vector<std::uint8_t>{12, 250}});
    }
    auto found = search(path, exact(AFTER_E4_E5));
    ASSERT_TRUE(found);
    EXPECT_EQ(table(found->first),
              (std::map<std::string, std::array<int, 3>>{{"Nf3", {12, 0, 0}}}));
    ASSERT_EQ(found->second.size(), 10u);
    EXPECT_EQ(found->second[0].moves, "e4 e5 Nf3 Nc6");
    EXPECT_EQ(found->second[0].white, "White");

    GameQueryJs bad;
    bad.position = PositionQueryJs{"rnbqkbnr/pppppppp/8 w", "exact"};
    auto failed = search(path, bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Fen);
    bad.position = PositionQueryJs{START, "fuzzy"};
    EXPECT_EQ(search(path, bad).error().kind(), ErrorKind::Custom);
}

TEST_F(PositionSearch, ProgressEveryTenThousandGames) {
    const std::string path = dir.file("big.db3");
    {
        GameDb db(path);
        ASSERT_TRUE(db.connection().execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
            "INSERT INTO Games (EventID, SiteID, WhiteID, BlackID, WhiteMaterial, BlackMaterial, "
            "Result, PlyCount, Moves, PawnHome) SELECT 0, 0, 0, 0, 39, 39, '1-0', 0, x'', 65535 "
            "FROM n"));
    }
    auto found = search(path, exact(START), "board-7");
    ASSERT_TRUE(found);
    EXPECT_EQ(table(found->first),
              (std::map<std::string, std::array<int, 3>>{{"*", {25'000, 0, 0}}}));
    std::vector<double> progress;
    for (const auto& [name, payload] : core.sink.events()) {
        if (name != "search_progress") continue;
        auto json = wire::Json::parse(payload);
        EXPECT_EQ(
            json.dump(),
            wire::Json({{"progress", json["progress"]}, {"id", "board-7"}, {"finished", false}})
                .dump());
        progress.push_back(json["progress"].get<double>());
    }
    std::sort(progress.begin(), progress.end());
    ASSERT_EQ(progress.size(), 2u);  // after the 9,999th and the 19,999th game
    EXPECT_NEAR(progress[0], 39.996, 1e-9);
    EXPECT_NEAR(progress[1], 79.996, 1e-9);
}

TEST_F(PositionSearch, CacheAndListFollowTheirDatabase) {
    const std::string a = dir.file("a.db3"), b = dir.file("b.db3");
    {
        GameDb db(a);
        db.add({"e4"});
    }
    {
        GameDb db(b);
        db.add({"d4"});
        db.add({"c4"});
    }
    auto moves = [&](const std::string& path) {
        auto found = search(path, exact(START));
        EXPECT_TRUE(found) << found.error().display();
        return found ? table(found->first) : decltype(table({})){};
    };
    EXPECT_EQ(moves(a).size(), 1u);
    EXPECT_EQ(moves(b).size(), 2u);  // another database reloads the list
    EXPECT_EQ(core.state.databases.search.games.size(), 2u);

    // A write through the database layer makes the answers and the list stale.
    {
        GameDb db(a, GameDb::Open::existing);
        db.add({"g3"});
    }
    EXPECT_EQ(moves(a).size(), 1u);  // cached: nothing told the cache of that write
    bump_write_generation(core.state.databases, a);
    EXPECT_EQ(moves(a).size(), 2u);

    // clear_games empties the list at once when no scan holds it.
    clear_games(core.state.databases);
    EXPECT_TRUE(core.state.databases.search.games.empty());
    {
        auto held = core.state.databases.search.games_mutex.try_lock();  // as a running scan would
        ASSERT_TRUE(held);
        clear_games(core.state.databases);  // returns at once
        EXPECT_TRUE(core.state.databases.search.games_stale);
    }
    auto q = exact(START);
    q.wanted_result = "whitewon";  // not cached yet
    auto found = search(b, q);
    ASSERT_TRUE(found);
    EXPECT_EQ(table(found->first).size(), 2u);
    EXPECT_FALSE(core.state.databases.search.games_stale);
}

/// The move after the first match, by replaying the whole game and testing every position:
/// no early stop, no quick rejection.
std::optional<std::string> naive_move_after_match(const std::string& san,
                                                  const PositionQuery& query) {
    rules::Position pos;
    std::istringstream words(san);
    for (std::string word; words >> word;) {
        auto move = rules::parse_san_move(word, pos);
        if (!move) continue;
        if (query.matches(pos)) return rules::write_san(pos, *move);
        pos.play(*move);
    }
    if (query.matches(pos)) return "*";
    return std::nullopt;
}

TEST_F(PositionSearch, WhatEarlierScansLearntNeverChangesAnAnswer) {
    // Positions of real games at several depths, searched one after the other over the same
    // list, each answer checked against a replay of every game on its own.
    std::vector<std::string> games;
    {
        std::ifstream in(std::string(TARVENEL_SOURCE_DIR) +
                         "/tests/fixtures/rules/selfplay-300.san");
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') games.push_back(line);
    }
    ASSERT_EQ(games.size(), 300u);
    const std::string path = dir.file("selfplay.db3");
    {
        GameDb db(path);
        ASSERT_TRUE(db.connection().execute("BEGIN"));
        for (const auto& moves : games) db.add({moves});
        ASSERT_TRUE(db.connection().execute("COMMIT"));
    }
    std::vector<std::string> fens;
    for (std::size_t g = 0; g < games.size(); g += 15) {
        std::istringstream words(games[g]);
        std::string prefix;
        int ply = 0;
        for (std::string word; words >> word && ply < 24; ++ply) {
            prefix += (prefix.empty() ? "" : " ") + word;
            if (ply == 3 || ply == 8 || ply == 15 || ply == 23) fens.push_back(after(prefix));
        }
    }
    // The same positions as patterns: their pawns alone, and their pieces but the pawns.
    std::vector<std::pair<std::string, std::string>> queries;
    for (const auto& fen : fens) {
        queries.emplace_back(fen, "exact");
        auto setup = *rules::read_fen(fen);
        rules::Setup pawns = rules::Setup::empty(), pieces = setup;
        for (int sq = 0; sq < 64; ++sq) {
            const auto square = rules::Square(sq);
            if (setup.board.kind_at(square) == rules::PAWN) {
                pawns.board.put(square, setup.board.piece_at(square));
                pieces.board.remove(square);
            }
        }
        queries.emplace_back(rules::write_fen(pawns), "partial");
        queries.emplace_back(rules::write_fen(pieces), "partial");
    }
    for (const auto& [fen, type] : queries) {
        std::map<std::string, std::array<int, 3>> expected;
        const auto query = query_of(fen.c_str(), type.c_str());
        for (const auto& moves : games)
            if (auto move = naive_move_after_match(moves, query))
                ++expected[*move][0];  // every game of the fixture is stored as won by White
        GameQueryJs q;
        q.position = PositionQueryJs{fen, type};
        auto found = search(path, q);
        ASSERT_TRUE(found);
        EXPECT_EQ(table(found->first), expected) << type << " " << fen;
    }
}

TEST_F(PositionSearch, ResultCacheKeepsTheMostRecentlyUsed) {
    ResultCache cache(2);
    DatabaseIdentity one{1, 2, 3};
    auto key = [](int page) {
        GameQueryJs query;
        query.options = QueryOptions<GameSort>{};
        query.options->page = page;
        return SearchCacheKey{query, "x.db3"};
    };
    auto value = std::make_shared<CachedSearch>(CachedSearch{one, {}, {}});
    cache.store(key(1), value);
    cache.store(key(2), value);
    EXPECT_TRUE(cache.find(key(1), one));
    cache.store(key(3), value);  // drops page 2, the least recently used
    EXPECT_TRUE(cache.find(key(1), one));
    EXPECT_FALSE(cache.find(key(2), one));
    EXPECT_FALSE(cache.find(key(3), DatabaseIdentity{1, 2, 4}));  // another version
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(PositionSearch, ANewerSearchStopsAnOlderOne) {
    const std::string path = dir.file("stop.db3");
    {
        GameDb db(path);
        db.add({"e4"});
    }
    // The newer search holds the other permit: no permit is free while this one scans.
    auto newer = core.state.databases.search.permits.try_acquire();
    ASSERT_TRUE(newer);
    auto stopped = search(path, exact(START));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "Search stopped");
    auto drained = exists(path, START);
    ASSERT_FALSE(drained);
    EXPECT_EQ(drained.error().kind(), ErrorKind::SearchStopped);  // unknown, not "no"
    newer->release();
    EXPECT_EQ(core.state.databases.search.permits.available(), 2u);
    EXPECT_TRUE(search(path, exact(START)));
}

TEST_F(PositionSearch, ExistenceTest) {
    const std::string path = dir.file("exists.db3");
    {
        GameDb db(path);
        db.add({"e4 e5 Nf3"});
        db.add({"", "1-0", {}, "W", "B", {}, {}, {}, "Here", {}, std::vector<std::uint8_t>{200}});
    }
    EXPECT_EQ(*exists(path, AFTER_E4_E5), true);
    EXPECT_EQ(*exists(path, after("e4 e5 Nf3")), true);  // the last position counts
    EXPECT_EQ(*exists(path, after("d4")), false);
    SearchCacheKey key{exact(after("d4")), path};
    EXPECT_TRUE(core.state.databases.search.results.find(
        key, core.state.databases.search.games.source.value()));
    EXPECT_EQ(exists(path, "junk").error().kind(), ErrorKind::Fen);
    EXPECT_EQ(exists(dir.file("missing.db3"), START).error().kind(), ErrorKind::DatabaseConnection);
}

TEST_F(PositionSearch, CommandsThroughTheDispatcher) {
    const std::string path = dir.file("wire.db3");
    {
        GameDb db(path);
        db.add({"e4", "1-0"});
    }
    commands::Dispatcher dispatcher(commands::command_table());
    auto answer = core.call(dispatcher, "search_position",
                            R"({"file":")" + path + R"(","query":{"position":{"fen":")" + START +
                                R"(","type_":"exact"}},"tabId":"t"})");
    ASSERT_TRUE(answer && answer->ok) << answer->json;
    EXPECT_TRUE(
        answer->json.starts_with(R"([[{"move":"e4","white":1,"draw":0,"black":0}],[{"id":1,)"))
        << answer->json;
    EXPECT_EQ(core.call(dispatcher, "clear_games", "{}")->json, "null");
}

TEST_F(PositionSearch, ABurstOfSearchesAndGameListsIsAnsweredInFull) {
    // Searches of several tabs and pages of the game list, all sent before any answer: more
    // searches wait for the permits than the pool has connections, and the runtime has only
    // two workers.
    const std::string path = dir.file("burst.db3");
    {
        GameDb db(path);
        for (int i = 0; i < 200; ++i)
            db.add({i % 2 ? "e4 e5 Nf3" : "e4 c5 Nf3 d6", i % 3 ? "1-0" : "0-1"});
    }
    commands::Dispatcher dispatcher(commands::command_table());
    constexpr int kEach = 25;
    std::vector<std::future<commands::Answer>> searches, lists;
    auto send = [&](std::string_view name, const std::string& args) {
        auto promise = std::make_shared<std::promise<commands::Answer>>();
        auto future = promise->get_future();
        EXPECT_TRUE(dispatcher.dispatch(
            core.app, name, {wire::parse_call_text(args), std::nullopt},
            [promise](commands::Answer a) { promise->set_value(std::move(a)); }));
        return future;
    };
    const std::string after_e4 = after("e4");
    for (int i = 0; i < kEach; ++i) {
        searches.push_back(
            send("search_position", R"({"file":")" + path + R"(","query":{"position":{"fen":")" +
                                        after_e4 + R"(","type_":"exact"}},"tabId":"t)" +
                                        std::to_string(i) + R"("})"));
        lists.push_back(
            send("get_games",
                 R"({"file":")" + path + R"(","query":{"options":{"skipCount":false,"page":)" +
                     std::to_string(i + 1) + R"(,"pageSize":10,"sort":"id","direction":"asc"}}})"));
    }
    // Only a guard against a hang: the answers come in well under a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (int i = 0; i < kEach; ++i) {
        ASSERT_EQ(lists[i].wait_until(deadline), std::future_status::ready) << "page " << i + 1;
        auto page = lists[i].get();
        ASSERT_TRUE(page.ok) << page.json;
        EXPECT_EQ(nlohmann::json::parse(page.json)["data"].size(), i < 20 ? 10u : 0u);
    }
    std::vector<std::string> found;
    for (auto& search : searches) {
        ASSERT_EQ(search.wait_until(deadline), std::future_status::ready);
        auto answer = search.get();
        // A newer search stops an older one; every other answer is the full statistics.
        if (answer.ok) found.push_back(answer.json);
        else EXPECT_EQ(answer.json, "\"Search stopped\"");
    }
    ASSERT_FALSE(found.empty());
    EXPECT_NE(found[0].find(R"({"move":"c5","white":66,"draw":0,"black":34})"), std::string::npos)
        << found[0];
    EXPECT_NE(found[0].find(R"({"move":"e5","white":67,"draw":0,"black":33})"), std::string::npos)
        << found[0];
    for (const auto& other : found) EXPECT_EQ(other, found[0]);
}

}  // namespace
}  // namespace tarvenel::db::search
