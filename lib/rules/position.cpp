/*
 * Builds positions from setups, plays moves on them and answers questions about legality and game
 * end. from_setup() derives the king squares, castling rooks, castling paths and en passant square
 * from the setup, and returns either a position or the reasons against it. play() then updates the
 * board and this derived state together; it expects a legal move and does not test for one.
 * Checkmate and stalemate depend on the generated move list, while insufficient material is read
 * from the board alone.
 */
#include "rules/position.h"

#include <cassert>

namespace rules {

// Bit i of reasons selects NAMES[i], so the order of the names must follow the bit values of
// PositionReason. Bits 0 and 1 together give "illegal position: empty board, missing king".
std::string PositionError::message() const {
    static constexpr const char* NAMES[] = {
        "empty board",
        "missing king",
        "too many kings",
        "pawns on backrank",
        "invalid castling rights",
        "invalid ep square",
        "opposite check",
        "impossible check",
        "too much material",
        "variant rule violated",
    };
    std::string out = "illegal position: ";
    bool first = true;
    for (int i = 0; i < int(std::size(NAMES)); ++i) {
        if (!(reasons & (1u << i))) continue;
        if (!first) out += ", ";
        out += NAMES[i];
        first = false;
    }
    // Reached when reasons is zero or holds only bits beyond the table.
    if (first) out += "unknown reason";
    return out;
}

Position::Position() {
    auto standard = from_setup(Setup::standard(), CastlingMode::Standard);
    *this = standard.value();
}

// ---------------------------------------------------------------------------
// From a setup

namespace {

// Pieces beyond what a game from the standard start could have: each extra queen, rook,
// knight or same-coloured bishop needs a promoted pawn.
bool has_standard_material(const Board& board, Color c) {
    auto extra = [](int count, int normal) { return count > normal ? count - normal : 0; };
    const Bitboard bishops = board.pieces(c, BISHOP);
    // The extras are added up and share the eight pawns: two queens and three knights make 1 + 1 =
    // 2 promoted pieces, leaving room for at most six pawns.
    const int promoted = extra(board.count(c, QUEEN), 1) + extra(board.count(c, ROOK), 2) +
                         extra(board.count(c, KNIGHT), 2) +
                         extra(popcount(bishops & LIGHT_SQUARES_BB), 1) +
                         extra(popcount(bishops & DARK_SQUARES_BB), 1);
    return board.count(c, PAWN) + promoted <= 8;
}

}  // namespace

// Needs king_[c] to be set already. The path is what must be empty for castling: king e1 with rook
// h1 gives f1 and g1, with rook a1 it gives b1, c1 and d1. The king's and rook's own squares are
// taken out because in Chess960 either may stand on the other's way.
void Position::set_castling(Color c, CastlingSide s, Square rook) {
    const Square king = king_[c];
    const Square king_to = castle_king_to(c, s), rook_to = castle_rook_to(c, s);
    castling_rook_[c][s] = rook;
    castling_rights_ |= square_bb(rook);
    castling_path_[c][s] = (between(king, king_to) | square_bb(king_to) | between(rook, rook_to) |
                            square_bb(rook_to)) &
                           ~(square_bb(king) | square_bb(rook));
}

Result<Position, PositionError> Position::from_setup(const Setup& setup, CastlingMode mode) {
    return from_setup(setup, mode, 0);
}

// Gathers the reasons instead of stopping at the first, so an error reports them together. Bits
// set in ignored let a setup through despite those reasons, apart from the unplayable ones.
Result<Position, PositionError> Position::from_setup(const Setup& setup, CastlingMode mode,
                                                     uint16_t ignored) {
    // The default constructor itself calls from_setup(), so starting from Position() here would
    // recurse without end.
    Position pos{Blank{}};
    pos.board_ = setup.board;
    pos.turn_ = setup.turn;
    pos.mode_ = mode;
    pos.halfmoves_ = setup.halfmoves;
    // Move numbers start at 1, so a zero in the setup is read as 1.
    pos.fullmoves_ = setup.fullmoves == 0 ? 1 : setup.fullmoves;
    pos.castling_rights_ = 0;
    for (auto& side : pos.castling_path_) side[0] = side[1] = 0;
    for (auto& side : pos.castling_rook_) side[0] = side[1] = SQ_NONE;
    pos.ep_square_ = SQ_NONE;
    uint16_t reasons = 0;
    auto add = [&](PositionReason r) { reasons |= uint16_t(r); };

    const Board& board = setup.board;
    for (Color c : {WHITE, BLACK}) pos.king_[c] = board.king_of(c);

    // Castling rights: per side the outermost rook with a right on the correct side of the
    // king; anything else in the setup's rights is invalid.
    const Bitboard rights_rooks = setup.castling_rights & board.pieces(ROOK);
    for (Color c : {WHITE, BLACK}) {
        const Square king = pos.king_[c];
        const Rank back = relative_rank(c, RANK_1);
        if (king == SQ_NONE || rank_of(king) != back) continue;
        if (mode == CastlingMode::Standard && file_of(king) != FILE_E) continue;
        const Bitboard rooks = rights_rooks & board.pieces(c) & rank_bb(back);
        if (!rooks) continue;
        // On a single rank the lowest bit is the rook nearest the a-file and the highest the one
        // nearest the h-file. With one rook both are the same square, and the comparisons with the
        // king below decide its side.
        const Square a_side = lsb(rooks), h_side = msb(rooks);
        const bool standard = mode == CastlingMode::Standard;
        if (a_side < king && (!standard || file_of(a_side) == FILE_A))
            pos.set_castling(c, QUEEN_SIDE, a_side);
        if (king < h_side && (!standard || file_of(h_side) == FILE_H))
            pos.set_castling(c, KING_SIDE, h_side);
    }
    // Rights that were not taken over show up as a difference. With a king on e1 and Chess960
    // rights for rooks on b1 and c1, only b1 is kept, so the setup is reported.
    if (pos.castling_rights_ != setup.castling_rights) add(PositionReason::InvalidCastlingRights);

    // En passant square: behind a pawn of the opponent that could just have made a double
    // push, with both squares it passed empty.
    const Color us = setup.turn, them = ~us;
    if (setup.ep_square != SQ_NONE) {
        const Square ep = setup.ep_square;
        // With White to move and e6 given, a black pawn must stand on e5 while e6 and e7 are
        // empty. The rank test comes first, which keeps the squares before and behind on the
        // board.
        const bool valid = is_ok(ep) && rank_of(ep) == relative_rank(us, RANK_6) &&
                           board.piece_at(ep - pawn_push(us)) == make_piece(them, PAWN) &&
                           board.piece_at(ep) == NO_PIECE &&
                           board.piece_at(ep + pawn_push(us)) == NO_PIECE;
        if (valid) pos.ep_square_ = ep;
        else add(PositionReason::InvalidEpSquare);
    }

    if (!board.occupied()) add(PositionReason::EmptyBoard);
    if (board.pieces(PAWN) & BACK_RANKS_BB) add(PositionReason::PawnsOnBackrank);
    for (Color c : {WHITE, BLACK}) {
        const Bitboard kings = board.pieces(c, KING);
        if (!kings) add(PositionReason::MissingKing);
        else if (more_than_one(kings)) add(PositionReason::TooManyKings);
    }
    const Square their_king = pos.king_[them];
    if (their_king != SQ_NONE && board.attackers_to(their_king, us, board.occupied()))
        add(PositionReason::OppositeCheck);

    const Square our_king = pos.king_[us];
    if (our_king != SQ_NONE) {
        const Bitboard checkers = board.attackers_to(our_king, them, board.occupied());
        if (checkers) {
            // Both are the same square exactly when there is a single checker.
            const Square a = lsb(checkers), b = msb(checkers);
            if (pos.ep_square_ != SQ_NONE) {
                // The double push gave check itself, or uncovered one slider's check.
                const Square pushed_to = pos.ep_square_ - pawn_push(us);
                // For White to move with e6 as en passant square, the pawn went from e7 to e5. The
                // occupancy below puts it back on e7: a checker other than the pawn that already
                // attacked the king then would have been giving check before the push.
                const Square pushed_from = pos.ep_square_ + pawn_push(us);
                const Bitboard before =
                    (board.occupied() & ~square_bb(pushed_to)) | square_bb(pushed_from);
                if (a != b || (a != pushed_to && board.attackers_to(our_king, them, before)))
                    add(PositionReason::ImpossibleCheck);
            } else if (a != b && (popcount(checkers) > 2 || aligned(a, our_king, b))) {
                // Without an en passant square two checkers are accepted unless they are in line
                // with the king, such as rooks on e1 and e8 against a king on e4.
                add(PositionReason::ImpossibleCheck);
            }
        }
    }

    for (Color c : {WHITE, BLACK})
        if (!has_standard_material(board, c)) add(PositionReason::TooMuchMaterial);

    // Parts that could not be kept are dropped when their reason is ignored. A position
    // without exactly one king per side, or whose side to move could take the enemy king,
    // cannot be played at all, so those reasons are never ignored.
    constexpr uint16_t unplayable =
        uint16_t(PositionReason::EmptyBoard) | uint16_t(PositionReason::MissingKing) |
        uint16_t(PositionReason::TooManyKings) | uint16_t(PositionReason::OppositeCheck);
    // The error carries the full set of reasons found, including those the caller chose to ignore.
    if (reasons & (~ignored | unplayable)) return unexpected(PositionError{reasons});
    return pos;
}

Setup Position::to_setup(EpMode ep_mode) const {
    Setup setup;
    setup.board = board_;
    setup.turn = turn_;
    setup.castling_rights = castling_rights_;
    // EpMode::Legal gives the square only if some en passant capture is legal; otherwise the
    // stored square is given even when no pawn can use it.
    setup.ep_square = ep_mode == EpMode::Legal ? legal_ep_square() : ep_square_;
    setup.halfmoves = halfmoves_;
    setup.fullmoves = fullmoves_;
    return setup;
}

// ---------------------------------------------------------------------------
// Game end

bool Position::is_checkmate() const { return is_check() && !has_legal_moves(); }
bool Position::is_stalemate() const { return !is_check() && !has_legal_moves(); }

bool Position::has_insufficient_material(Color c) const {
    const Board& b = board_;
    const Bitboard ours = b.pieces(c);
    // Pawns, rooks and queens can always mate.
    if (ours & (b.pieces(PAWN) | b.pieces(ROOK) | b.pieces(QUEEN))) return false;
    // A lone knight mates only with help of other enemy pieces (not a queen: it would be
    // a stalemate or capture long before), and two knights can mate.
    if (ours & b.pieces(KNIGHT)) {
        // The count includes the king, so 2 means king and one knight. A knight with a bishop
        // makes 3 and counts as sufficient.
        return popcount(ours) <= 2 && !(b.pieces(~c) & ~b.pieces(KING) & ~b.pieces(QUEEN));
    }
    // Bishops all on one square colour mate only with help of enemy pawns or knights, or of
    // a bishop of the other square colour.
    if (ours & b.pieces(BISHOP)) {
        // Looks at the bishops of both sides: a light-squared bishop against a dark-squared one is
        // not insufficient.
        const bool same_color =
            !(b.pieces(BISHOP) & DARK_SQUARES_BB) || !(b.pieces(BISHOP) & LIGHT_SQUARES_BB);
        return same_color && !b.pieces(PAWN) && !b.pieces(KNIGHT);
    }
    return true;
}

bool Position::is_insufficient_material() const {
    return has_insufficient_material(WHITE) && has_insufficient_material(BLACK);
}

// ---------------------------------------------------------------------------
// Moves

PieceKind Position::captured_kind(Move m) const {
    // The target square of an en passant capture is empty, so looking it up on the board would
    // miss the pawn.
    if (m.is_en_passant()) return PAWN;
    // A castling move has the own rook's square as its target, which a board lookup would report
    // as a captured rook.
    if (m.is_castling()) return NO_PIECE_KIND;
    return board_.kind_at(m.to());
}

Square Position::legal_ep_square() const {
    if (ep_square_ == SQ_NONE) return SQ_NONE;
    // Pawns able to capture stand where an enemy pawn on the en passant square would attack: for
    // White and e6 these are d5 and f5.
    Bitboard candidates = board_.pieces(turn_, PAWN) & pawn_attacks(~turn_, ep_square_);
    while (candidates)
        if (ep_capture_is_safe(pop_lsb(candidates))) return ep_square_;
    return SQ_NONE;
}

// Tests the king against the occupancy after the capture, without changing the board. Both pawns
// leave the same rank at once, which a pin test on one piece cannot see: with a king on a5, pawns
// on d5 and e5 and an enemy rook on h5, taking e5 opens the whole rank.
bool Position::ep_capture_is_safe(Square from) const {
    const Square king = king_[turn_];
    const Square captured = make_square(file_of(ep_square_), rank_of(from));
    const Bitboard occupied =
        (board_.occupied() ^ square_bb(from) ^ square_bb(captured)) | square_bb(ep_square_);
    // The board still holds the captured pawn, so it can appear among the attackers and has to be
    // masked out. This is what allows capturing a pawn that gives check.
    return !(board_.attackers_to(king, ~turn_, occupied) & ~square_bb(captured));
}

MoveList Position::legal_moves() const {
    MoveList list;
    legal_moves(list);
    return list;
}

int Position::count_legal_moves() const {
    MoveList list;
    legal_moves(list);
    return list.size();
}

bool Position::has_legal_moves() const { return count_legal_moves() > 0; }

bool Position::is_legal(Move m) const { return legal_moves().contains(m); }

void Position::discard_castling(Color c) {
    for (CastlingSide s : {KING_SIDE, QUEEN_SIDE}) {
        // The rook square names the bit to clear in castling_rights_, so it must be read before it
        // is reset.
        if (castling_rook_[c][s] != SQ_NONE) castling_rights_ &= ~square_bb(castling_rook_[c][s]);
        castling_rook_[c][s] = SQ_NONE;
        castling_path_[c][s] = 0;
    }
}

// Does nothing for a square without a castling rook. Rights bit, rook square and path are cleared
// together, as is_consistent() expects a rook with its bit set for each stored square.
void Position::discard_castling_rook(Square s) {
    for (Color c : {WHITE, BLACK})
        for (CastlingSide side : {KING_SIDE, QUEEN_SIDE})
            if (castling_rook_[c][side] == s) {
                castling_rook_[c][side] = SQ_NONE;
                castling_path_[c][side] = 0;
                castling_rights_ &= ~square_bb(s);
            }
}

void Position::play(Move m) {
    const Color us = turn_;
    const Square from = m.from(), to = m.to();
    const Piece piece = board_.piece_at(from);
    // An en passant chance lasts one move; only a double push below sets the square again.
    ep_square_ = SQ_NONE;
    ++halfmoves_;
    // Zero right after the increment can only mean the counter wrapped. The test must come before
    // the resets below, whose zeros are real.
    if (halfmoves_ == 0) halfmoves_ = UINT32_MAX;  // saturate

    switch (m.type()) {
        case NORMAL:
        case PROMOTION: {
            const bool capture = board_.piece_at(to) != NO_PIECE;
            if (capture || kind_of(piece) == PAWN) halfmoves_ = 0;
            // The target counts too, since a capture may take a castling rook: a rook going from
            // a1 to a8 can end a right of each side.
            if (castling_rights_ & (square_bb(from) | square_bb(to))) {
                discard_castling_rook(from);
                discard_castling_rook(to);
            }
            if (kind_of(piece) == KING) {
                discard_castling(us);
                king_[us] = to;
            } else if (kind_of(piece) == PAWN && (from ^ to) == 16) {
                // With e2 = 12 and e4 = 28 the exclusive or is 16, while e2 to e3 gives 12 ^ 20 =
                // 24. The square passed over is stored whether or not an enemy pawn can capture
                // there.
                ep_square_ = from + pawn_push(us);
            }
            if (capture) board_.remove(to);
            board_.remove(from);
            board_.put(to, m.type() == PROMOTION ? make_piece(us, m.promotion()) : piece);
            break;
        }
        case EN_PASSANT:
            halfmoves_ = 0;
            // The captured pawn stands beside the capturing one: e5 takes d6 removes the pawn on
            // d5.
            board_.remove(make_square(file_of(to), rank_of(from)));
            board_.remove(from);
            board_.put(to, piece);
            break;
        case CASTLING: {
            const CastlingSide side = castling_side(m);
            const Piece rook = board_.piece_at(to);
            // Both pieces leave before either is put down, because in Chess960 they may swap
            // squares: a king on f1 and a rook on g1 end on g1 and f1.
            board_.remove(from);
            board_.remove(to);
            board_.put(castle_rook_to(us, side), rook);
            board_.put(castle_king_to(us, side), piece);
            king_[us] = castle_king_to(us, side);
            discard_castling(us);
            break;
        }
    }
    // The move number grows after Black's move and stops at its maximum instead of wrapping to 0.
    if (us == BLACK && fullmoves_ != UINT32_MAX) ++fullmoves_;
    turn_ = ~us;
    // Must follow the change of turn, since the check below takes ~turn_ as the side that just
    // moved.
    assert(is_consistent());
}

bool Position::is_consistent() const {
    if (!board_.is_consistent()) return false;
    for (Color c : {WHITE, BLACK}) {
        if (king_[c] == SQ_NONE || board_.piece_at(king_[c]) != make_piece(c, KING)) return false;
        for (CastlingSide s : {KING_SIDE, QUEEN_SIDE}) {
            const Square rook = castling_rook_[c][s];
            if (rook == SQ_NONE) continue;
            if (board_.piece_at(rook) != make_piece(c, ROOK)) return false;
            if (!(castling_rights_ & square_bb(rook))) return false;
        }
    }
    // After White's e2 to e4 it is Black's turn with e3 stored, and the white pawn must be found
    // on e4.
    if (ep_square_ != SQ_NONE &&
        board_.piece_at(ep_square_ - pawn_push(turn_)) != make_piece(~turn_, PAWN))
        return false;
    // The side that just moved is never in check.
    return !board_.attackers_to(king_[~turn_], turn_, board_.occupied());
}

}  // namespace rules
