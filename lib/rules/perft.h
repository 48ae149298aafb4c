#pragma once
// Perft: the number of leaf nodes of the legal move tree to a fixed depth, the standard check
// of a move generator.

#include <cstdint>

#include "rules/position.h"

namespace rules {

enum class PerftCounting : uint8_t {
    Bulk,  ///< at depth 1, count the legal moves without playing them (as Stockfish does)
    Leaf,  ///< play every move down to depth 0
};

/// Leaf nodes of the tree of depth `depth` below pos (1 for depth 0).
uint64_t perft(const Position& pos, int depth, PerftCounting counting = PerftCounting::Bulk);

}  // namespace rules
