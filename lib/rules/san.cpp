// SAN in a position: resolving a description to a legal move and writing a legal move.

#include "rules/san.h"

#include "rules/position.h"

namespace rules {

namespace {

bool matches(const San& san, const Position& pos, Move m) {
    switch (san.kind) {
        case SanKind::CastleKingSide:
            return m.is_castling() && Position::castling_side(m) == KING_SIDE;
        case SanKind::CastleQueenSide:
            return m.is_castling() && Position::castling_side(m) == QUEEN_SIDE;
        case SanKind::Null: return false;
        case SanKind::Normal: break;
    }
    if (m.is_castling() || m.to() != san.to || m.promotion() != san.promotion) return false;
    if (pos.moving_kind(m) != san.piece) return false;
    if (san.from_file && file_of(m.from()) != *san.from_file) return false;
    if (san.from_rank && rank_of(m.from()) != *san.from_rank) return false;
    if (san.capture && !pos.is_capture(m)) return false;
    return true;
}

San describe(const Position& pos, Move m, const MoveList& legal) {
    San san;
    if (m.is_castling()) {
        san.kind = Position::castling_side(m) == KING_SIDE ? SanKind::CastleKingSide
                                                           : SanKind::CastleQueenSide;
        return san;
    }
    san.piece = pos.moving_kind(m);
    san.to = m.to();
    san.capture = pos.is_capture(m);
    san.promotion = m.promotion();
    if (san.piece == PAWN) {
        if (san.capture) san.from_file = file_of(m.from());
        return san;
    }
    bool others = false, same_file = false, same_rank = false;
    for (Move other : legal) {
        if (other == m || other.to() != m.to() || other.is_castling() ||
            pos.moving_kind(other) != san.piece)
            continue;
        others = true;
        same_file |= file_of(other.from()) == file_of(m.from());
        same_rank |= rank_of(other.from()) == rank_of(m.from());
    }
    if (others) {
        if (!same_file) {
            san.from_file = file_of(m.from());
        } else if (!same_rank) {
            san.from_rank = rank_of(m.from());
        } else {
            san.from_file = file_of(m.from());
            san.from_rank = rank_of(m.from());
        }
    }
    return san;
}

SanSuffix suffix_after(const Position& pos, Move m) {
    const Position next = pos.after(m);
    if (!next.is_check()) return SanSuffix::None;
    return next.has_legal_moves() ? SanSuffix::Check : SanSuffix::Checkmate;
}

// Whether the side to move might have more legal moves than a MoveList holds (only with more
// material than a game can reach): a bound from each piece's most destinations on any square.
// The full list then drops its last moves, and resolving must see the same list.
bool may_fill_move_list(const Position& pos) {
    const Board& b = pos.board();
    const Color us = pos.turn();
    // At most one queen and 16 pieces: below 27 + 14 * 14 + 8 + 2 (every other piece a rook).
    if (!more_than_one(b.pieces(us, QUEEN)) && popcount(b.pieces(us)) <= 16) return false;
    const Bitboard pawns = b.pieces(us, PAWN);
    const Bitboard seventh = rank_bb(relative_rank(us, RANK_7));
    const int bound = 12 * popcount(pawns & seventh) + 4 * popcount(pawns & ~seventh) +
                      8 * b.count(us, KNIGHT) + 13 * b.count(us, BISHOP) + 14 * b.count(us, ROOK) +
                      27 * b.count(us, QUEEN) + 8 + 2;
    return bound > MoveList::CAPACITY;
}

Result<Move, SanError> select(const San& san, const Position& pos, const MoveList& moves) {
    Move found = Move::none();
    int count = 0;
    for (Move m : moves) {
        if (!matches(san, pos, m)) continue;
        found = m;
        ++count;
    }
    if (count == 0) return unexpected(SanError::Illegal);
    if (count > 1) return unexpected(SanError::Ambiguous);
    return found;
}

}  // namespace

Result<Move, SanError> detail::resolve_by_generation(const San& san, const Position& pos) {
    return select(san, pos, pos.legal_moves());
}

// Only the moves that could match are generated: the legal moves of the named piece kind onto
// the named square, or the one castling move; select() then applies every other condition
// exactly as on the full list.
Result<Move, SanError> resolve(const San& san, const Position& pos) {
    if (may_fill_move_list(pos)) return detail::resolve_by_generation(san, pos);
    switch (san.kind) {
        case SanKind::CastleKingSide:
        case SanKind::CastleQueenSide: {
            const Move m =
                pos.legal_castling(san.kind == SanKind::CastleKingSide ? KING_SIDE : QUEEN_SIDE);
            if (m == Move::none()) return unexpected(SanError::Illegal);
            return m;
        }
        case SanKind::Null: return unexpected(SanError::Illegal);
        case SanKind::Normal: break;
    }
    Bitboard from = ~Bitboard(0);
    if (san.from_file) {
        if (*san.from_file < FILE_A || *san.from_file > FILE_H)
            return unexpected(SanError::Illegal);
        from &= file_bb(*san.from_file);
    }
    if (san.from_rank) {
        if (*san.from_rank < RANK_1 || *san.from_rank > RANK_8)
            return unexpected(SanError::Illegal);
        from &= rank_bb(*san.from_rank);
    }
    MoveList candidates;
    pos.legal_moves_to(san.piece, san.to, from, candidates);
    return select(san, pos, candidates);
}

Result<Move, SanError> resolve(const San& san, const Position& pos, const MoveList& legal) {
    return select(san, pos, legal);
}

Result<Move, SanError> parse_san_move(std::string_view text, const Position& pos) {
    auto san = parse_san(text);
    if (!san) return unexpected(san.error());
    return resolve(san->san, pos);
}

San san_of(const Position& pos, Move m) { return describe(pos, m, pos.legal_moves()); }

San san_of(const Position& pos, Move m, const MoveList& legal) { return describe(pos, m, legal); }

SanPlus san_plus_of(const Position& pos, Move m) {
    return SanPlus{san_of(pos, m), suffix_after(pos, m)};
}

std::string write_san(const Position& pos, Move m) { return to_string(san_plus_of(pos, m)); }

}  // namespace rules
