// Perft node counts of published test positions, standard and Chess960.

#include "rules/perft.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace rules {
namespace {

// Counts the leaves of legal-move trees and checks the positions inside them. The table feeds two
// tests: one compares perft at the row's own depth with the stated node count, the other walks the
// same roots three plies deep by a plain recursion, checks the positions it reaches and holds both
// counting modes of perft to its total.
struct PerftCase {
    const char* name;
    const char* fen;
    CastlingMode mode;
    int depth;
    uint64_t nodes;
};

using test::C960;
using test::STD;

// Position 4 and its mirror are one position with the colours exchanged, so their counts must be
// equal; a difference points at code that treats White and Black unequally.
const PerftCase CASES[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", STD, 5, 4865609},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", STD, 4,
     4085603},
    {"position 3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", STD, 5, 674624},
    {"position 4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", STD, 4,
     422333},
    {"position 4 mirrored", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", STD,
     4, 422333},
    {"position 5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", STD, 4, 2103487},
    {"position 6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", STD,
     4, 3894594},
    {"960 start 0", "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", C960, 4, 201143},
    {"960 #1", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", C960, 4,
     326672},
    {"960 #2", "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", C960, 4, 667366},
    {"960 #3", "b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", C960, 4, 273318},
    {"960 #4", "qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9", C960, 4, 382958},
    {"960 #5", "1nbbnrkr/p1p1ppp1/3p4/1p3P1p/3Pq2P/8/PPP1P1P1/QNBBNRKR w HFhf - 0 9", C960, 4,
     1171749},
};

TEST(Perft, PublishedNodeCounts) {
    for (const PerftCase& c : CASES) {
        const Position pos = test::position_of(c.fen, c.mode);
        EXPECT_EQ(perft(pos, c.depth), c.nodes) << c.name << " (" << c.fen << ") depth " << c.depth;
    }
}

// Every position of the tree stays consistent, and bulk counting equals playing every leaf.
uint64_t checked_walk(const Position& pos, int depth, const char* name) {
    // A leaf counts as one node, so depth 3 from the start position gives 8902, the number of
    // three-ply lines.
    if (depth == 0) return 1;
    uint64_t nodes = 0;
    for (Move m : pos.legal_moves()) {
        const Position next = pos.after(m);
        if (!next.is_consistent()) {
            ADD_FAILURE() << name << ": inconsistent after " << write_uci(pos, m) << " in "
                          << write_fen(pos.to_setup(EpMode::Pseudo));
            // This leaves the current node at its first broken position, but the callers go on
            // with their other moves, so one fault can be reported several times.
            return 0;
        }
        nodes += checked_walk(next, depth - 1, name);
    }
    return nodes;
}

TEST(Perft, PositionsStayConsistentAndCountingModesAgree) {
    for (const PerftCase& c : CASES) {
        const Position pos = test::position_of(c.fen, c.mode);
        // The row's depth is not used here, since this walk plays and checks each leaf, which
        // costs far more than counting.
        const uint64_t walked = checked_walk(pos, 3, c.name);
        EXPECT_EQ(walked, perft(pos, 3, PerftCounting::Bulk)) << c.name;
        EXPECT_EQ(walked, perft(pos, 3, PerftCounting::Leaf)) << c.name;
    }
}

}  // namespace
}  // namespace rules
