#pragma once
// Board: the placement of the pieces, as bitboards per colour and per kind plus a square-indexed
// array. Both forms are kept in step by put() and remove().

#include <array>

#include "rules/bitboard.h"
#include "rules/types.h"

namespace rules {

class Board {
public:
    /// An empty board.
    Board();
    /// The standard starting placement.
    static Board standard();

    // Queries
    Piece piece_at(Square s) const { return squares_[s]; }
    PieceKind kind_at(Square s) const { return kind_of(squares_[s]); }
    Bitboard occupied() const { return by_color_[WHITE] | by_color_[BLACK]; }
    Bitboard pieces(Color c) const { return by_color_[c]; }
    Bitboard pieces(PieceKind k) const { return by_kind_[k]; }
    Bitboard pieces(Color c, PieceKind k) const { return by_color_[c] & by_kind_[k]; }
    Bitboard pieces(PieceKind a, PieceKind b) const { return by_kind_[a] | by_kind_[b]; }
    /// The king of c when c has exactly one, SQ_NONE otherwise.
    Square king_of(Color c) const;
    /// Number of pieces of colour c and kind k.
    int count(Color c, PieceKind k) const { return popcount(pieces(c, k)); }
    /// Material of c in pawns (pawn 1, knight 3, bishop 3, rook 5, queen 9).
    int material_points(Color c) const;
    /// Pieces of colour attacker that attack s when the occupied squares are occupied.
    Bitboard attackers_to(Square s, Color attacker, Bitboard occupied) const;

    // Changes
    /// Puts p on the empty square s.
    void put(Square s, Piece p);
    /// Removes the piece on the occupied square s.
    void remove(Square s);
    /// Removes any piece on s, then puts p there (NO_PIECE leaves s empty).
    void set(Square s, Piece p);

    /// Same pieces on the same squares.
    bool operator==(const Board& other) const;

    /// Whether the bitboards and the square array agree (debug check).
    bool is_consistent() const;

private:
    std::array<Bitboard, PIECE_KIND_NB> by_kind_;
    std::array<Bitboard, COLOR_NB> by_color_;
    std::array<Piece, SQUARE_NB> squares_;
};

// ---------------------------------------------------------------------------
// Inline definitions of the hot paths

inline void Board::put(Square s, Piece p) {
    const Bitboard b = square_bb(s);
    by_kind_[kind_of(p)] |= b;
    by_color_[color_of(p)] |= b;
    squares_[s] = p;
}

inline void Board::remove(Square s) {
    const Piece p = squares_[s];
    const Bitboard b = square_bb(s);
    by_kind_[kind_of(p)] ^= b;
    by_color_[color_of(p)] ^= b;
    squares_[s] = NO_PIECE;
}

inline void Board::set(Square s, Piece p) {
    if (squares_[s] != NO_PIECE) remove(s);
    if (p != NO_PIECE) put(s, p);
}

inline Bitboard Board::attackers_to(Square s, Color attacker, Bitboard occupied) const {
    const Bitboard them = by_color_[attacker];
    return them &
           ((rook_attacks(s, occupied) & (by_kind_[ROOK] | by_kind_[QUEEN])) |
            (bishop_attacks(s, occupied) & (by_kind_[BISHOP] | by_kind_[QUEEN])) |
            (knight_attacks(s) & by_kind_[KNIGHT]) | (pawn_attacks(~attacker, s) & by_kind_[PAWN]) |
            (king_attacks(s) & by_kind_[KING]));
}

}  // namespace rules
