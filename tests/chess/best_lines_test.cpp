// Best lines from info lines: variations played, scores turned to White's point of view.
#include <gtest/gtest.h>

#include "chess/best_lines.h"

namespace tarvenel::chess {
namespace {

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Parses one info line and converts it for the position reached by playing moves from fen. The
// line has to parse as an info message: std::get throws otherwise.
Result<BestMoves> convert(const std::string& info, const std::string& fen = kStart,
                          const std::vector<std::string>& moves = {}) {
    auto message = uci::parse(info);
    return parse_uci_attrs(std::get<uci::Info>(message).attributes, fen, moves);
}

TEST(BestLines, ScoresFromWhitesPointOfView) {
    auto white =
        convert("info depth 12 score cp 35 wdl 600 300 100 nodes 5000000000 nps 9 pv e2e4");
    ASSERT_TRUE(white);
    EXPECT_EQ(white->score.value, (UciScoreValue{Centipawns{35}}));
    EXPECT_EQ(white->score.wdl, (std::array<int32_t, 3>{600, 300, 100}));
    // The count is kept in 32 bits and wraps: 5000000000 - 4294967296 = 705032704.
    EXPECT_EQ(white->nodes, 705032704u);
    EXPECT_EQ(white->depth, 12u);
    EXPECT_EQ(white->multipv, 1);

    // Engines score for the side to move. After e2e4 that is Black, so 35 becomes -35 and wins and
    // losses swap places in wdl.
    auto black = convert("info depth 12 score cp 35 wdl 600 300 100 pv e7e5", kStart, {"e2e4"});
    ASSERT_TRUE(black);
    EXPECT_EQ(black->score.value, (UciScoreValue{Centipawns{-35}}));
    EXPECT_EQ(black->score.wdl, (std::array<int32_t, 3>{100, 300, 600}));
    // Black being mated in 2 is a mate in 2 for White, so the sign turns here as well.
    EXPECT_EQ(convert("info score mate -2 pv e7e5", kStart, {"e2e4"})->score.value,
              (UciScoreValue{MateIn{2}}));
    EXPECT_EQ(convert("info score mate 3 pv e7e5", kStart, {"e2e4"})->score.value,
              (UciScoreValue{MateIn{-3}}));
    auto bare = convert("info pv d2d4");
    EXPECT_EQ(bare->score, (UciScore{{Centipawns{0}}, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(BestLines, VariationsAsUciAndSan) {
    auto promotion = convert("info multipv 2 pv e7e8q", "7k/4P3/8/8/8/8/8/K7 w - - 0 1");
    ASSERT_TRUE(promotion);
    // The plus comes from the position after the move: the new queen on e8 checks the king on h8
    // along the empty rank.
    EXPECT_EQ(promotion->san_moves, std::vector<std::string>{"e8=Q+"});
    EXPECT_EQ(promotion->uci_moves, std::vector<std::string>{"e7e8q"});
    EXPECT_EQ(promotion->multipv, 2);
    auto mate = convert("info pv f2f3 e7e5 g2g4 d8h4");
    EXPECT_EQ(mate->san_moves, (std::vector<std::string>{"f3", "e5", "g4", "Qh4#"}));
}

TEST(BestLines, LinesThatDoNotConvert) {
    struct Case {
        const char* info;
        std::string fen;
        std::vector<std::string> moves;
        ErrorKind expected;
    };
    // A score alone makes no line: a pv is needed. One bad move, in pv or in moves, fails the
    // whole conversion rather than shortening it; e1e3 is well formed but illegal, zz is
    // unreadable. The sixth case is a readable FEN without a black king.
    const Case cases[] = {
        {"info depth 3 score cp 5 nodes 9", kStart, {}, ErrorKind::NoMovesFound},
        {"info string hello", kStart, {}, ErrorKind::NoMovesFound},
        {"info pv e2e4 e7e5 e1e3", kStart, {}, ErrorKind::IllegalUciMove},
        {"info pv e2e4 zz", kStart, {}, ErrorKind::ParseUciMove},
        {"info pv e2e4", kStart, {"e2e5"}, ErrorKind::IllegalUciMove},
        {"info pv e2e4",
         "rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1",
         {},
         ErrorKind::ChessPosition},
        {"info pv e2e4", "not a fen", {}, ErrorKind::Fen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        auto line = convert(c.info, c.fen, c.moves);
        ASSERT_FALSE(line);
        EXPECT_EQ(line.error().kind(), c.expected);
    }
    // Too much material is no reason to refuse a position.
    EXPECT_TRUE(convert("info pv b2b4", "4k3/8/8/8/8/P7/PPPPPPPP/4K3 w - - 0 1"));
}

}  // namespace
}  // namespace tarvenel::chess
