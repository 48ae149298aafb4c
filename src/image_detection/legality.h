#pragma once
// Legality repair of a recognised grid (row 0 is rank 8 once oriented): removes the least
// confident offending piece, one at a time, while a king, pawn or piece count or a pawn on a
// back rank breaks the rules; restores knights read as bishops on their starting squares;
// and warns when rooks seem to be missing.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "image_detection/piece_types.h"

namespace tarvenel::image_detection {

struct RookBishopTally {
    std::uint8_t white_rooks = 0, black_rooks = 0, white_bishops = 0, black_bishops = 0;
    std::uint8_t white_total = 0, black_total = 0;  // letters A-Z and a-z; all counts stop at 255
};

struct TooManyKings {
    bool white;
    std::uint8_t count;
};
struct MissingKing {
    bool white;
};
struct TooManyPawns {
    bool white;
    std::uint8_t count;
};
struct PawnOnBackRank {
    int row, col;
    char piece;
};
struct TooManyPieces {
    bool white;
    std::uint8_t count;
};
using LegalityIssue =
    std::variant<TooManyKings, MissingKing, TooManyPawns, PawnOnBackRank, TooManyPieces>;

struct RepairAction {
    int row = 0, col = 0;
    LegalityIssue issue;
    float confidence = 0;
    char piece = '.';
};

struct RepairReport {
    std::vector<LegalityIssue> found;
    std::vector<RepairAction> actions;
    std::vector<LegalityIssue> remaining;
};

struct DeficitReport {
    std::vector<std::string> warnings;
    bool confusion = false;
};

RookBishopTally count_rook_bishop_tally(const PieceGrid& grid);
std::vector<LegalityIssue> find_issues(const PieceGrid& grid);
/// "Removed white king at b1 (extra king, confidence 0.43)".
std::string format_repair_action(const RepairAction& action);
/// Debug form of the issues: "[MissingKing { white: true }, ...]".
std::string format_issues(const std::vector<LegalityIssue>& issues);

/// Turns "B" on b1/g1 (and "b" on b8/g8) into knights when a side has fewer than two
/// knights and more than five pieces, unless the bishop was read with a confidence of
/// `kSureOfBishop` or more.
void recover_knights_on_starting_squares(PieceGrid& grid, const ConfidenceGrid& confidence);
inline constexpr float kSureOfBishop = 0.8f;
/// Repairs `grid` in place; at most 64 removals.
RepairReport repair(PieceGrid& grid, const ConfidenceGrid& confidence);
DeficitReport deficit_report(const PieceGrid& grid);

}  // namespace tarvenel::image_detection
