#pragma once
// Position: a legal chess position, made only from a Setup by from_setup(), which checks it.
// Legal moves are generated in one fixed order (see movegen.cpp); the move index encoding of
// stored games depends on that order, so it must never change.

#include <cstdint>
#include <optional>
#include <string>

#include "rules/board.h"
#include "rules/move_list.h"
#include "rules/result.h"
#include "rules/setup.h"

namespace rules {

// ---------------------------------------------------------------------------
// Errors of from_setup()

/// Reasons why a Setup is no legal position, in the order they are reported.
enum class PositionReason : uint16_t {
    EmptyBoard = 1 << 0,
    MissingKing = 1 << 1,
    TooManyKings = 1 << 2,
    PawnsOnBackrank = 1 << 3,
    InvalidCastlingRights = 1 << 4,
    InvalidEpSquare = 1 << 5,
    OppositeCheck = 1 << 6,
    ImpossibleCheck = 1 << 7,
    TooMuchMaterial = 1 << 8,
    VariantRuleViolated = 1 << 9,
};

/// A set of PositionReason bits.
struct PositionError {
    uint16_t reasons = 0;

    bool has(PositionReason r) const { return reasons & uint16_t(r); }
    /// "illegal position: " and the reasons joined by ", " ("unknown reason" for none), e.g.
    /// "illegal position: missing king, pawns on backrank".
    std::string message() const;
};

/// How castling rights are read from a Setup.
enum class CastlingMode : uint8_t {
    Standard,  ///< king on the e-file, rooks in the corners; UCI castling as e1g1
    Chess960,  ///< king and rook anywhere on the back rank; UCI castling as king takes rook
};

/// Which en passant square a position reports.
enum class EpMode : uint8_t {
    Legal,   ///< only when an en passant capture is legal
    Pseudo,  ///< after every double push (and as given in the setup)
};

// ---------------------------------------------------------------------------

class Position {
public:
    // Construction
    /// The standard starting position.
    Position();
    /// Checks a setup and builds the position; the error lists every reason that applies.
    static Result<Position, PositionError> from_setup(const Setup& setup, CastlingMode mode);
    /// As from_setup(), but reasons in `ignored` (a set of PositionReason bits) are not errors:
    /// the position is built anyway (invalid castling rights and en passant square dropped).
    /// Empty board, missing king, too many kings and opposite check are never ignored.
    static Result<Position, PositionError> from_setup(const Setup& setup, CastlingMode mode,
                                                      uint16_t ignored);
    /// The position as a Setup (no pockets, promoted marks or check counters).
    Setup to_setup(EpMode ep_mode = EpMode::Legal) const;

    // Accessors
    const Board& board() const { return board_; }
    Color turn() const { return turn_; }
    uint32_t halfmoves() const { return halfmoves_; }
    uint32_t fullmoves() const { return fullmoves_; }
    CastlingMode castling_mode() const { return mode_; }
    /// Squares of the rooks that may still castle.
    Bitboard castling_rights() const { return castling_rights_; }
    /// The castling rook of c on side s, SQ_NONE when c may not castle there.
    Square castling_rook(Color c, CastlingSide s) const { return castling_rook_[c][s]; }
    /// The en passant square after a double push (EpMode::Pseudo), SQ_NONE otherwise.
    Square pseudo_ep_square() const { return ep_square_; }
    /// The en passant square when an en passant capture is legal, SQ_NONE otherwise.
    Square legal_ep_square() const;
    Square our_king() const { return king_[turn_]; }

    // Checks and game end
    /// Opponent pieces giving check.
    Bitboard checkers() const {
        return board_.attackers_to(king_[turn_], ~turn_, board_.occupied());
    }
    bool is_check() const { return checkers() != 0; }
    bool is_checkmate() const;
    bool is_stalemate() const;
    /// Neither side can ever mate (no sequence of legal moves ends in mate for either side).
    bool is_insufficient_material() const;
    /// c can never mate, whatever the opponent plays.
    bool has_insufficient_material(Color c) const;
    /// No legal move (mate or stalemate), or insufficient material on both sides.
    bool is_game_over() const { return !has_legal_moves() || is_insufficient_material(); }

    // Moves
    /// Fills list with the legal moves in the fixed legal-move order.
    void legal_moves(MoveList& list) const;
    MoveList legal_moves() const;
    /// Number of legal moves (without writing a list to the caller).
    int count_legal_moves() const;
    bool has_legal_moves() const;
    bool is_legal(Move m) const;
    /// Fills list with the legal moves of a piece of kind k onto to (no castling) whose origin
    /// is in from, in no particular order; each promotion appears as four moves. Empty for a
    /// kind or square out of range. Checks only the few pieces that could make such a move,
    /// so it is much cheaper than legal_moves() for resolving a written move.
    void legal_moves_to(PieceKind k, Square to, Bitboard from, MoveList& list) const;
    /// The castling move on side s when it is legal, Move::none() otherwise.
    Move legal_castling(CastlingSide s) const;
    /// Kind of the piece that m moves.
    PieceKind moving_kind(Move m) const { return board_.kind_at(m.from()); }
    /// Kind of the piece that m captures (PAWN for en passant), NO_PIECE_KIND for none.
    PieceKind captured_kind(Move m) const;
    bool is_capture(Move m) const { return captured_kind(m) != NO_PIECE_KIND; }
    /// Castling side of a castling move: king side when the rook stands on a higher file.
    static CastlingSide castling_side(Move m) { return m.to() > m.from() ? KING_SIDE : QUEEN_SIDE; }

    // Playing moves
    /// Plays the legal move m (unchecked: m must come from legal_moves()).
    void play(Move m);
    /// The position after the legal move m.
    Position after(Move m) const {
        Position next = *this;
        next.play(m);
        return next;
    }

    /// Whether the redundant parts of the position agree (for debug builds and tests).
    bool is_consistent() const;

private:
    struct Blank {};
    explicit Position(Blank) {}

    void set_castling(Color c, CastlingSide s, Square rook);
    void discard_castling(Color c);
    void discard_castling_rook(Square s);

    template <Color Us>
    void generate(MoveList& list) const;
    template <Color Us>
    Move castling_move(CastlingSide s, Bitboard occupied) const;
    bool ep_capture_is_safe(Square from) const;

    Board board_;
    Bitboard castling_rights_ = 0;
    Bitboard castling_path_[COLOR_NB][CASTLING_SIDE_NB] = {};
    Square castling_rook_[COLOR_NB][CASTLING_SIDE_NB] = {{SQ_NONE, SQ_NONE}, {SQ_NONE, SQ_NONE}};
    Square king_[COLOR_NB] = {SQ_NONE, SQ_NONE};
    Square ep_square_ = SQ_NONE;
    Color turn_ = WHITE;
    CastlingMode mode_ = CastlingMode::Standard;
    uint32_t halfmoves_ = 0;
    uint32_t fullmoves_ = 1;
};

}  // namespace rules
