// The material-only sacrifice test over small positions whose outcome is plain to see.
#include <gtest/gtest.h>

#include "chess/replay.h"
#include "chess/sacrifice.h"

namespace tarvenel::chess {
namespace {

rules::Position at(const char* fen) {
    auto pos = position_from_fen(fen);
    EXPECT_TRUE(pos) << fen;
    return pos ? *pos : rules::Position();
}

TEST(Sacrifice, EvaluationsOfPlainPositions) {
    EXPECT_EQ(naive_eval(rules::Position()), 0);
    // A checkmated side stands at -10000, so the mating move is worth 10000 to the mover.
    EXPECT_EQ(naive_eval(at("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1")), 10000);
    EXPECT_EQ(qsearch(at("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1"), INT32_MIN, INT32_MAX), -10000);
    // A stalemated side stands pat on its material.
    EXPECT_EQ(qsearch(at("k7/2Q5/1K6/8/8/8/8/8 b - - 0 1"), INT32_MIN, INT32_MAX), -1000);
    EXPECT_EQ(naive_eval(at("k7/2Q5/1K6/8/8/8/8/8 b - - 0 1")), INT32_MIN);
    // The window clamps.
    EXPECT_EQ(qsearch(at("4k3/8/8/8/8/8/8/3QK3 w - - 0 1"), -50, 50), 50);
}

TEST(Sacrifice, MovesThatGiveMaterialAway) {
    struct Case {
        const char* fen;
        const char* move;
        bool sacrifice;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", false},
        // The queen left where a pawn takes it.
        {"4k3/8/6p1/8/8/8/8/3QK3 w - - 0 1", "d1h5", true},
        // Exactly one pawn lost is no sacrifice; a knight is.
        {"4k3/8/8/3p4/8/8/4P3/4K3 w - - 0 1", "e2e4", false},
        {"4k3/8/8/3p4/8/8/3N4/4K3 w - - 0 1", "d2e4", true},
        // Passing up an undefended knight counts too.
        {"k7/8/8/3n4/8/8/8/K2R4 w - - 0 1", "a1b1", true},
        {"k7/8/8/3n4/8/8/8/K2R4 w - - 0 1", "d1d5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.move);
        auto before = at(c.fen);
        auto after = before;
        ASSERT_TRUE(play_uci_moves(after, {c.move}));
        EXPECT_EQ(is_sacrifice(before, after), c.sacrifice);
    }
}

}  // namespace
}  // namespace tarvenel::chess
