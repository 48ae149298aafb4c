#pragma once
// FEN reading and writing.
//
// A FEN is up to six fields separated by single blanks: placement (ranks 8 to 1, '/' between,
// digits for empty squares, an optional "~" after a promoted piece and an optional pocket
// "[...]" or ninth rank), side to move ("w" / "b"), castling, en passant square or "-",
// halfmove clock and fullmove number. Missing trailing fields take their defaults (White,
// no rights, no en passant square, 0, 1). A three-check counter "W+B" may stand before the
// halfmove clock, or "+W+B" (checks given) after the fullmove number.
//
// Castling may be written in standard ("KQkq"), X-FEN (K/Q for the outermost rook, a file
// letter otherwise) or Shredder-FEN (file letters only) notation; all read into rook squares.
// Surrounding white space is ignored.

#include <string>
#include <string_view>

#include "rules/result.h"
#include "rules/setup.h"

namespace rules {

class Position;

enum class FenError : uint8_t {
    Fen,              ///< "invalid fen"
    Board,            ///< "invalid board part in fen"
    Pockets,          ///< "invalid pocket in fen"
    Turn,             ///< "invalid turn part in fen"
    Castling,         ///< "invalid castling part in fen"
    EpSquare,         ///< "invalid ep square in fen"
    RemainingChecks,  ///< "invalid remaining checks in fen"
    Halfmoves,        ///< "invalid halfmove clock in fen"
    Fullmoves,        ///< "invalid fullmove part in fen"
};

std::string_view to_string(FenError error);

/// Reads FEN text into a Setup; nothing about legality is checked here.
Result<Setup, FenError> read_fen(std::string_view text);

/// How castling rights are written.
enum class CastlingNotation : uint8_t {
    XFen,      ///< "K"/"Q" for the outermost rook of a side, the file letter otherwise
    Shredder,  ///< always the file letter ("HAha")
};

/// Writes a Setup as FEN: six fields (plus pockets and check counters when present).
std::string write_fen(const Setup& setup, CastlingNotation notation = CastlingNotation::XFen);
/// Writes the placement field alone.
std::string write_board_fen(const Board& board, Bitboard promoted = 0);

inline constexpr std::string_view STANDARD_FEN =
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

}  // namespace rules
