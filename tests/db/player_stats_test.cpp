/*
 * Checks how the stored games of one player become statistics grouped by site. Most tests build
 * rows from SAN text, pass them to collect_player_stats through the fixture and compare the
 * groups, or the progress events that the test core's sink has gathered meanwhile. The opening
 * names are also checked directly with opening_of_game, which then serves as the reference for
 * rows that are collected together. The last test takes the whole way, from a database file
 * through get_players_game_info to the JSON text.
 */
#include "db/player_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "../core/test_core.h"
#include "commands/table.h"
#include "core/core.h"
#include "db_fixture.h"
#include "game_db_builder.h"
#include "rules/position.h"
#include "rules/san.h"

namespace tarvenel::db {
namespace {

// Encodes each move against the position before it, then plays it.
std::vector<std::uint8_t> bytes_of(const std::string& san) {
    rules::Position pos;
    std::vector<std::uint8_t> bytes;
    std::istringstream words(san);
    for (std::string word; words >> word;) {
        auto move = rules::parse_san_move(word, pos);
        // A word that is no legal move is passed over without a failure, so a typing error in a
        // test line quietly gives a shorter game.
        if (!move) continue;
        bytes.push_back(*encoding::encode_move(*move, pos));
        pos.play(*move);
    }
    return bytes;
}

constexpr std::int32_t ME = 7;

// The player has White and 1500, the opponent has id 9 and 1600; tests change single fields from
// there.
PlayerGameRow row(const std::string& result = "1-0", const std::string& moves = "e4 c5") {
    return {ME, 9, result, "2024.01.02", bytes_of(moves), 1500, 1600, "60+0", "Club", "Me"};
}

class PlayerStats : public ::testing::Test {
protected:
    std::vector<SiteStatsData> collect(const std::vector<PlayerGameRow>& rows) {
        return collect_player_stats(rows, ME, core.app);
    }
    // Gives the progress values in ascending order, so the tests do not depend on the order in
    // which the events were sent. The id in each event is the player's id as text, here "7".
    std::vector<double> progress() {
        std::vector<double> out;
        for (const auto& [name, payload] : core.sink.events()) {
            EXPECT_EQ(name, "database-progress");
            auto json = wire::Json::parse(payload);
            EXPECT_EQ(json["id"], "7");
            out.push_back(json["progress"].get<double>());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    tarvenel::testing::TestCore core;
    void SetUp() override { commands::register_events(core.event_types, types); }
    wire::TypeCollection types;
};

TEST_F(PlayerStats, SeesEachGameFromThePlayersSide) {
    auto as_black = row("1-0");
    // Swapping the ids alone leaves the ratings with their colours: the player now has Black and
    // 1600, and "1-0" turns into a loss.
    std::swap(as_black.white_id, as_black.black_id);
    auto both = row("0-1");
    // With the player on both sides, the game counts once and from White's side, so "0-1" is a
    // loss at 1500.
    both.black_id = ME;
    auto no_clock = row("1/2-1/2");
    no_clock.time_control.reset();
    auto groups = collect({row("1-0"), as_black, both, no_clock});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].site, "Club");
    EXPECT_EQ(groups[0].player, "Me");
    const std::vector<StatsData> expected = {
        {"2024.01.02", true, 1500, GameOutcome::Won, "60+0", "Sicilian Defense"},
        {"2024.01.02", false, 1600, GameOutcome::Lost, "60+0", "Sicilian Defense"},
        {"2024.01.02", true, 1500, GameOutcome::Lost, "60+0", "Sicilian Defense"},
        {"2024.01.02", true, 1500, GameOutcome::Drawn, "", "Sicilian Defense"},
    };
    EXPECT_EQ(groups[0].data, expected);
}

TEST_F(PlayerStats, SkipsGamesThatDoNotQualifyOrDoNotReplay) {
    // Eight good rows, each then damaged in one respect, so each condition has to reject its row
    // without help from another.
    std::vector<PlayerGameRow> skipped(8, row());
    skipped[0].result = "*";
    skipped[1].result.reset();
    skipped[2].date.reset();
    skipped[3].site.reset();
    skipped[4].white_elo.reset();
    skipped[5].white_id = 3;       // the player is on neither side
    skipped[6].moves = {12, 250};  // damaged
    skipped[7].player.reset();
    // No group is made for a site whose games were all skipped.
    EXPECT_TRUE(collect(skipped).empty());
    EXPECT_TRUE(progress().empty());
}

TEST_F(PlayerStats, OpeningIsTheDeepestNamedPosition) {
    // The moves h4 and h5 lead to no named position, so the name found before them stays.
    EXPECT_EQ(*opening_of_game(bytes_of("e4 c5 Nf3 d6 h4 h5")),
              "Sicilian Defense: Modern Variations");
    EXPECT_EQ(*opening_of_game(bytes_of("e4 c5 Nf3")), "Sicilian Defense");
    // A game without moves has an opening, the empty text; only bytes that cannot be replayed give
    // no value.
    EXPECT_EQ(*opening_of_game({}), "");
    EXPECT_FALSE(opening_of_game({200}));
    // Positions beyond ply 55 are not looked up: repeating knight moves keep the position of
    // ply 1 reachable only with other move counters, so the name found is the one of ply 1.
    std::string shuffle = "Nf3";
    // The line has 1 + 14 * 4 = 57 plies, so the e6, e4 and c5 added below are plies 58 to 60,
    // past the last one that is looked up.
    for (int i = 0; i < 14; ++i) shuffle += " Nf6 Ng1 Ng8 Nf3";
    EXPECT_EQ(*opening_of_game(bytes_of(shuffle + " e6 e4 c5")), "Zukertort Opening");
}

// Games are replayed in the order of their moves, sharing the plies they open with: in any
// row order, each keeps the opening it has alone, and a damaged game spoils no other.
TEST_F(PlayerStats, GamesThatOpenAlikeKeepTheirOwnOpenings) {
    const std::vector<std::string> lines = {
        "e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6",
        "e4 c5 Nf3 d6",
        "e4 c5 Nf3",
        "e4 c5 Nf3 Nc6",
        "e4 c5",
        "e4",
        "",
        "e4 e5 Nf3 Nc6 Bb5 a6",
        "e4 e5 Nf3 Nc6 Bc4",
        "d4 d5 c4 e6",
        "d4 d5 c4 e6 Nc3 Nf6 Bg5 Be7",
        "Nf3 Nf6 Ng1 Ng8 Nf3 Nf6 Ng1 Ng8 Nf3 Nf6 Ng1 Ng8 e4 c5",
    };
    std::vector<PlayerGameRow> rows;
    rows.reserve(lines.size() + 3);
    for (const auto& line : lines) rows.push_back(row("1-0", line));
    // The damaged games begin like good ones, or with nothing, and break off at their end, so the
    // shared plies are in use when the replay fails.
    for (const char* damaged : {"e4 c5 Nf3", "e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6", ""}) {
        rows.push_back(row("1-0", damaged));
        rows.back().moves.push_back(250);
        rows.back().moves.push_back(0);
    }
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(rows.begin(), rows.end(), random);
        // The expectation is rebuilt after each shuffle because the results must follow the order
        // of the rows; damaged games give no opening and drop out.
        std::vector<std::string> expected;
        for (const auto& r : rows)
            if (auto opening = opening_of_game(r.moves)) expected.push_back(*opening);
        auto groups = collect(rows);
        ASSERT_EQ(groups.size(), 1u);
        std::vector<std::string> openings;
        for (const auto& game : groups[0].data) openings.push_back(game.opening);
        EXPECT_EQ(openings, expected) << round;
    }
    // The rounds above compare two ways of finding a name, which could be wrong together; this
    // pins one of them to a fixed text.
    EXPECT_EQ(*opening_of_game(bytes_of(lines[0])), "Sicilian Defense: Najdorf Variation");
}

TEST_F(PlayerStats, GroupsLichessGamesUnderOneSite) {
    auto a = row(), b = row(), c = row(), d = row();
    a.site = "https://lichess.org/abcd1234";
    b.site = "https://lichess.org/zzzz";
    c.site = "https://lichess.org";  // no trailing slash: kept as it is
    d.site = "http://lichess.org/abcd";
    auto groups = collect({a, b, c, d});
    std::vector<std::pair<std::string, std::size_t>> sites;
    sites.reserve(groups.size());
    for (const auto& g : groups) sites.emplace_back(g.site, g.data.size());
    std::sort(sites.begin(), sites.end());
    EXPECT_EQ(sites,
              (std::vector<std::pair<std::string, std::size_t>>{
                  {"Lichess", 2}, {"http://lichess.org/abcd", 1}, {"https://lichess.org", 1}}));
}

TEST_F(PlayerStats, ProgressEveryThousandGamesAndTheLast) {
    std::vector<PlayerGameRow> rows(2000, row("1-0", "e4"));
    collect(rows);
    auto all = progress();
    ASSERT_EQ(all.size(), 3u);
    // The value is the index of the game over the total: games 0, 1000 and 1999 of 2000 give 0, 50
    // and 99.95, so 100 is not reached here.
    EXPECT_DOUBLE_EQ(all[0], 0);
    EXPECT_DOUBLE_EQ(all[1], 50);
    EXPECT_DOUBLE_EQ(all[2], 99.95);
}

TEST_F(PlayerStats, CommandReadsThePlayersGamesFromTheStandardStart) {
    db::testing::TempFolder dir;
    const std::string path = dir.file("players.db3");
    db::testing::GameDb db(path);
    // Of these four games two must come back. The third starts from a position of its own, and the
    // fourth is between other players.
    db.add({"e4 c5", "1-0", "2024.03.04", "Me", "You", {}, 1500, 1600, "Club", "300+2"});
    db.add({"d4", "0-1", "2024.03.05", "You", "Me", {}, 1700, 1550, "https://lichess.org/x"});
    db.add({"e4", "1-0", "2024.03.06", "Me", "You", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"});
    db.add({"e4", "1-0", "2024.03.06", "Them", "You"});
    const std::int32_t me = db.id_of("Players", "Me");
    auto info =
        core.runtime.block_on(get_players_game_info(path, me, core.app, core.state.databases));
    ASSERT_TRUE(info) << info.error().display();
    auto json = wire::Json::parse(wire::write(*info));
    std::sort(json["site_stats_data"].begin(), json["site_stats_data"].end(),
              [](const auto& x, const auto& y) { return x["site"] < y["site"]; });
    EXPECT_EQ(
        json.dump(),
        R"({"site_stats_data":[)"
        R"({"site":"Club","player":"Me","data":[{"date":"2024.03.04","is_player_white":true,"player_elo":1500,"result":"Won","time_control":"300+2","opening":"Sicilian Defense"}]},)"
        R"({"site":"Lichess","player":"Me","data":[{"date":"2024.03.05","is_player_white":false,"player_elo":1550,"result":"Won","time_control":"","opening":"Queen's Pawn Game"}]}]})");

    // An id without games is an empty answer, not an error; a missing file is an error.
    auto nobody =
        core.runtime.block_on(get_players_game_info(path, 999, core.app, core.state.databases));
    ASSERT_TRUE(nobody);
    EXPECT_TRUE(nobody->site_stats_data.empty());
    auto missing = core.runtime.block_on(
        get_players_game_info(dir.file("missing.db3"), me, core.app, core.state.databases));
    EXPECT_EQ(missing.error().kind(), ErrorKind::DatabaseConnection);
}

}  // namespace
}  // namespace tarvenel::db
