/*
 * Builds the standard placement through put(), so that the bitboards and the square array stay in
 * step, and answers queries about kings, material, equality and the agreement of the two forms.
 */
#include "rules/board.h"

namespace rules {

// The squares need NO_PIECE explicitly, as set() relies on it to tell an empty square.
Board::Board() : by_kind_{}, by_color_{} { squares_.fill(NO_PIECE); }

Board Board::standard() {
    Board board;
    const PieceKind back[8] = {ROOK, KNIGHT, BISHOP, QUEEN, KING, BISHOP, KNIGHT, ROOK};
    for (int f = 0; f < 8; ++f) {
        board.put(make_square(File(f), RANK_1), make_piece(WHITE, back[f]));
        board.put(make_square(File(f), RANK_2), W_PAWN);
        board.put(make_square(File(f), RANK_7), B_PAWN);
        board.put(make_square(File(f), RANK_8), make_piece(BLACK, back[f]));
    }
    return board;
}

Square Board::king_of(Color c) const {
    const Bitboard kings = pieces(c, KING);
    return kings && !more_than_one(kings) ? lsb(kings) : SQ_NONE;
}

int Board::material_points(Color c) const {
    int total = 0;
    // Stops before KING, so kings add nothing; the standard placement gives 8 + 6 + 6 + 10 + 9 =
    // 39.
    for (int k = PAWN; k < KING; ++k)
        total += material_value(PieceKind(k)) * count(c, PieceKind(k));
    return total;
}

bool Board::operator==(const Board& other) const {
    // squares_ is left out because it follows from the bitboards.
    return by_kind_ == other.by_kind_ && by_color_ == other.by_color_;
}

bool Board::is_consistent() const {
    if (by_color_[WHITE] & by_color_[BLACK]) return false;
    Bitboard all_kinds = 0;
    for (int k = 0; k < PIECE_KIND_NB; ++k) {
        // all_kinds holds the kinds seen so far, so an overlap means a square with two kinds.
        if (all_kinds & by_kind_[k]) return false;
        all_kinds |= by_kind_[k];
    }
    if (all_kinds != occupied()) return false;
    for (int s = 0; s < SQUARE_NB; ++s) {
        const Piece p = squares_[s];
        const Bitboard b = square_bb(Square(s));
        if (p == NO_PIECE) {
            if (all_kinds & b) return false;
        } else if (!(by_kind_[kind_of(p)] & by_color_[color_of(p)] & b)) {
            return false;
        }
    }
    return true;
}

}  // namespace rules
