/*
 * Counts the leaves of the legal move tree by recursion, playing each move on a copy of the
 * position so that nothing has to be taken back. Both counting modes give the same total.
 */
#include "rules/perft.h"

#include <cassert>

namespace rules {

namespace {

// Needs a depth of at least 1, which perft() ensures: depth 0 would step past the test for 1.
uint64_t perft_bulk(const Position& pos, int depth) {
    MoveList moves;
    pos.legal_moves(moves);
    if (depth == 1) return uint64_t(moves.size());
    uint64_t nodes = 0;
    for (Move m : moves) {
        Position next = pos;
        next.play(m);
        assert(next.is_consistent());
        nodes += perft_bulk(next, depth - 1);
    }
    return nodes;
}

uint64_t perft_leaf(const Position& pos, int depth) {
    if (depth == 0) return 1;
    MoveList moves;
    pos.legal_moves(moves);
    uint64_t nodes = 0;
    for (Move m : moves) {
        Position next = pos;
        next.play(m);
        assert(next.is_consistent());
        nodes += perft_leaf(next, depth - 1);
    }
    return nodes;
}

}  // namespace

uint64_t perft(const Position& pos, int depth, PerftCounting counting) {
    if (depth <= 0) return 1;
    return counting == PerftCounting::Bulk ? perft_bulk(pos, depth) : perft_leaf(pos, depth);
}

}  // namespace rules
