/*
 * Checks the built-in opening table, the exact lookups by FEN and by name, and the ranked name
 * search with the measures it is tested beside. The table's order matters beyond its own test,
 * because the search breaks ties by it. Lookups return either a value or an error, and answer()
 * turns both into text so that one comparison covers them.
 */
#include "opening/opening.h"

#include <gtest/gtest.h>

#include <map>

#include "rules/fen.h"
#include "rules/position.h"

namespace tarvenel::opening {
namespace {

std::string answer(const Result<std::string>& result) {
    return result ? *result : "error: " + result.error().display();
}

TEST(OpeningTable, HoldsTheExtrasTheFiveEcoTablesAndChess960InOrder) {
    const auto& table = openings();
    // The parts add up: 2 extras, 704 + 724 + 1163 + 506 + 290 = 3387 rows with moves, and 960
    // Chess960 rows make 4349. The Chess960 rows therefore begin at index 2 + 3387 = 3389.
    ASSERT_EQ(table.size(), 4349u);
    EXPECT_EQ(table[0].name, "Starting Position");
    EXPECT_EQ(table[0].setup, rules::Setup::standard());
    EXPECT_EQ(table[1].name, "Empty Board");
    EXPECT_FALSE(table[1].pgn);
    std::map<char, int> rows;
    // "FRC" also has three characters, so the test for moves is what must keep those rows out.
    // Otherwise the map would hold an 'F' as well.
    for (const auto& entry : table)
        if (entry.eco.size() == 3 && entry.pgn) ++rows[entry.eco[0]];
    EXPECT_EQ(rows,
              (std::map<char, int>{{'A', 704}, {'B', 724}, {'C', 1163}, {'D', 506}, {'E', 290}}));
    EXPECT_EQ(table[2].eco, "A00");
    EXPECT_EQ(table[2].name, "Amar Gambit");
    EXPECT_EQ(table[3389].name, "Fischer Random 0");
    EXPECT_EQ(table[3389].eco, "FRC");
    EXPECT_EQ(table.back().name, "Fischer Random 959");
}

TEST(OpeningTable, Chess960RowsFollowTheNumberingRule) {
    EXPECT_EQ(chess960_fen(0), "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1");
    EXPECT_EQ(chess960_fen(518), rules::STANDARD_FEN);
    EXPECT_EQ(chess960_fen(959), "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w KQkq - 0 1");
    // As a table with a header line and no line feed after the last row, the 960 rows are
    // the 72,858 bytes of the published list, and every one is a legal Chess960 start.
    std::string text = "name\tfen";
    for (int n = 0; n < 960; ++n) {
        text += "\nFischer Random " + std::to_string(n) + "\t" + chess960_fen(n);
        auto setup = rules::read_fen(chess960_fen(n));
        ASSERT_TRUE(setup);
        EXPECT_TRUE(rules::Position::from_setup(*setup, rules::CastlingMode::Chess960)) << n;
    }
    // A row takes 16 characters for the line feed and "Fischer Random ", 1 for the tab and 56 for
    // the FEN, so 960 rows take 70,080. Their numbers add 10 + 180 + 2580 = 2770 digits and the
    // header 8 characters, which gives 72,858.
    EXPECT_EQ(text.size(), 72858u);
}

TEST(OpeningLookup, ByFen) {
    // The whole FEN has to match, counters included: the King's Pawn board with a half-move clock
    // of 3 is not found. Text that is no FEN gives the parser's error, not "No opening found".
    struct Case {
        const char* fen;
        const char* expected;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "Starting Position"},
        {"8/8/8/8/8/8/8/8 w - - 0 1", "Empty Board"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "King's Pawn"},
        // No black pawn can take on e3, so the entry holds no en passant square.
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "error: No opening found"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 3 1", "error: No opening found"},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2", "King's Knight Opening"},
        {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1", "Fischer Random 0"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
         "error: invalid turn part in fen"},
        {"not a fen", "error: invalid board part in fen"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(get_opening_from_fen(c.fen)), c.expected) << c.fen;
}

TEST(OpeningLookup, ByExactName) {
    EXPECT_EQ(answer(get_opening_from_name("Sicilian Defense")), "1. e4 c5");
    EXPECT_EQ(answer(get_opening_from_name("Grünfeld Defense")), "1. d4 Nf6 2. c4 g6 3. Nc3 d5");
    // Case and blanks count here, unlike in the search. The last three names are in the table and
    // still give no result by name.
    for (const char* name : {"sicilian defense", " Sicilian Defense", "", "Starting Position",
                             "Empty Board", "Fischer Random 7"})
        EXPECT_EQ(answer(get_opening_from_name(name)), "error: No opening found") << name;
}

TEST(OpeningSearch, SorensenDiceCountsCodePoints) {
    // The pairs are üb, be, er and ub, be, er, of which two are shared: 2 * 2 / 6. Counting UTF-8
    // bytes would split the ü and change the total.
    EXPECT_DOUBLE_EQ(sorensen_dice(U"über", U"uber"), 2.0 * 2 / (3 + 3));
    EXPECT_DOUBLE_EQ(sorensen_dice(U"a b", U"ab"), 1.0);  // white space removed first
    // A single code point has no neighbour to form a pair with, so nothing can be shared.
    EXPECT_DOUBLE_EQ(sorensen_dice(U"ü", U"üb"), 0.0);
    // "aaaa" holds the pair "aa" three times and "aa" holds it once. A pair is matched only as
    // often as both have it, so one match counts.
    EXPECT_DOUBLE_EQ(sorensen_dice(U"aaaa", U"aa"), 2.0 * 1 / (3 + 1));
}

TEST(OpeningSearch, JaroWinkler) {
    EXPECT_DOUBLE_EQ(jaro_winkler(U"", U""), 1.0);
    EXPECT_DOUBLE_EQ(jaro_winkler(U"a", U""), 0.0);
    EXPECT_NEAR(jaro_winkler(U"martha", U"marhta"), 0.9611, 1e-4);
    EXPECT_NEAR(jaro_winkler(U"dixon", U"dicksonx"), 0.8133, 1e-4);
    // Seven of eight code points match in order, which gives 2.75 / 3, about 0.9167. The shared
    // beginning "gr" adds 2 * 0.1 of what is missing to 1, for about 0.9333.
    EXPECT_NEAR(jaro_winkler(U"grünfeld", U"grunfeld"),
                (7.0 / 8 + 7.0 / 8 + 1) / 3 + 0.2 * (1 - (7.0 / 8 + 7.0 / 8 + 1) / 3), 1e-12);
}

TEST(OpeningSearch, LowerCasesWithTheFullMapping) {
    EXPECT_EQ(lower_code_points("GRÜNFELD"), U"grünfeld");
    EXPECT_EQ(lower_code_points("İ"), U"i\u0307");  // one code point becomes two
}

std::vector<std::string> names(const std::vector<OutOpening>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.name);
    return out;
}

TEST(OpeningSearch, RanksByScoreThenTableOrderAndKeepsFifteen) {
    auto hits = search_opening_name("fischer random 518");
    // The expected list has fifteen names, so one comparison checks both the order and the cut.
    EXPECT_EQ(names(hits), (std::vector<std::string>{
                               "Fischer Random 518", "Fischer Random 18", "Fischer Random 51",
                               "Fischer Random 58", "Fischer Random 158", "Fischer Random 185",
                               "Fischer Random 581", "Fischer Random 815", "Fischer Random 851",
                               "Fischer Random 1", "Fischer Random 5", "Fischer Random 8",
                               "Fischer Random 108", "Fischer Random 118", "Fischer Random 128"}));
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].fen, rules::STANDARD_FEN);
    EXPECT_EQ(search_opening_name("queen's gambit").size(), 15u);
}

TEST(OpeningSearch, IgnoresCaseAndFindsAccentedNames) {
    auto lower = search_opening_name("sicilian defense");
    EXPECT_EQ(lower, search_opening_name("SICILIAN DEFENSE"));
    EXPECT_EQ(lower, search_opening_name("SiCiLiAn DeFeNsE"));
    // Every row of the name scores 1 and comes first, in table order, each with its own FEN.
    ASSERT_GE(lower.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lower[i].name, "Sicilian Defense");
    EXPECT_EQ(lower[0].fen, "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");

    auto accented = search_opening_name("GRÜNFELD DEFENSE");
    ASSERT_FALSE(accented.empty());
    EXPECT_EQ(accented[0].name, "Grünfeld Defense");
    EXPECT_EQ(accented[0].fen, "rnbqkb1r/ppp1pp1p/5np1/3p4/2PP4/2N5/PP2PPPP/R1BQKBNR w KQkq - 0 4");
    // The plain u still finds the accented name first, so an exact spelling is not needed.
    EXPECT_EQ(search_opening_name("grunfeld defense")[0].name, "Grünfeld Defense");
}

TEST(OpeningSearch, EmptyAndOneCharacterQueriesFindNothing) {
    EXPECT_TRUE(search_opening_name("").empty());
    // One character forms no pair, so it has no similarity to any name even though many contain an
    // "e".
    EXPECT_TRUE(search_opening_name("e").empty());
    EXPECT_TRUE(search_opening_name("zzzzqqqqxxxx").empty());
}

}  // namespace
}  // namespace tarvenel::opening
