/*
 * Checks position search from the inside out: first the replay of one encoded game, then the
 * coding of the game list in memory and in its file, then whole searches over temporary databases.
 * Helpers turn SAN text into the move bytes that the replay reads and into FENs to search for. The
 * later tests run the real commands on a core of their own, whose list of games, result cache and
 * two permits last from one search to the next, so the order of the calls within a test matters.
 * Expected answers are either written out or come from a plain replay of each game.
 */
#include "db/search.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <array>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "../core/test_core.h"
#include "commands/table.h"
#include "db/import.h"
#include "db/mod.h"
#include "db_fixture.h"
#include "game_db_builder.h"
#include "rules/fen.h"

namespace tarvenel::db::search {
namespace {

using db::testing::GameDb;
using db::testing::GameSpec;

// This position is matched before any move is played, so a game from the standard start answers
// with its first move, or with "*" when it has no moves.
constexpr const char* START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* AFTER_E4_E5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";

// Pass only queries that convert: the expectation records a failure but does not leave the
// function, and the result is dereferenced right after it.
PositionQuery query_of(const char* fen, const char* type = "exact") {
    auto query = convert_position_query({fen, type});
    EXPECT_TRUE(query) << query.error().display();
    return *query;
}

// Encodes SAN words as one byte per move, starting from `fen` or, when it is null, from the
// standard position. A word that does not parse as a legal move is dropped without an error, so
// tests that depend on the exact length check it themselves.
std::vector<std::uint8_t> bytes_of(const std::string& san, const char* fen = nullptr) {
    rules::Setup setup = fen ? *rules::read_fen(fen) : rules::Setup::standard();
    rules::Position pos = *encoding::start_position(setup);
    std::vector<std::uint8_t> bytes;
    std::istringstream words(san);
    for (std::string word; words >> word;) {
        auto move = rules::parse_san_move(word, pos);
        if (!move) continue;
        // The byte is the move's index among the legal moves of the position before it, so
        // encoding has to come before play().
        bytes.push_back(*encoding::encode_move(*move, pos));
        pos.play(*move);
    }
    return bytes;
}

// Gives the FEN reached by playing `san` from the standard start. The encoded moves, with one more
// word appended, are first replayed through get_move_after_match as a check that the line raises
// no error; the FEN itself comes from the second loop. Words that do not parse are skipped here as
// in bytes_of.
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

// Conversion also derives the figures that a position can be compared by, so they are checked
// along with the kind.
TEST(PositionQueryConversion, ReadsExactAndPartialAndRejectsTheRest) {
    auto exact = query_of(START);
    EXPECT_EQ(exact.kind, PositionQuery::Kind::Exact);
    // One bit for each of the sixteen pawns still on its starting square.
    EXPECT_EQ(exact.pawn_home, 0xFFFF);
    // Eight pawns at 1, two knights and two bishops at 3, two rooks at 5 and a queen at 9: 8 + 6 +
    // 6 + 10 + 9 = 39. The king adds nothing, which is why the lone king below has 0.
    EXPECT_EQ(exact.white_material, 39);
    auto partial = query_of("8/8/8/8/8/8/8/6K1 w - - 0 1", "partial");
    EXPECT_EQ(partial.kind, PositionQuery::Kind::Partial);
    EXPECT_EQ(partial.white_material, 0);

    // An empty board is readable as FEN but is no legal position, so it fails with another kind
    // than unreadable text does. The type is compared with its case, so "Exact" is refused, and a
    // partial query still needs a readable board.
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
        // The lines below read error(), which needs a failed result, so a conversion that succeeds
        // ends the test here.
        ASSERT_FALSE(converted) << c.fen;
        EXPECT_EQ(converted.error().kind(), c.kind) << c.fen;
        EXPECT_EQ(converted.error().display(), c.text) << c.fen;
    }
}

// The replay returns a result around an optional: an error for a game that cannot be replayed, an
// empty optional for one that does not reach the position, and otherwise a move.
TEST(Replay, FindsTheMoveAfterTheFirstMatch) {
    struct Case {
        std::string moves;
        std::string query;
        const char* type;
        // Empty when no position of the game matches, "*" when the match is the final position,
        // otherwise the SAN of the next move. That SAN is written from the position, so "Qxf7" in
        // the input comes back as "Qxf7#".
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
    // The partial cases also show what a pattern leaves out. The lone pawn on e4 is given with
    // White to move, yet it matches right after 1. e4 with Black to move, and a board without
    // pieces matches the start position.
    for (const auto& c : cases) {
        auto answer = get_move_after_match(bytes_of(c.moves), std::nullopt,
                                           query_of(c.query.c_str(), c.type));
        ASSERT_TRUE(answer) << c.moves;
        EXPECT_EQ(*answer, c.answer) << c.moves << " / " << c.query;
    }
}

// A replay may give up early once a side has too little material for the query, but a pawn can
// still raise it. In the second case White goes from 6 points to 1 when the rook is taken and back
// to 5 with a8=R, which is what the query holds.
TEST(Replay, DoesNotStopBeforeAPromotionMakesUpThePieces) {
    // White lacks a piece of the query until a pawn promotes to it.
    struct Case {
        const char* start;
        const char* moves;
        const char* query;
        const char* answer;
    } cases[] = {
        // One pawn (1 point) until it promotes; the query has a queen (9 points).
        {"4k3/8/P7/8/8/8/8/4K3 w - - 0 1", "a7 Kd7 a8=Q Kc7", "Q7/3k4/8/8/8/8/8/4K3 b - - 0 2",
         "Kc7"},
        // The rook is taken, then the pawn comes back as a rook.
        {"1r2k3/P7/8/8/8/8/1R6/4K3 b - - 0 1", "Rxb2 a8=R+ Kd7 Kf1",
         "R7/3k4/8/8/8/8/1r6/4K3 w - - 1 3", "Kf1"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8=N Kd7 Kd2", "N7/3k4/8/8/8/8/8/4K3 w - - 1 2", "Kd2"},
    };
    for (const auto& c : cases) {
        // The start position is given twice: once to encode the moves and once for the replay to
        // decode them. The two must be the same, because a byte means a move only in its own
        // position.
        auto answer = get_move_after_match(bytes_of(c.moves, c.start), std::string(c.start),
                                           query_of(c.query));
        ASSERT_TRUE(answer) << c.moves;
        EXPECT_EQ(*answer, std::optional<std::string>(c.answer)) << c.moves;
    }
}

TEST(Replay, DamagedMovesAndBadStartPositionsAreErrors) {
    // Index 12 is one of the 20 first moves, but 250 is beyond Black's 20 replies. The query needs
    // two plies, so the replay has to read the bad byte before it could match.
    auto damaged = get_move_after_match(std::vector<std::uint8_t>{12, 250, 3}, std::nullopt,
                                        query_of(AFTER_E4_E5));
    EXPECT_FALSE(damaged);
    // With no moves to decode, the error can come only from the start position: unreadable text
    // here, and below a board that reads as FEN but is not legal.
    EXPECT_FALSE(get_move_after_match({}, std::string("junk"), query_of(START)));
    EXPECT_FALSE(
        get_move_after_match({}, std::string("8/8/8/8/8/8/8/8 w - - 0 1"), query_of(START)));
}

/// The moves of every game of `list` read back by replaying them from their start.
std::vector<std::uint8_t> read_back(const GameList& list, std::size_t i, bool& damaged) {
    // Reads the single game in row `i`. A row without a FEN began from the standard position.
    auto fen = list.fen(i);
    rules::Position pos =
        *encoding::start_position(fen ? *rules::read_fen(*fen) : rules::Setup::standard());
    PackedMoves moves = list.moves(i);
    std::vector<std::uint8_t> out;
    rules::MoveList legal;
    for (std::uint32_t ply = 0; ply < moves.plies(); ++ply) {
        pos.legal_moves(legal);
        // The width of a code depends on how many moves are legal, so the reader needs that number
        // each time and the position has to be kept in step with the codes.
        const std::uint32_t index = moves.next(std::size_t(legal.size()));
        // An index past the legal moves marks damage. The moves before it are kept, and nothing
        // after it can be decoded because the position is no longer known.
        if (index >= std::uint32_t(legal.size())) break;
        out.push_back(std::uint8_t(index));
        pos.play(legal[int(index)]);
    }
    // Asked after the loop, once the codes have been read as far as they go.
    damaged = moves.ends_damaged();
    return out;
}

// Packs games of many kinds into one list, writes it to a file, maps it back, and expects both
// lists to give the same moves and ids.
TEST(GameListCoding, EveryGameReadsBackAsStoredInMemoryAndFromTheFile) {
    // 218 legal moves: the widest codes, around the point where they take one bit more.
    constexpr const char* WIDEST = "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1";
    // The king starts on g1 between rooks on b1 and g1's neighbours only in Chess960 terms, so
    // castling has to be coded by the rights in the FEN and not by the usual squares.
    constexpr const char* CHESS960 = "1r3kr1/pppppppp/8/8/8/8/PPPPPPPP/1R3KR1 w GBgb - 0 1";
    std::string shuffle;
    // Both knights go out and come home, so the four plies can be repeated without end: 5,000
    // rounds make 20,000 plies.
    for (int i = 0; i < 5000; ++i) shuffle += "Nf3 Nf6 Ng1 Ng8 ";
    // A case whose `plies` is smaller than the number of its moves is a damaged game: {12, 11,
    // 250, 3} replays two moves, stops at 250, and the 3 behind it is lost.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> moves;
        std::optional<std::string> fen;
        std::size_t plies;  // the moves that replay
    } cases[] = {
        {"no moves", {}, std::nullopt, 0},
        {"castling both ways", bytes_of("e4 e5 Nf3 Nc6 Bc4 Bc5 O-O d6 d3 Bg4 Nc3 Qd7 Be3 O-O-O"),
         std::nullopt, 14},
        {"Chess960 castling both ways", bytes_of("O-O O-O-O", CHESS960), CHESS960, 2},
        {"en passant and promotions",
         bytes_of("e4 Nf6 e5 d5 exd6 Ng8 dxc7 Nf6 cxb8=N Rxb8 h4 g5 hxg5 a6 gxf6 a5 fxe7 a4 "
                  "exf8=R+ Kxf8"),
         std::nullopt, 20},
        {"an under-promotion to a knight", bytes_of("a8=N Kd7", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1"),
         "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", 2},
        {"the first index of 218", {0}, WIDEST, 1},
        {"the last short code of 218", {37}, WIDEST, 1},
        {"the first long code of 218", {38}, WIDEST, 1},
        {"the last index of 218", {217}, WIDEST, 1},
        {"20,000 plies", bytes_of(shuffle), std::nullopt, 20000},
        {"damaged after two moves", {12, 11, 250, 3}, std::nullopt, 2},
    };
    // The short and long code cases hold only for exactly 218 moves. Indexes 0 to 37 take seven
    // bits and 38 to 217 take eight: 38 short codes and 180 long ones fill the 256 eight-bit
    // patterns, as 38 * 2 + 180 = 256.
    ASSERT_EQ(encoding::start_position(*rules::read_fen(WIDEST))->legal_moves().size(), 218);
    // bytes_of drops words it cannot play, so a slip in one of these lines would quietly shorten
    // the game. The sizes catch that; the numbers are positions in `cases`, and a case added
    // before them shifts them.
    ASSERT_EQ(cases[1].moves.size(), 14u);
    ASSERT_EQ(cases[2].moves.size(), 2u);
    ASSERT_EQ(cases[3].moves.size(), 20u);
    ASSERT_EQ(cases[9].moves.size(), 20000u);

    // More rows than one block, ids with a gap, players far apart and below zero.
    GameListBuilder builder;
    // The ids given to the builder, kept so that both lists can be compared with them row by row.
    struct Ids {
        std::int32_t id, white, black;
    };
    std::vector<Ids> ids;
    // Three full blocks and five rows more, so the last block is only partly filled.
    constexpr std::size_t ROWS = 3 * GameList::BLOCK_ROWS + 5;
    for (std::size_t i = 0; i < ROWS; ++i) {
        const Case& c = cases[i % std::size(cases)];
        // Ids run from 1 to 70 and go on at 1071. White's ids jump about between -5 and 994 (row 0
        // gives -5, row 1 gives 914), and row 3 has a Black id near the upper end of 32 bits.
        const Ids row{std::int32_t(i < 70 ? i + 1 : i + 1000), std::int32_t(i * 7919 % 1000) - 5,
                      i == 3 ? 2'000'000'000 : std::int32_t(i)};
        ids.push_back(row);
        // The view points into `cases`, which outlives the builder's use of it.
        std::optional<std::string_view> fen;
        if (c.fen) fen = *c.fen;
        builder.add(row.id, row.white, row.black, "2024.01.01", "1-0", c.moves, fen, 0, 0, 0);
    }
    // finish() is called on an rvalue, so the builder is spent afterwards and takes no more rows.
    std::optional<GameList> built = std::move(builder).finish();
    // The file is tied to the version of the database it was made from. The reader below is given
    // this same identity, so it has to be set before writing.
    built->source = DatabaseIdentity{.device = 1, .inode = 2, .size = 3};
    db::testing::TempFolder dir;
    const auto file = std::filesystem::path(dir.file("games.search"));
    ASSERT_TRUE(write_search_file(*built, file));
    auto mapped = read_search_file(file, *built->source);
    ASSERT_TRUE(mapped);

    // The built list and the mapped one go through the same checks, so a difference between memory
    // and file shows as a failure of one of them.
    for (const GameList* list : {&*built, &*mapped}) {
        ASSERT_EQ(list->size(), ROWS);
        // Every case comes back more often than an opening needs to be shared.
        EXPECT_GT(list->shared_openings(), 0u);
        for (std::size_t i = 0; i < ROWS; ++i) {
            const Case& c = cases[i % std::size(cases)];
            bool damaged = false;
            const auto moves = read_back(*list, i, damaged);
            // Only the part that replays is expected back, which for the damaged case is {12, 11}.
            EXPECT_EQ(moves, std::vector<std::uint8_t>(c.moves.begin(), c.moves.begin() + c.plies))
                << c.name << ", row " << i;
            EXPECT_EQ(damaged, c.plies != c.moves.size()) << c.name;
            EXPECT_EQ(list->id(i), ids[i].id) << i;
            EXPECT_EQ(list->white_id(i), ids[i].white) << i;
            EXPECT_EQ(list->black_id(i), ids[i].black) << i;
        }
    }
}

// Gives each test a folder and a core of its own. The helpers block until the command is done, so
// the tests read as plain sequences although the commands run on the core's runtime.
class PositionSearch : public ::testing::Test {
protected:
    using Answer = Result<std::pair<std::vector<PositionStats>, std::vector<NormalizedGame>>>;

    Answer search(const std::string& path, GameQueryJs query, const std::string& tab = "tab1") {
        return core.runtime.block_on(
            search_position(path, std::move(query), tab, core.app, core.state.databases));
    }
    // Sets nothing but the position, so the query has no filter on result, date or players.
    static GameQueryJs exact(const std::string& fen) {
        GameQueryJs query;
        query.position = PositionQueryJs{fen, "exact"};
        return query;
    }
    // Keys the counts by move, in the order White wins, draws, Black wins. The order in which the
    // search returns its moves therefore does not matter to a comparison.
    static std::map<std::string, std::array<int, 3>> table(
        const std::vector<PositionStats>& stats) {
        std::map<std::string, std::array<int, 3>> out;
        for (const auto& s : stats) out[s.move] = {s.white, s.draw, s.black};
        return out;
    }
    // The answer keeps an error apart from false: a test that was stopped or could not open its
    // database is not a "no".
    Result<bool> exists(const std::string& path, const std::string& fen) {
        return core.runtime.block_on(is_position_in_db(core.app, core.state.databases, path, fen));
    }

    // Declared before the core and so destroyed after it: the folder is still there while the core
    // shuts down.
    db::testing::TempFolder dir;
    tarvenel::testing::TestCore core;
};

// Seven games cover the results a row can have. A game whose result is "*" or absent still lists
// its move, with no count raised, and a game without moves is counted under "*".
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
    // The three e4 games from the standard start end in a win, a loss and a draw, hence {1, 1, 1}.
    // The fourth e4 game starts from a board with two kings, so it does not meet START and is
    // neither counted nor listed below.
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
        // The unfinished d4 game has the result "*", which is a result other than a draw, so it
        // drops out, while the Nf3 game has none and stays.
        q.wanted_result = "draw";  // other results are left; games without one are counted
        cases.push_back({"draw", q, {{"e4", {0, 1, 0}}, {"Nf3", {0, 0, 0}}}});
        q.wanted_result = "any";
        cases.push_back({"any", q, table(all->first)});
    }
    {
        auto q = exact(START);
        // The bound includes its own day: the win of 2020.01.01 stays and the loss of 2019.12.31
        // goes, leaving {1, 1, 0} for e4 with the undated draw.
        q.start_date = "2020.01.01";  // games without a date pass
        cases.push_back(
            {"from 2020",
             q,
             {{"e4", {1, 1, 0}}, {"d4", {0, 0, 0}}, {"*", {1, 0, 0}}, {"Nf3", {0, 0, 0}}}});
        // Added to the start date already in `q`. The d4 game of 2021 drops out, and the undated
        // games pass this bound too.
        q.end_date = "2020.12.31";
        cases.push_back({"in 2020", q, {{"e4", {1, 1, 0}}, {"*", {1, 0, 0}}, {"Nf3", {0, 0, 0}}}});
    }
    {
        auto q = exact(START);
        // The filter takes row ids, not names, so they are looked up in the database just filled.
        q.player1 = db.id_of("Players", "Ann");
        q.player2 = db.id_of("Players", "Cid");
        cases.push_back({"Ann against Cid", q, {{"e4", {0, 0, 1}}}});
    }
    // A query without a position is answered with empty statistics, not with an error.
    cases.push_back({"no position", GameQueryJs{}, {}});
    for (const auto& c : cases) {
        auto found = search(path, c.query);
        ASSERT_TRUE(found) << c.name << ": " << found.error().display();
        EXPECT_EQ(table(found->first), c.expected) << c.name;
    }
}

// The statistics count each matching game, while the list of example games stops at ten.
TEST_F(PositionSearch, KeepsTenGamesSkipsDamagedOnesAndStopsOnBadQueries) {
    const std::string path = dir.file("many.db3");
    {
        GameDb db(path);
        for (int i = 0; i < 12; ++i) db.add({"e4 e5 Nf3 Nc6"});
        // Stores raw move bytes: 12 is a legal first move and 250 is no move at all. The search
        // has to pass over this row and still answer from the other twelve.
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
    // The board part has two ranks where a FEN needs eight. A bad query is an error of the whole
    // search, unlike a damaged game.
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
        // Writes 25,000 rows straight into the table with one statement. They have no moves, so
        // START matches at their end and they count under "*". Material 39 and pawn value 65535
        // (0xFFFF) are the figures of the start position and have to agree with it.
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
        // The payload is compared whole, with its own progress value put into the expected object,
        // so an additional or missing field fails too.
        EXPECT_EQ(
            json.dump(),
            wire::Json({{"progress", json["progress"]}, {"id", "board-7"}, {"finished", false}})
                .dump());
        progress.push_back(json["progress"].get<double>());
    }
    // Sorted first, so the check does not depend on the order in which the two reports arrive.
    std::sort(progress.begin(), progress.end());
    ASSERT_EQ(progress.size(), 2u);  // after the 9,999th and the 19,999th game
    // 9,999 of 25,000 games is 39.996 percent, and 19,999 is 79.996.
    EXPECT_NEAR(progress[0], 39.996, 1e-9);
    EXPECT_NEAR(progress[1], 79.996, 1e-9);
}

// The core keeps the games of one database at a time, while cached answers are kept by query and
// path. Both have to notice that a database file has changed.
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
    // A failed search adds a failure and returns an empty table, so the size checks below fail as
    // well instead of reading a missing result.
    auto moves = [&](const std::string& path) {
        auto found = search(path, exact(START));
        EXPECT_TRUE(found) << found.error().display();
        return found ? table(found->first) : decltype(table({})){};
    };
    EXPECT_EQ(moves(a).size(), 1u);
    EXPECT_EQ(moves(b).size(), 2u);  // another database reloads the list
    // Two games are those of `b` alone: the list was replaced, not extended.
    EXPECT_EQ(core.state.databases.search.games.size(), 2u);

    // A write that this core did not make (a connection of its own, as another program's)
    // changes the file: the cached answer and the list are of the old version.
    {
        // The braces close this connection before the next search, so the write is finished by
        // then.
        GameDb db(a, GameDb::Open::existing);
        db.add({"g3"});
    }
    EXPECT_EQ(moves(a).size(), 2u);
    // Announcing a write that changed nothing must still give the same answer.
    bump_write_generation(core.state.databases, a);
    EXPECT_EQ(moves(a).size(), 2u);

    // clear_games empties the list at once when no scan holds it.
    clear_games(core.state.databases);
    EXPECT_TRUE(core.state.databases.search.games.empty());
    {
        // With the mutex taken, clear_games cannot empty the list, so it only marks it as stale.
        // The lock has to be gone before the search below, which needs the list; the end of the
        // block releases it.
        auto held = core.state.databases.search.games_mutex.try_lock();  // as a running scan would
        ASSERT_TRUE(held);
        clear_games(core.state.databases);  // returns at once
        EXPECT_TRUE(core.state.databases.search.games_stale);
    }
    auto q = exact(START);
    // Another wanted result makes another cache key, so the answer cannot come from the cache and
    // the search has to deal with the stale list. It reloads the games and clears the mark.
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
        // The position is tested before its move is played, so the first match answers with the
        // move that follows it and later visits are not looked at.
        if (query.matches(pos)) return rules::write_san(pos, *move);
        pos.play(*move);
    }
    // The loop tests only positions that have a move after them. The final one is tested here, as
    // is the start position of a game without moves.
    if (query.matches(pos)) return "*";
    return std::nullopt;
}

// Scans may keep what they learn about the list for later ones. This runs many different queries
// over one core and one list, so a wrong shortcut would show as a count that differs from the
// plain replay.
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
        // One transaction for the 300 inserts, instead of one for each.
        ASSERT_TRUE(db.connection().execute("BEGIN"));
        for (const auto& moves : games) db.add({moves});
        ASSERT_TRUE(db.connection().execute("COMMIT"));
    }
    std::vector<std::string> fens;
    // Takes every 15th game, 20 of the 300, and keeps its positions after 4, 9, 16 and 24 plies
    // (`ply` counts from 0). A shorter game gives fewer.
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
        // `pieces` begins as a copy of the full board and loses its pawns in the loop, while
        // `pawns` begins empty and receives them, so each man ends up in exactly one of the two
        // patterns.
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
        // A move not yet in the map starts from zeros, so the first game that answers with it
        // makes the entry.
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

// Looking an entry up counts as using it, and an entry of another database version is removed by
// the lookup that meets it.
TEST_F(PositionSearch, ResultCacheKeepsTheMostRecentlyUsed) {
    ResultCache cache(2);
    DatabaseIdentity one{1, 2, 3};
    // The keys differ only in the page of their options, which is enough to make them separate
    // entries.
    auto key = [](int page) {
        GameQueryJs query;
        query.options = QueryOptions<GameSort>{};
        query.options->page = page;
        return SearchCacheKey{query, "x.db3"};
    };
    auto value = std::make_shared<CachedSearch>(CachedSearch{one, {}, {}});
    cache.store(key(1), value);
    cache.store(key(2), value);
    // This lookup decides the next step: it makes page 1 the more recent, so storing page 3 in a
    // cache of two drops page 2.
    EXPECT_TRUE(cache.find(key(1), one));
    cache.store(key(3), value);  // drops page 2, the least recently used
    EXPECT_TRUE(cache.find(key(1), one));
    EXPECT_FALSE(cache.find(key(2), one));
    EXPECT_FALSE(cache.find(key(3), DatabaseIdentity{1, 2, 4}));  // another version
    // Pages 1 and 3 were held. The lookup of page 3 with another identity removed it and left page
    // 1.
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
    // Both stopped calls gave their permits back; had one kept its own, later searches would run
    // short.
    EXPECT_EQ(core.state.databases.search.permits.available(), 2u);
    // The same query now succeeds, so the stop was not remembered as its answer.
    EXPECT_TRUE(search(path, exact(START)));
}

// Tells whether any game reaches a position, the final position included.
TEST_F(PositionSearch, ExistenceTest) {
    const std::string path = dir.file("exists.db3");
    {
        GameDb db(path);
        db.add({"e4 e5 Nf3"});
        // Byte 200 is not among the 20 first moves, so this game cannot be replayed. It must
        // neither fail the tests below nor count as a match.
        db.add({"", "1-0", {}, "W", "B", {}, {}, {}, "Here", {}, std::vector<std::uint8_t>{200}});
    }
    EXPECT_EQ(*exists(path, AFTER_E4_E5), true);
    EXPECT_EQ(*exists(path, after("e4 e5 Nf3")), true);  // the last position counts
    EXPECT_EQ(*exists(path, after("d4")), false);
    // The existence test leaves its answer in the cache that searches use, under the key of a
    // plain exact query for the same path. The lookup needs the identity of the loaded list, which
    // is there because the calls above loaded it.
    SearchCacheKey key{exact(after("d4")), path};
    EXPECT_TRUE(core.state.databases.search.results.find(
        key, core.state.databases.search.games.source.value()));
    EXPECT_EQ(exists(path, "junk").error().kind(), ErrorKind::Fen);
    EXPECT_EQ(exists(dir.file("missing.db3"), START).error().kind(), ErrorKind::DatabaseConnection);
}

// Goes through the command table with JSON text, so the field names and the shape of the answers
// are checked as a caller sees them.
TEST_F(PositionSearch, CommandsThroughTheDispatcher) {
    const std::string path = dir.file("wire.db3");
    {
        GameDb db(path);
        db.add({"e4", "1-0"});
    }
    commands::Dispatcher dispatcher(commands::command_table());
    // The path and the FEN are put into the JSON as they are, which works as long as neither holds
    // a quote or a backslash.
    auto answer = core.call(dispatcher, "search_position",
                            R"({"file":")" + path + R"(","query":{"position":{"fen":")" + START +
                                R"(","type_":"exact"}},"tabId":"t"})");
    ASSERT_TRUE(answer && answer->ok) << answer->json;
    // The answer is an array of two: the statistics, then the games. Only the start is compared,
    // up to the first game's id.
    EXPECT_TRUE(
        answer->json.starts_with(R"([[{"move":"e4","white":1,"draw":0,"black":0}],[{"id":1,)"))
        << answer->json;
    // A command that returns nothing answers with JSON null.
    EXPECT_EQ(core.call(dispatcher, "clear_games", "{}")->json, "null");
}

TEST_F(PositionSearch, ABurstOfSearchesAndGameListsIsAnsweredInFull) {
    // Searches of several tabs and pages of the game list, all sent before any answer: more
    // searches wait for the permits than the pool has connections, and the runtime has only
    // two workers.
    const std::string path = dir.file("burst.db3");
    {
        GameDb db(path);
        // Odd games answer e4 with e5 and even ones with c5, and each third game is won by Black.
        // Of the 67 multiples of three below 200, 34 are even and 33 odd, so c5 has 66 wins for
        // White and 34 for Black, and e5 has 67 and 33.
        for (int i = 0; i < 200; ++i)
            db.add({i % 2 ? "e4 e5 Nf3" : "e4 c5 Nf3 d6", i % 3 ? "1-0" : "0-1"});
    }
    commands::Dispatcher dispatcher(commands::command_table());
    constexpr int kEach = 25;
    std::vector<std::future<commands::Answer>> searches, lists;
    auto send = [&](std::string_view name, const std::string& args) {
        // Shared with the callback, because send returns before the answer comes and the promise
        // has to live until then.
        auto promise = std::make_shared<std::promise<commands::Answer>>();
        auto future = promise->get_future();
        EXPECT_TRUE(dispatcher.dispatch(
            core.app, name, {wire::parse_call_text(args), std::nullopt},
            [promise](commands::Answer a) { promise->set_value(std::move(a)); }));
        return future;
    };
    const std::string after_e4 = after("e4");
    // Searches and list pages are sent in turn, 50 calls in all, so both kinds wait at the same
    // time. The searches ask for one position under different tabs.
    for (int i = 0; i < kEach; ++i) {
        searches.push_back(send(
            "search_position",
            fmt::format(R"({{"file":"{}","query":{{"position":{{"fen":"{}","type_":"exact"}}}},)"
                        R"("tabId":"t{}"}})",
                        path, after_e4, i)));
        lists.push_back(
            send("get_games",
                 fmt::format(R"({{"file":"{}","query":{{"options":{{"skipCount":false,"page":{},)"
                             R"("pageSize":10,"sort":"id","direction":"asc"}}}}}})",
                             path, i + 1)));
    }
    // Only a guard against a hang: the answers come in well under a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (int i = 0; i < kEach; ++i) {
        // Checked before get(), which would otherwise block without limit on an answer that does
        // not come.
        ASSERT_EQ(lists[i].wait_until(deadline), std::future_status::ready) << "page " << i + 1;
        auto page = lists[i].get();
        ASSERT_TRUE(page.ok) << page.json;
        // 200 games at 10 to a page fill pages 1 to 20; pages 21 to 25 are valid and empty.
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
    // Searches may stop one another, but at least one has to get through, and found[0] is read
    // below.
    ASSERT_FALSE(found.empty());
    EXPECT_NE(found[0].find(R"({"move":"c5","white":66,"draw":0,"black":34})"), std::string::npos)
        << found[0];
    EXPECT_NE(found[0].find(R"({"move":"e5","white":67,"draw":0,"black":33})"), std::string::npos)
        << found[0];
    // The full text is compared, so an answer made from part of the games would stand out.
    for (const auto& other : found) EXPECT_EQ(other, found[0]);
}

/// Games of the self-play fixture with varied dates and results, a few from a FEN, and the
/// answers of a replay of every game on its own for a table of exact and partial queries
/// (some with a date window): what every search below must answer.
class SearchFile : public PositionSearch {
protected:
    struct Game {
        std::string moves;
        std::string result;
        std::string date;
        std::optional<std::string> fen;
    };
    struct Query {
        GameQueryJs query;
        std::string label;
    };
    using Table = std::map<std::string, std::array<int, 3>>;

    // Builds the games and queries only; each test writes its own database from a range of
    // `games`.
    void SetUp() override {
        std::ifstream in(std::string(TARVENEL_SOURCE_DIR) +
                         "/tests/fixtures/rules/selfplay-300.san");
        const char* results[] = {"1-0", "0-1", "1/2-1/2", "*"};
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            // Game 0 is dated 2000.01.01 and game 299 is dated 2029.03.01. The parts have a fixed
            // width, so comparing dates as text orders them by time. Results repeat every four
            // games, "*" included.
            games.push_back({line, results[n % 4], fmt::format("20{:02}.0{}.01", n % 30, 1 + n % 9),
                             std::nullopt});
            ++n;
        }
        // Stands at index 300, after the fixture's games, so a range that ends at 300 leaves it
        // out.
        games.push_back({"Kd1 Kd7", "1-0", "2001.01.01", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"});
        std::vector<std::string> fens;
        // Games 0, 37 and so on to 296, nine in all, give their positions after 2, 13 and 30 plies
        // as far as they last, and their final position.
        for (std::size_t g = 0; g < 300; g += 37) {
            std::istringstream words(games[g].moves);
            std::string prefix;
            int ply = 0;
            for (std::string word; words >> word && ply < 30; ++ply) {
                prefix += (prefix.empty() ? "" : " ") + word;
                if (ply == 1 || ply == 12 || ply == 29) fens.push_back(after(prefix));
            }
            // The game's end: most home pawns gone, past what the list's chain keeps.
            fens.push_back(after(games[g].moves));
        }
        for (const auto& fen : fens) {
            queries.push_back({exact(fen), "exact " + fen});
            GameQueryJs window = exact(fen);
            window.start_date = "2005.03.01";
            // The bound leaves out the whole of September: a game of 2019.08.01 passes and one of
            // 2019.09.01 does not.
            window.end_date = "2019.09";  // a prefix: "2019.09.01" sorts after it
            queries.push_back({window, "window " + fen});
        }
        GameQueryJs rook;
        rook.position = PositionQueryJs{"8/8/8/8/8/8/8/5RK1 w - - 0 1", "partial"};
        queries.push_back({rook, "partial castled rook"});
        GameQueryJs kings;
        // Also matches the game that starts from a FEN, right after its Kd1, so a search that
        // ignored start positions would give a wrong count.
        kings.position = PositionQueryJs{"8/8/8/8/8/8/8/3K4 w - - 0 1", "partial"};
        queries.push_back({kings, "partial king on d1"});
    }
    // Adds the games from `from` up to but not including `to`. The connection is its own and
    // closes on return, so to the core this is a write by another program.
    void write(const std::string& path, std::size_t from, std::size_t to, bool create) {
        GameDb db(path, create ? GameDb::Open::create : GameDb::Open::existing);
        ASSERT_TRUE(db.connection().execute("BEGIN"));
        for (std::size_t g = from; g < to; ++g)
            db.add({.moves = games[g].moves,
                    .result = games[g].result,
                    .date = games[g].date,
                    .fen = games[g].fen});
        ASSERT_TRUE(db.connection().execute("COMMIT"));
    }
    /// What the first `count` games answer to query q, game by game.
    Table expected(const Query& q, std::size_t count) const {
        Table table;
        const auto position =
            query_of(q.query.position->fen.c_str(), q.query.position->type.c_str());
        for (std::size_t g = 0; g < count; ++g) {
            const auto& game = games[g];
            // Text comparison with both bounds included, and each game here has a date.
            if (q.query.start_date && game.date < *q.query.start_date) continue;
            if (q.query.end_date && game.date > *q.query.end_date) continue;
            std::optional<std::string> move;
            // The plain replay begins from the standard position, so a game with its own start is
            // replayed by get_move_after_match instead. A replay error there leaves `move` empty
            // and the game uncounted.
            if (game.fen) {
                auto found = get_move_after_match(bytes_of(game.moves, game.fen->c_str()), game.fen,
                                                  position);
                if (found) move = *found;
            } else {
                move = naive_move_after_match(game.moves, position);
            }
            if (!move) continue;
            // The entry is made before the result is looked at, so a move played only in
            // unfinished games appears with three zeros, as it does in a search.
            auto& counts = table[*move];
            if (game.result == "1-0") ++counts[0];
            if (game.result == "1/2-1/2") ++counts[1];
            if (game.result == "0-1") ++counts[2];
        }
        return table;
    }
    /// Every query answers as the replay of the first `count` games does, through `on`.
    void expect_answers(tarvenel::testing::TestCore& on, const std::string& path, std::size_t count,
                        const std::string& when) {
        for (const auto& q : queries) {
            auto query = q.query;
            query.options = QueryOptions<GameSort>{};
            query.options->page = ++page;  // a new cache key: every answer is a scan
            auto found = on.runtime.block_on(
                search_position(path, query, "tab", on.app, on.state.databases));
            ASSERT_TRUE(found) << when << ": " << found.error().display();
            EXPECT_EQ(table(found->first), expected(q, count)) << when << ": " << q.label;
        }
    }

    std::vector<Game> games;
    std::vector<Query> queries;
    // Goes on rising through a whole test and is not reset between calls, so repeated rounds over
    // the same queries do not meet an earlier answer in the cache.
    int page = 0;
};

// Runs the same queries with the list read from Games, mapped from the search file, and again both
// ways after the database has changed.
TEST_F(SearchFile, AnswersAreTheReplaysFromTheRowsTheFileAndAfterAnotherProgramWrote) {
    const std::string path = dir.file("games.db3");
    write(path, 0, 250, true);
    // A database as every older one is: no search file beside it. The first search reads
    // Games and leaves the file; a new process maps it.
    ASSERT_FALSE(std::filesystem::exists(search_file_of(path)));
    expect_answers(core, path, 250, "read from the rows");
    EXPECT_TRUE(std::filesystem::exists(search_file_of(path)));
    {
        // A new core shares nothing with `core` but the files in the folder, so what it knows of
        // the list comes from disk.
        tarvenel::testing::TestCore fresh;
        expect_answers(fresh, path, 250, "mapped in a new process");
        EXPECT_TRUE(fresh.state.databases.search.games.mapped());
        EXPECT_EQ(fresh.state.databases.search.games.size(), 250u);
        // Games that open alike share their first bytes: the answers read across both.
        EXPECT_GT(fresh.state.databases.search.games.shared_openings(), 0u);
    }
    // Another program appends games and one with a start position: the list in memory and
    // the search file are both of the old version now.
    write(path, 250, games.size(), false);
    // This search has to drop the list of 250 games and read 301. It also renews the search file,
    // which the fresh core after it maps.
    expect_answers(core, path, games.size(), "in memory after another program wrote");
    tarvenel::testing::TestCore fresh;
    expect_answers(fresh, path, games.size(), "mapped after another program wrote");
    EXPECT_TRUE(fresh.state.databases.search.games.mapped());
    EXPECT_EQ(fresh.state.databases.search.games.size(), games.size());
}

TEST_F(SearchFile, ADamagedOrStaleFileIsRebuiltNeverRead) {
    const std::string path = dir.file("games.db3");
    const auto file = search_file_of(path).string();
    write(path, 0, 120, true);
    expect_answers(core, path, 120, "first");
    // Taken before the second write. It is an intact file in itself and only belongs to an earlier
    // version of the database.
    std::string old_version = db::testing::read_file(file);
    write(path, 120, 250, false);
    expect_answers(core, path, 250, "after the write");
    const std::string intact = db::testing::read_file(file);
    // If the two were equal, the first case below would put back a current file and prove nothing.
    ASSERT_NE(intact, old_version);

    // Each function takes the intact bytes and returns what is to lie on disk, so every case
    // starts from a good file and the damages do not add up.
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"of the version before the write", [&](const std::string&) { return old_version; }},
        {"a byte changed",
         [](std::string bytes) {
             // XOR with a nonzero value is sure to change the byte. The place is counted from the
             // end, so the file has to be at least 2,000 bytes long.
             bytes[bytes.size() - 2000] ^= 0x11;
             return bytes;
         }},
        {"cut short", [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }},
        {"empty", [](const std::string&) { return std::string(); }},
        {"another format",
         [](std::string bytes) {
             bytes[8] = char(bytes[8] + 1);
             return bytes;
         }},
    };
    for (const auto& c : cases) {
        db::testing::write_file(file, c.damage(intact));
        tarvenel::testing::TestCore fresh;
        expect_answers(fresh, path, 250, c.name);
        EXPECT_EQ(fresh.state.databases.search.games.size(), 250u) << c.name;
        // Rebuilding from the same rows gives the same bytes, so equality with `intact` shows that
        // the bad file was replaced.
        EXPECT_EQ(db::testing::read_file(file), intact) << c.name << ": rebuilt";
    }
    // A search file that cannot be written (a folder in its place) costs only its speed.
    std::filesystem::remove(file);
    // A folder under the file's name can be neither read nor replaced as a search file. The
    // searches then answer from the list in memory, and the folder has to survive.
    std::filesystem::create_directory(file);
    tarvenel::testing::TestCore fresh;
    expect_answers(fresh, path, 250, "unwritable search file");
    EXPECT_FALSE(fresh.state.databases.search.games.mapped());
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(SearchFile, AnImportLeavesTheFileTheNextSearchTrustsAndAFailedOneNone) {
    // A game in the second part dated between the others: the dates are ranked anew.
    games[200].date = "2003.04.15";
    // Writes games `from` up to but not including `to` as PGN, the whole range `copies` times.
    // Player names repeat, seven for White and five for Black, so later games meet players that
    // are already stored.
    auto pgn_of = [&](std::size_t from, std::size_t to, int copies = 1) {
        std::string text;
        for (int copy = 0; copy < copies; ++copy)
            for (std::size_t g = from; g < to; ++g) {
                const auto& game = games[g];
                text += fmt::format("[White \"P{}\"]\n[Black \"P{}\"]\n[Date \"{}\"]\n", g % 7,
                                    g % 5, game.date);
                // A game from its own position needs both tags, since its moves make no sense from
                // the standard start.
                if (game.fen) text += fmt::format("[SetUp \"1\"]\n[FEN \"{}\"]\n", *game.fen);
                text += fmt::format("[Result \"{}\"]\n\n{} {}\n\n", game.result, game.moves,
                                    game.result);
            }
        return text;
    };
    auto import_games = [&](const std::string& pgn, const std::string& db) {
        ImportRequest request;
        request.pgn = pgn;
        request.db_path = db;
        request.title = "games";
        request.threads = 2;
        return import_pgn(core.state.databases, request);
    };
    const std::string path = dir.file("games.db3");
    const auto file = search_file_of(path);
    auto inode = [](const std::filesystem::path& at) {
        // Returns 0 when the file cannot be examined. A rebuilt file has the same bytes as the one
        // it replaces, so the contents cannot show whether it was kept; the inode is compared
        // instead.
        struct stat st {};
        return ::stat(at.c_str(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
    };
    // The file a search leaves after reading every row of Games, for the file there now.
    auto rebuilt = [&]() {
        // Read before the file is removed. Without a file the search of the fresh core has to go
        // through Games, and the pair returned is the earlier file and the one it made.
        const std::string made = db::testing::read_file(file.string());
        std::filesystem::remove(file);
        tarvenel::testing::TestCore fresh;
        EXPECT_TRUE(fresh.runtime.block_on(
            search_position(path, queries[0].query, "tab", fresh.app, fresh.state.databases)));
        return std::pair(made, db::testing::read_file(file.string()));
    };
    // The next search in a new process maps the import's file, answers as the replays do,
    // and leaves the file as it is; the file is the one a search would build from Games.
    auto expect_trusted = [&](std::size_t count, const std::string& when) {
        ASSERT_TRUE(std::filesystem::exists(file)) << when;
        const std::uint64_t before = inode(file);
        {
            tarvenel::testing::TestCore fresh;
            expect_answers(fresh, path, count, when);
            EXPECT_TRUE(fresh.state.databases.search.games.mapped()) << when;
            EXPECT_EQ(fresh.state.databases.search.games.size(), count) << when;
        }
        EXPECT_EQ(inode(file), before) << when << ": rebuilt";
    };

    db::testing::write_file(dir.file("first.pgn"), pgn_of(0, 120));
    db::testing::write_file(dir.file("second.pgn"), pgn_of(120, games.size()));
    ASSERT_TRUE(import_games(dir.file("first.pgn"), path));
    expect_trusted(120, "after importing into a new database");
    // Into a database with a valid search file: the file's games and the new ones.
    ASSERT_TRUE(import_games(dir.file("second.pgn"), path));
    expect_trusted(games.size(), "after importing into an existing database");
    // From here on the file on disk is the one a search built, and `built` is the reference for
    // the failed import below.
    const auto [imported, built] = rebuilt();
    EXPECT_TRUE(imported == built) << "the import's file differs from one built from Games";

    // A failed import (cut compressed input) stores nothing and leaves no file of its own.
    db::testing::write_file(dir.file("more.pgn"), pgn_of(0, 120, 20));
    // Needs the zstd program on the machine that runs the test. The 2,400 games are compressed and
    // then cut in half, so the import meets good data before the input breaks off.
    ASSERT_EQ(std::system(("zstd -q -f " + dir.file("more.pgn")).c_str()), 0);
    const std::string whole = db::testing::read_file(dir.file("more.pgn.zst"));
    db::testing::write_file(dir.file("cut.pgn.zst"), whole.substr(0, whole.size() / 2));
    ASSERT_FALSE(import_games(dir.file("cut.pgn.zst"), path));
    // The database is unchanged after the failure, so its search file has to be unchanged and
    // still match it.
    EXPECT_EQ(db::testing::read_file(file.string()), built);
    expect_trusted(games.size(), "after a failed import");
    const std::string other = dir.file("other.db3");
    // Here the database did not exist before, so there is no earlier file to keep and none may
    // appear.
    ASSERT_FALSE(import_games(dir.file("cut.pgn.zst"), other));
    EXPECT_FALSE(std::filesystem::exists(search_file_of(other)));

    // Into an existing database without a search file: the next search builds it.
    std::filesystem::remove(file);
    // The database holds games that the import did not read, and there is no file to take them
    // from, so the import leaves none instead of one with only its own games.
    ASSERT_TRUE(import_games(dir.file("first.pgn"), path));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SearchFile, AStoppedSearchLeavesNoHalfBuiltList) {
    const std::string path = dir.file("games.db3");
    write(path, 0, 300, true);
    // A newer search takes the other permit while this one loads and scans: it stops, and
    // the list it loaded is either whole or not there.
    auto newer = core.state.databases.search.permits.try_acquire();
    ASSERT_TRUE(newer);
    auto stopped = search(path, queries[0].query);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::SearchStopped);
    const auto& list = core.state.databases.search.games;
    // Being stopped may come before or after the list is in place; a count between 0 and 300 would
    // be a partial load that later searches would take for the whole database.
    EXPECT_TRUE(list.empty() || list.size() == 300u) << list.size();
    newer->release();
    // The same core goes on after the stop, so whatever list was left behind is put to use here.
    expect_answers(core, path, 300, "after the stopped search");
}

}  // namespace
}  // namespace tarvenel::db::search
