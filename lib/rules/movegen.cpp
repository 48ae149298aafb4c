// Legal move generation in the fixed legal-move order.
//
// Stored games hold the index of each move in this list, so the order below is a file format:
//
//  1. En passant captures, by capturing pawn's square ascending (also when in check).
//  2. Not in check:
//     a. pawn moves with target set T = every square without an own piece,
//     b. knight, bishop, rook, queen moves: per kind, pieces by square ascending, each piece's
//        destinations ascending, destinations in T,
//     c. king moves to squares not attacked by the opponent (with the king still on its
//        square), ascending,
//     d. castling king side, then queen side.
//  3. In check: king moves first (as 2c, and also not along the line of a checking slider);
//     then, against a single checker only, 2a and 2b with T = the squares between king and
//     checker plus the checker's square. Never castling.
//  4. Moves that would leave the king attacked are dropped without changing the order of the
//     rest: a pinned piece keeps only moves along its pin line; an en passant capture stays
//     only when the king is safe after it. (Done while generating, which gives the same list.)
//
// Pawn moves for a target set T, each group by destination ascending; a promotion is four
// moves in the order queen, rook, bishop, knight:
//  captures towards the a-file (not promoting), the same onto the last rank (promotions),
//  captures towards the h-file (not promoting), the same onto the last rank,
//  single pushes (not promoting), single pushes onto the last rank, double pushes.

#include "rules/position.h"

namespace rules {

namespace {

template <Color Us>
struct Generator {
    static constexpr Color Them = ~Us;
    static constexpr int Up = Us == WHITE ? 8 : -8;
    static constexpr int UpLeft = Us == WHITE ? 7 : -9;   // towards the a-file
    static constexpr int UpRight = Us == WHITE ? 9 : -7;  // towards the h-file
    static constexpr Bitboard Rank3 = Us == WHITE ? rank_bb(RANK_3) : rank_bb(RANK_6);
    static constexpr Bitboard LastRank = Us == WHITE ? RANK_8_BB : RANK_1_BB;

    const Board& board;
    MoveList& list;
    Square king;
    Bitboard us, them, occupied, pinned;

    bool allowed(Square from, Square to) const {
        return !(pinned & square_bb(from)) || (line(king, from) & square_bb(to));
    }

    void push_promotions(Square from, Square to) {
        list.push_back(Move::make(PROMOTION, from, to, QUEEN));
        list.push_back(Move::make(PROMOTION, from, to, ROOK));
        list.push_back(Move::make(PROMOTION, from, to, BISHOP));
        list.push_back(Move::make(PROMOTION, from, to, KNIGHT));
    }

    template <int Delta>
    void pawn_group(Bitboard targets) {
        Bitboard normal = targets & ~LastRank;
        while (normal) {
            const Square to = pop_lsb(normal);
            const Square from = to - Delta;
            if (allowed(from, to)) list.push_back(Move(from, to));
        }
        Bitboard promoting = targets & LastRank;
        while (promoting) {
            const Square to = pop_lsb(promoting);
            const Square from = to - Delta;
            if (allowed(from, to)) push_promotions(from, to);
        }
    }

    void pawn_moves(Bitboard target) {
        const Bitboard pawns = board.pieces(Us, PAWN);
        pawn_group<UpLeft>(shift<UpLeft>(pawns) & them & target);
        pawn_group<UpRight>(shift<UpRight>(pawns) & them & target);
        const Bitboard single = shift<Up>(pawns) & ~occupied;
        pawn_group<Up>(single & target);
        Bitboard double_pushes = shift<Up>(single & Rank3) & ~occupied & target;
        while (double_pushes) {
            const Square to = pop_lsb(double_pushes);
            const Square from = to - 2 * Up;
            if (allowed(from, to)) list.push_back(Move(from, to));
        }
    }

    template <PieceKind Kind>
    void piece_moves(Bitboard target) {
        Bitboard pieces = board.pieces(Us, Kind);
        while (pieces) {
            const Square from = pop_lsb(pieces);
            Bitboard targets;
            if constexpr (Kind == KNIGHT) targets = knight_attacks(from);
            if constexpr (Kind == BISHOP) targets = bishop_attacks(from, occupied);
            if constexpr (Kind == ROOK) targets = rook_attacks(from, occupied);
            if constexpr (Kind == QUEEN) targets = queen_attacks(from, occupied);
            targets &= target;
            if (pinned & square_bb(from)) targets &= line(king, from);
            while (targets) list.push_back(Move(from, pop_lsb(targets)));
        }
    }

    void non_king_moves(Bitboard target) {
        pawn_moves(target);
        piece_moves<KNIGHT>(target);
        piece_moves<BISHOP>(target);
        piece_moves<ROOK>(target);
        piece_moves<QUEEN>(target);
    }

    void king_moves(Bitboard excluded) {
        Bitboard targets = king_attacks(king) & ~us & ~excluded;
        while (targets) {
            const Square to = pop_lsb(targets);
            if (!board.attackers_to(to, Them, occupied)) list.push_back(Move(king, to));
        }
    }
};

}  // namespace

template <Color Us>
inline Move Position::castling_move(CastlingSide side, Bitboard occupied) const {
    constexpr Color Them = ~Us;
    const Square king = king_[Us], rook = castling_rook_[Us][side];
    if (rook == SQ_NONE || (castling_path_[Us][side] & occupied)) return Move::none();
    // Neither the king's square (no castling out of check) nor any square it passes or
    // reaches may be attacked, with the king already gone from its square.
    const Square king_to = castle_king_to(Us, side);
    const Bitboard without_king = occupied ^ square_bb(king);
    Bitboard king_path = between(king, king_to) | square_bb(king);
    while (king_path)
        if (board_.attackers_to(pop_lsb(king_path), Them, without_king)) return Move::none();
    // The rook may have shielded the king's destination (Chess960: a rook beyond the king).
    const Bitboard after = without_king ^ square_bb(rook) ^ square_bb(castle_rook_to(Us, side));
    if (board_.attackers_to(king_to, Them, after)) return Move::none();
    return Move::make(CASTLING, king, rook);
}

template <Color Us>
void Position::generate(MoveList& list) const {
    using Gen = Generator<Us>;
    constexpr Color Them = Gen::Them;
    const Square king = king_[Us];
    const Bitboard us = board_.pieces(Us), them = board_.pieces(Them);
    const Bitboard occupied = us | them;

    // 1. En passant captures.
    if (ep_square_ != SQ_NONE) {
        Bitboard candidates = board_.pieces(Us, PAWN) & pawn_attacks(Them, ep_square_);
        while (candidates) {
            const Square from = pop_lsb(candidates);
            if (ep_capture_is_safe(from)) list.push_back(Move::make(EN_PASSANT, from, ep_square_));
        }
    }

    // Own pieces alone between the king and an enemy slider may move only along that line.
    Bitboard pinned = 0;
    Bitboard snipers = ((rook_attacks(king, 0) & board_.pieces(ROOK, QUEEN)) |
                        (bishop_attacks(king, 0) & board_.pieces(BISHOP, QUEEN))) &
                       them;
    while (snipers) {
        const Bitboard blockers = between(king, pop_lsb(snipers)) & occupied;
        if (blockers && !more_than_one(blockers)) pinned |= blockers & us;
    }

    Gen gen{board_, list, king, us, them, occupied, pinned};
    const Bitboard checkers = board_.attackers_to(king, Them, occupied);
    if (!checkers) {
        gen.non_king_moves(~us);
        gen.king_moves(0);
        for (CastlingSide side : {KING_SIDE, QUEEN_SIDE}) {
            const Move castling = castling_move<Us>(side, occupied);
            if (castling != Move::none()) list.push_back(castling);
        }
    } else {
        // The king may not step back along the line of a checking slider.
        Bitboard excluded = 0;
        Bitboard sliders = checkers & ~board_.pieces(KNIGHT, PAWN);
        while (sliders) {
            const Square checker = pop_lsb(sliders);
            excluded |= line(checker, king) & ~square_bb(checker);
        }
        gen.king_moves(excluded);
        if (!more_than_one(checkers)) {
            const Square checker = lsb(checkers);
            gen.non_king_moves(between(king, checker) | square_bb(checker));
        }
    }
}

Move Position::legal_castling(CastlingSide side) const {
    return turn_ == WHITE ? castling_move<WHITE>(side, board_.occupied())
                          : castling_move<BLACK>(side, board_.occupied());
}

void Position::legal_moves_to(PieceKind kind, Square to, Bitboard from, MoveList& list) const {
    list.clear();
    if (!is_ok(to) || kind >= NO_PIECE_KIND) return;
    const Color us = turn_, them = ~us;
    const Bitboard target = square_bb(to), occupied = board_.occupied();
    if (board_.pieces(us) & target) return;
    const Square king = king_[us];

    if (kind == KING) {
        if ((king_attacks(king) & target) && (from & square_bb(king)) &&
            !board_.attackers_to(to, them, occupied ^ square_bb(king)))
            list.push_back(Move(king, to));
        return;
    }

    // A move from a square s onto to that removes no other piece is legal when nothing but
    // a piece captured on to attacks the king afterwards.
    auto leaves_king_safe = [&](Square s) {
        return !(board_.attackers_to(king, them, (occupied ^ square_bb(s)) | target) & ~target);
    };

    if (kind != PAWN) {
        Bitboard origins = attacks(kind, to, occupied) & board_.pieces(us, kind) & from;
        while (origins) {
            const Square s = pop_lsb(origins);
            if (leaves_king_safe(s)) list.push_back(Move(s, to));
        }
        return;
    }

    const Bitboard pawns = board_.pieces(us, PAWN);
    Bitboard origins;
    if (board_.pieces(them) & target) {
        origins = pawn_attacks(them, to) & pawns & from;
    } else if (to == ep_square_) {
        origins = pawn_attacks(them, to) & pawns & from;
        while (origins) {
            const Square s = pop_lsb(origins);
            if (ep_capture_is_safe(s)) list.push_back(Move::make(EN_PASSANT, s, to));
        }
        return;
    } else {
        // A single push from the square behind, or a double push across an empty square.
        const Bitboard behind = us == WHITE ? target >> 8 : target << 8;
        if (behind & occupied) origins = behind & pawns & from;
        else if (rank_of(to) == relative_rank(us, RANK_4))
            origins = (us == WHITE ? target >> 16 : target << 16) & pawns & from;
        else origins = 0;
    }
    const bool promoting = rank_of(to) == relative_rank(us, RANK_8);
    while (origins) {
        const Square s = pop_lsb(origins);
        if (!leaves_king_safe(s)) continue;
        if (!promoting) {
            list.push_back(Move(s, to));
            continue;
        }
        for (PieceKind k : {QUEEN, ROOK, BISHOP, KNIGHT})
            list.push_back(Move::make(PROMOTION, s, to, k));
    }
}

void Position::legal_moves(MoveList& list) const {
    list.clear();
    if (turn_ == WHITE) generate<WHITE>(list);
    else generate<BLACK>(list);
}

template void Position::generate<WHITE>(MoveList&) const;
template void Position::generate<BLACK>(MoveList&) const;

}  // namespace rules
