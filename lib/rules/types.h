#pragma once
// Small value types of the rules library: colours, squares, piece kinds, pieces and moves.
// All are plain enums or trivially copyable structs with constexpr helpers.

#include <cstdint>

namespace rules {

// ---------------------------------------------------------------------------
// Colours

enum Color : uint8_t { WHITE, BLACK, COLOR_NB = 2 };

constexpr Color operator~(Color c) { return Color(c ^ BLACK); }

// ---------------------------------------------------------------------------
// Squares, files and ranks. a1 = 0, b1 = 1, ... h1 = 7, a2 = 8, ... h8 = 63.

enum File : int8_t { FILE_A, FILE_B, FILE_C, FILE_D, FILE_E, FILE_F, FILE_G, FILE_H, FILE_NB = 8 };
enum Rank : int8_t { RANK_1, RANK_2, RANK_3, RANK_4, RANK_5, RANK_6, RANK_7, RANK_8, RANK_NB = 8 };

// clang-format off
enum Square : int8_t {
    SQ_A1, SQ_B1, SQ_C1, SQ_D1, SQ_E1, SQ_F1, SQ_G1, SQ_H1,
    SQ_A2, SQ_B2, SQ_C2, SQ_D2, SQ_E2, SQ_F2, SQ_G2, SQ_H2,
    SQ_A3, SQ_B3, SQ_C3, SQ_D3, SQ_E3, SQ_F3, SQ_G3, SQ_H3,
    SQ_A4, SQ_B4, SQ_C4, SQ_D4, SQ_E4, SQ_F4, SQ_G4, SQ_H4,
    SQ_A5, SQ_B5, SQ_C5, SQ_D5, SQ_E5, SQ_F5, SQ_G5, SQ_H5,
    SQ_A6, SQ_B6, SQ_C6, SQ_D6, SQ_E6, SQ_F6, SQ_G6, SQ_H6,
    SQ_A7, SQ_B7, SQ_C7, SQ_D7, SQ_E7, SQ_F7, SQ_G7, SQ_H7,
    SQ_A8, SQ_B8, SQ_C8, SQ_D8, SQ_E8, SQ_F8, SQ_G8, SQ_H8,
    SQ_NONE, SQUARE_NB = 64
};
// clang-format on

constexpr Square make_square(File f, Rank r) { return Square((r << 3) | f); }
constexpr File file_of(Square s) { return File(s & 7); }
constexpr Rank rank_of(Square s) { return Rank(s >> 3); }
constexpr bool is_ok(Square s) { return s >= SQ_A1 && s <= SQ_H8; }
constexpr Square operator+(Square s, int d) { return Square(int(s) + d); }
constexpr Square operator-(Square s, int d) { return Square(int(s) - d); }
/// Rank r as seen from colour c's side (RANK_1 is c's back rank).
constexpr Rank relative_rank(Color c, Rank r) { return Rank(r ^ (c * 7)); }
/// The square mirrored vertically for Black, unchanged for White.
constexpr Square relative_square(Color c, Square s) { return Square(s ^ (c * 56)); }
/// One step forward for colour c.
constexpr int pawn_push(Color c) { return c == WHITE ? 8 : -8; }

constexpr char file_char(File f) { return char('a' + f); }
constexpr char rank_char(Rank r) { return char('1' + r); }

// ---------------------------------------------------------------------------
// Piece kinds and pieces. A Piece is colour * 8 + kind; NO_PIECE has kind NO_PIECE_KIND.

enum PieceKind : uint8_t {
    PAWN,
    KNIGHT,
    BISHOP,
    ROOK,
    QUEEN,
    KING,
    NO_PIECE_KIND,
    PIECE_KIND_NB = 6
};

enum Piece : uint8_t {
    W_PAWN = 0,
    W_KNIGHT,
    W_BISHOP,
    W_ROOK,
    W_QUEEN,
    W_KING,
    NO_PIECE = 6,
    B_PAWN = 8,
    B_KNIGHT,
    B_BISHOP,
    B_ROOK,
    B_QUEEN,
    B_KING,
    PIECE_NB = 16
};

constexpr Piece make_piece(Color c, PieceKind k) { return Piece((c << 3) | k); }
constexpr PieceKind kind_of(Piece p) { return PieceKind(p & 7); }
constexpr Color color_of(Piece p) { return Color(p >> 3); }

/// Upper-case letter of a piece kind ('P', 'N', 'B', 'R', 'Q', 'K').
constexpr char kind_char(PieceKind k) { return "PNBRQK?"[k]; }
/// FEN letter of a piece: upper case for White, lower case for Black.
constexpr char piece_char(Piece p) {
    return color_of(p) == WHITE ? kind_char(kind_of(p)) : char(kind_char(kind_of(p)) + 32);
}
/// The piece kind of an upper-case letter, NO_PIECE_KIND for anything else.
constexpr PieceKind kind_from_char(char c) {
    switch (c) {
        case 'P': return PAWN;
        case 'N': return KNIGHT;
        case 'B': return BISHOP;
        case 'R': return ROOK;
        case 'Q': return QUEEN;
        case 'K': return KING;
        default: return NO_PIECE_KIND;
    }
}

/// Material value in pawns: pawn 1, knight 3, bishop 3, rook 5, queen 9, king 0.
constexpr int material_value(PieceKind k) {
    constexpr int values[] = {1, 3, 3, 5, 9, 0, 0};
    return values[k < NO_PIECE_KIND ? k : NO_PIECE_KIND];
}

// ---------------------------------------------------------------------------
// Castling sides

enum CastlingSide : uint8_t { KING_SIDE, QUEEN_SIDE, CASTLING_SIDE_NB = 2 };

/// The king's destination of a castling move: g-file (king side) or c-file, on c's back rank.
constexpr Square castle_king_to(Color c, CastlingSide s) {
    return relative_square(c, s == KING_SIDE ? SQ_G1 : SQ_C1);
}
/// The rook's destination of a castling move: f-file (king side) or d-file.
constexpr Square castle_rook_to(Color c, CastlingSide s) {
    return relative_square(c, s == KING_SIDE ? SQ_F1 : SQ_D1);
}

// ---------------------------------------------------------------------------
// Move: 16 bits.
//   bits  0-5   to square (for castling: the square of the castling rook)
//   bits  6-11  from square (for castling: the king's square)
//   bits 12-13  promotion kind minus KNIGHT (only meaningful for PROMOTION)
//   bits 14-15  type: NORMAL, PROMOTION, EN_PASSANT, CASTLING
// The moving and captured pieces are read from the position the move belongs to, so two moves
// of one position are the same move exactly when their 16 bits are equal.

enum MoveType : uint16_t {
    NORMAL = 0,
    PROMOTION = 1 << 14,
    EN_PASSANT = 2 << 14,
    CASTLING = 3 << 14,
};

class Move {
public:
    /// Uninitialised, so that a MoveList costs nothing to create; use Move::none() for a value.
    Move() = default;
    constexpr explicit Move(uint16_t raw) : raw_(raw) {}
    constexpr Move(Square from, Square to) : raw_(uint16_t((from << 6) | to)) {}

    static constexpr Move make(MoveType type, Square from, Square to,
                               PieceKind promotion = KNIGHT) {
        return Move(uint16_t(type | ((promotion - KNIGHT) << 12) | (from << 6) | to));
    }
    /// The empty move (a1a1), never legal.
    static constexpr Move none() { return Move(0); }
    /// The null move ("--" / "0000"), never legal; kept apart from none().
    static constexpr Move null() { return Move(65); }

    constexpr Square from() const { return Square((raw_ >> 6) & 0x3F); }
    constexpr Square to() const { return Square(raw_ & 0x3F); }
    constexpr MoveType type() const { return MoveType(raw_ & (3 << 14)); }
    /// The promotion kind of a PROMOTION, NO_PIECE_KIND otherwise.
    constexpr PieceKind promotion() const {
        return type() == PROMOTION ? PieceKind(((raw_ >> 12) & 3) + KNIGHT) : NO_PIECE_KIND;
    }
    constexpr bool is_castling() const { return type() == CASTLING; }
    constexpr bool is_en_passant() const { return type() == EN_PASSANT; }
    constexpr bool is_ok() const { return raw_ != none().raw_ && raw_ != null().raw_; }
    constexpr uint16_t raw() const { return raw_; }

    constexpr bool operator==(const Move&) const = default;

private:
    uint16_t raw_;
};

}  // namespace rules
