// The legal-move order. Stored games hold indexes into this list, so every case here pins
// the exact sequence, not just the set of moves.

#include <gtest/gtest.h>

#include "test_util.h"

namespace rules {
namespace {

// Compares generated move lists with lists written out by hand. An OrderCase pairs a FEN and a
// castling mode with one string of UCI moves; the single test builds the position, takes its moves
// as text from test::legal_uci and compares the two strings whole. A move that is absent, extra or
// out of place therefore fails the case.
struct OrderCase {
    const char* name;
    const char* fen;
    // Castling is written with the king's target square in Standard, e1c1, and with the rook's
    // square in Chess960, e1b1 for a rook on b1.
    CastlingMode mode;
    const char* moves;  // UCI, in generation order
};

using test::C960;
using test::STD;

// Neighbouring literals are joined without a space, so a line that continues needs its trailing
// one. A piece's targets rise by square number, a1 = 0 to h8 = 63: the knight on b1 goes to d2
// (11), a3 (16), c3 (18). Within a pawn stage plain moves precede promotions, so g2f3 comes before
// b7a8q.
const OrderCase ORDER_CASES[] = {
    {"start: single pushes, double pushes, then knights",
     "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", STD,
     "a2a3 b2b3 c2c3 d2d3 e2e3 f2f3 g2g3 h2h3 a2a4 b2b4 c2c4 d2d4 e2e4 f2f4 g2g4 h2h4 "
     "b1a3 b1c3 g1f3 g1h3"},
    {"black after 1. e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", STD,
     "a7a6 b7b6 c7c6 d7d6 e7e6 f7f6 g7g6 h7h6 a7a5 b7b5 c7c5 d7d5 e7e5 f7f5 g7g5 h7h5 "
     "b8a6 b8c6 g8f6 g8h6"},
    {"pawn stages: captures to the a-file, to the h-file, pushes; promotions Q R B N",
     "r1r1k3/1P6/8/8/8/5b1n/6P1/4K3 w - - 0 1", STD,
     "g2f3 b7a8q b7a8r b7a8b b7a8n g2h3 b7c8q b7c8r b7c8b b7c8n g2g3 b7b8q b7b8r b7b8b b7b8n "
     "g2g4 e1f1 e1d2"},
    {"knights, bishops, queens by square, then the king", "4k3/8/8/8/8/8/8/1N1QKB2 w - - 0 1", STD,
     "b1d2 b1a3 b1c3 f1e2 f1g2 f1d3 f1h3 f1c4 f1b5 f1a6 d1c1 d1c2 d1d2 d1e2 d1b3 d1d3 d1f3 "
     "d1a4 d1d4 d1g4 d1d5 d1h5 d1d6 d1d7 d1d8 e1d2 e1e2 e1f2"},
    {"rooks, king, castling king side before queen side", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
     STD,
     "a1b1 a1c1 a1d1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 "
     "h1h7 h1h8 e1d1 e1f1 e1d2 e1e2 e1f2 e1g1 e1c1"},
    {"Chess960 castling as king takes rook, king side first", "4k3/8/8/8/8/8/8/1R2K1R1 w GB - 0 1",
     C960,
     "b1a1 b1c1 b1d1 b1b2 b1b3 b1b4 b1b5 b1b6 b1b7 b1b8 g1f1 g1h1 g1g2 g1g3 g1g4 g1g5 g1g6 "
     "g1g7 g1g8 e1d1 e1f1 e1d2 e1e2 e1f2 e1g1 e1b1"},
    {"en passant first, by capturing pawn ascending", "4k3/8/8/2PpP3/8/8/8/4K3 w - d6 0 1", STD,
     "c5d6 e5d6 c5c6 e5e6 e1d1 e1f1 e1d2 e1e2 e1f2"},
    {"in check by a pawn: en passant removing the checker, then king moves",
     "4k3/8/8/3pP3/4K3/8/8/8 w - d6 0 1", STD, "e5d6 e4d3 e4e3 e4f3 e4d4 e4f4 e4d5 e4f5"},
    {"in check by a knight: king moves, then captures of the knight",
     "4k3/8/8/8/8/3n4/8/4KB2 w - - 0 1", STD, "e1d1 e1d2 e1e2 f1d3"},
    {"in check by a rook: king moves off the line, then blocks and captures by kind",
     "4r1k1/8/8/1B6/R7/2N5/8/4K3 w - - 0 1", STD, "e1d1 e1f1 e1d2 e1f2 c3e2 c3e4 b5e2 b5e8 a4e4"},
    {"double check: king moves only", "4k3/8/8/8/2B5/5n2/8/4K2r w - - 0 1", STD, "e1e2 e1f2"},
    {"a pinned rook keeps its moves along the pin line", "4r1k1/8/8/8/8/8/4R3/4K3 w - - 0 1", STD,
     "e2e3 e2e4 e2e5 e2e6 e2e7 e2e8 e1d1 e1f1 e1d2 e1f2"},
    {"en passant that would expose the king along the rank is dropped",
     "8/8/8/KPp4r/8/8/8/4k3 w - c6 0 1", STD, "b5b6 a5a4 a5a6 a5b6"},
    {"castling through an attacked square is not generated",
     "r3k2r/8/b7/8/8/8/8/R3K2R w KQkq - 0 1", STD,
     "a1b1 a1c1 a1d1 a1a2 a1a3 a1a4 a1a5 a1a6 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 h1h8 "
     "e1d1 e1d2 e1f2 e1c1"},
};

TEST(LegalMoveOrder, Cases) {
    for (const OrderCase& c : ORDER_CASES) {
        const Position pos = test::position_of(c.fen, c.mode);
        // EXPECT lets the remaining cases run after a mismatch, so one change in the generator
        // shows all the cases it disturbs.
        EXPECT_EQ(test::legal_uci(pos), c.moves) << c.name << "\n  " << c.fen;
    }
}

}  // namespace
}  // namespace rules
