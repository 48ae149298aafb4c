#pragma once
// Grid functions that need no image: the orientation votes drawn from where the pieces
// stand, the half turn of a board seen from Black, the piece-count warnings and the
// piece-placement field of FEN.

#include <optional>
#include <string>
#include <vector>

#include "image_detection/piece_types.h"

namespace tarvenel::image_detection {

/// True when the first white king stands above the first black king; none without both
/// kings or with both on one row.
std::optional<bool> king_rank_vote(const PieceGrid& grid);
/// Black above and White below votes false, the reverse true; none with 5 pieces or fewer
/// or a score between -4 and 4.
std::optional<bool> piece_heuristic(const PieceGrid& grid);
/// How much more the board looks like a position of a real game than the same pieces
/// shuffled over the squares, as shown and turned by half a turn (natural log of the odds).
struct PlacementEvidence {
    float as_shown = 0;
    float turned = 0;
};
PlacementEvidence placement_evidence(const PieceGrid& grid);
/// True (seen from Black) when the board reads as a game position turned and clearly better
/// turned than as shown; false for the reverse; none when neither reading stands out, or when
/// the better one still reads little like a game, as with a random placement or a bare
/// endgame.
std::optional<bool> placement_vote(const PieceGrid& grid);
/// Cell (r, c) moves to (7 - r, 7 - c).
PieceGrid correct_orientation(const PieceGrid& grid);
std::vector<std::string> validate_piece_counts(const PieceGrid& grid);
/// The placement field only: no side to move, castling, en passant or counters.
std::string grid_to_fen(const PieceGrid& grid);

}  // namespace tarvenel::image_detection
