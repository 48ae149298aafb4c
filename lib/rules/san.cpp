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
        case SanKind::Null:
            return false;
        case SanKind::Normal:
            break;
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

}  // namespace

Result<Move, SanError> resolve(const San& san, const Position& pos) {
    return resolve(san, pos, pos.legal_moves());
}

Result<Move, SanError> resolve(const San& san, const Position& pos, const MoveList& legal) {
    Move found = Move::none();
    int count = 0;
    for (Move m : legal) {
        if (!matches(san, pos, m)) continue;
        found = m;
        ++count;
    }
    if (count == 0) return unexpected(SanError::Illegal);
    if (count > 1) return unexpected(SanError::Ambiguous);
    return found;
}

Result<Move, SanError> parse_san_move(std::string_view text, const Position& pos) {
    auto san = parse_san(text);
    if (!san) return unexpected(san.error());
    return resolve(san->san, pos);
}

San san_of(const Position& pos, Move m) {
    return describe(pos, m, pos.legal_moves());
}

San san_of(const Position& pos, Move m, const MoveList& legal) {
    return describe(pos, m, legal);
}

SanPlus san_plus_of(const Position& pos, Move m) {
    return SanPlus{san_of(pos, m), suffix_after(pos, m)};
}

std::string write_san(const Position& pos, Move m) {
    return to_string(san_plus_of(pos, m));
}

}  // namespace rules
