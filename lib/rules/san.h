#pragma once
// Standard Algebraic Notation.
//
// Two layers, kept apart:
//  - syntax: parse_san() reads text into a San description without any position, and
//    to_string() renders a San back as standard SAN text ("e8Q" and "0-0" come back as "e8=Q"
//    and "O-O");
//  - meaning: resolve() finds the one legal move a San names in a position (illegal and
//    ambiguous are distinct errors), and san_of()/write_san() write a legal move as SAN with
//    minimal disambiguation and a "+" / "#" suffix.

#include <optional>
#include <string>
#include <string_view>

#include "rules/result.h"
#include "rules/types.h"

namespace rules {

class Position;
class MoveList;

// ---------------------------------------------------------------------------
// Syntax

enum class SanKind : uint8_t {
    Normal,           ///< a piece or pawn move, e.g. "Nbxd7", "e4", "exd8=Q"
    CastleKingSide,   ///< "O-O"
    CastleQueenSide,  ///< "O-O-O"
    Null,             ///< "--", the null move of some PGN files (never legal)
};

enum class SanSuffix : uint8_t { None, Check, Checkmate };

/// One move as written, without a position. For kind Normal: the moving piece kind, the
/// optional from-file and from-rank given for disambiguation (or, for a pawn capture, the
/// from-file), whether "x" was written, the destination and the optional promotion kind.
struct San {
    SanKind kind = SanKind::Normal;
    PieceKind piece = PAWN;
    std::optional<File> from_file;
    std::optional<Rank> from_rank;
    bool capture = false;
    Square to = SQ_A1;
    PieceKind promotion = NO_PIECE_KIND;

    bool operator==(const San&) const = default;
};

/// A San with the check or mate suffix that followed it.
struct SanPlus {
    San san;
    SanSuffix suffix = SanSuffix::None;

    bool operator==(const SanPlus&) const = default;
};

enum class SanError : uint8_t {
    Invalid,    ///< not SAN at all: "invalid san"
    Illegal,    ///< names no legal move of the position: "illegal san"
    Ambiguous,  ///< names more than one legal move: "ambiguous san"
};

/// "invalid san", "illegal san" or "ambiguous san".
std::string_view to_string(SanError error);

/// Reads one SAN move with an optional "+" or "#" suffix. Accepted forms: piece moves with
/// optional disambiguation ("Nf3", "Nbd7", "R1e2", "Qh4xe1"), pawn moves ("e4", "exd5", "e8=Q",
/// "e8Q", "exf8=N"), an optional leading "P" for pawns, castling "O-O" / "O-O-O" (also written
/// with zeros) and the null move "--". Never throws; anything else gives SanError::Invalid.
Result<SanPlus, SanError> parse_san(std::string_view text);

/// Standard SAN text of a move description, suffix included for SanPlus.
std::string to_string(const San& san);
std::string to_string(const SanPlus& san);
/// Appends the text of to_string() to out (no allocation when out has room).
void append_san(std::string& out, const San& san);
void append_san(std::string& out, const SanPlus& san);

// ---------------------------------------------------------------------------
// Meaning, in a position

/// The legal move of pos that san names. A written "x" requires a capture; a missing "x" is
/// accepted for a capture. SanError::Illegal when no legal move matches (the null move never
/// does), SanError::Ambiguous when several do. Only the pieces that could make the move are
/// looked at (Position::legal_moves_to()), with the result of filtering the full legal list.
Result<Move, SanError> resolve(const San& san, const Position& pos);
/// As resolve(), matching against the legal moves of pos that the caller already generated
/// (an importer generates the list once per ply for resolving and for the move index).
Result<Move, SanError> resolve(const San& san, const Position& pos, const MoveList& legal);
namespace detail {
/// resolve() by generating every legal move and filtering: the reference that the targeted
/// resolve() must agree with (for tests and benchmarks).
Result<Move, SanError> resolve_by_generation(const San& san, const Position& pos);
}  // namespace detail
/// Parses and resolves in one step (suffix ignored).
Result<Move, SanError> parse_san_move(std::string_view text, const Position& pos);

/// The SAN description of the legal move m of pos, without suffix: minimal disambiguation
/// (from-file, else from-rank, else both), pawn captures with their from-file.
San san_of(const Position& pos, Move m);
/// As san_of(), reusing the legal moves of pos that the caller already generated.
San san_of(const Position& pos, Move m, const MoveList& legal);
/// san_of() plus the suffix of the position after m: "#" for mate, "+" for check.
SanPlus san_plus_of(const Position& pos, Move m);
/// The SAN text of m with its suffix, e.g. "Qxf7#".
std::string write_san(const Position& pos, Move m);

}  // namespace rules
