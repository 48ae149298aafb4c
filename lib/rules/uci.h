#pragma once
// UCI move notation: "e2e4", "e7e8q", "0000" for the null move.
//
// Castling is written king-takes-rook ("e1h1") in Chess960 castling mode and as the king's
// step to its destination ("e1g1") in standard mode. Reading accepts both forms in both modes
// (the destination form only when no ordinary legal move has the same squares), so moves of
// engines in either UCI mode resolve.

#include <string>
#include <string_view>

#include "rules/result.h"
#include "rules/types.h"

namespace rules {

class Position;

/// A UCI move as written, without a position.
struct Uci {
    Square from = SQ_A1;
    Square to = SQ_A1;
    PieceKind promotion = NO_PIECE_KIND;
    bool null = false;  ///< "0000"

    bool operator==(const Uci&) const = default;
};

enum class UciError : uint8_t {
    Invalid,  ///< not UCI move text: "invalid uci"
    Illegal,  ///< no legal move of the position: "illegal uci"
};

/// "invalid uci" or "illegal uci".
std::string_view to_string(UciError error);

/// Reads UCI move text (promotion letter in either case).
Result<Uci, UciError> parse_uci(std::string_view text);
/// The legal move of pos that uci names (UciError::Illegal otherwise; the null move is never
/// legal).
Result<Move, UciError> resolve(const Uci& uci, const Position& pos);
/// Parses and resolves in one step.
Result<Move, UciError> parse_uci_move(std::string_view text, const Position& pos);

/// UCI text of a move of pos, castling in the form of pos's castling mode.
std::string write_uci(const Position& pos, Move m);
/// UCI text of a description ("0000" for the null move).
std::string to_string(const Uci& uci);

}  // namespace rules
