#pragma once
// Setup: a position as written down, not necessarily legal. FEN reads into a Setup and writes
// from one; only Position::from_setup() turns a Setup into a position that moves can be
// generated for.

#include <array>
#include <cstdint>
#include <optional>

#include "rules/board.h"

namespace rules {

/// Pieces in hand per colour and kind (drop variants); kept so FEN text round-trips.
using Pockets = std::array<std::array<uint8_t, PIECE_KIND_NB>, COLOR_NB>;
/// Remaining checks per colour (three-check); kept so FEN text round-trips.
using RemainingChecks = std::array<uint8_t, COLOR_NB>;

struct Setup {
    Board board;
    /// Squares whose piece is marked as promoted ("~" in FEN).
    Bitboard promoted = 0;
    std::optional<Pockets> pockets;
    Color turn = WHITE;
    /// Castling rights as the squares of the rooks that may still castle.
    Bitboard castling_rights = 0;
    /// The en passant square as written, SQ_NONE for none.
    Square ep_square = SQ_NONE;
    std::optional<RemainingChecks> remaining_checks;
    uint32_t halfmoves = 0;
    uint32_t fullmoves = 1;

    /// The standard starting position.
    static Setup standard();
    /// An empty board, White to move, no rights, clocks 0 and 1.
    static Setup empty() { return Setup{}; }

    /// Equal when every part is equal.
    bool operator==(const Setup&) const = default;
};

}  // namespace rules
