/*
 * Turns an 8x8 grid of piece letters into answers that need no picture: which side the board is
 * seen from, a half-turned copy, count warnings and FEN text. The votes do not depend on one
 * another but agree in meaning: true is seen from Black, nullopt is no opinion. grid_to_fen writes
 * the rows as they stand, so a board seen from Black has to go through correct_orientation first.
 */
#include "image_detection/fen_generator.h"

#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "image_detection/placement_table.h"

namespace tarvenel::image_detection {

std::optional<bool> king_rank_vote(const PieceGrid& grid) {
    std::optional<int> white_row, black_row;
    for (int r = 0; r < 8; ++r)
        for (char c : grid[r]) {
            if (c == 'K' && !white_row) white_row = r;
            if (c == 'k' && !black_row) black_row = r;
        }
    if (!white_row || !black_row || *white_row == *black_row) return std::nullopt;
    return *white_row < *black_row;
}

std::optional<bool> piece_heuristic(const PieceGrid& grid) {
    int white_top = 0, black_top = 0, white_bottom = 0, black_bottom = 0;
    for (int r = 0; r < 8; ++r)
        for (char c : grid[r]) {
            if (c == '.') continue;
            const bool white = std::isupper(static_cast<unsigned char>(c));
            if (r < 4) ++(white ? white_top : black_top);
            else ++(white ? white_bottom : black_bottom);
        }
    if (white_top + black_top + white_bottom + black_bottom <= 5) return std::nullopt;
    // Black above and White below both push the score up. In the starting position black_top and
    // white_bottom are 16 each, so the score is 32 and the vote false; turned, it is -32 and true.
    const int score = (black_top + white_bottom) - (black_bottom + white_top);
    if (score >= 4) return false;
    if (score <= -4) return true;
    return std::nullopt;
}

namespace {

/// The row of `kPlacementLogShare` for a square's content; none for an unknown letter.
std::optional<std::size_t> placement_row(char content) {
    if (content == '.') return 0;
    // Row 0 of the table belongs to empty squares, so class i sits at row i + 1.
    for (std::size_t i = 0; i < kClassCount; ++i)
        if (class_letter(static_cast<unsigned>(i)) == content) return i + 1;
    return std::nullopt;
}

/// The odds one orientation must win by: a few squares' worth, so that a board the pieces say
/// little about is left as shown.
constexpr float kPlacementMargin = 1.0f;
/// The log odds the winning orientation must reach itself: a random placement reads unlike a
/// game both ways, and the one it is a little less unlike is no answer.
constexpr float kPlacementLeast = 2.0f;

}  // namespace

PlacementEvidence placement_evidence(const PieceGrid& grid) {
    PlacementEvidence evidence;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const auto row = placement_row(grid[r][c]);
            if (!row) continue;
            const auto& shares = kPlacementLogShare[*row];
            // Row 0, column 1 gives 1, and its partner 63 - 1 = 62 is row 7, column 6.
            const auto square = static_cast<std::size_t>(r) * 8 + static_cast<std::size_t>(c);
            evidence.as_shown += shares[square];
            evidence.turned += shares[63 - square];  // the square half a turn away
        }
    return evidence;
}

std::optional<bool> placement_vote(const PieceGrid& grid) {
    const PlacementEvidence e = placement_evidence(grid);
    // Both tests must pass: 3.5 turned against 2.0 as shown gives true, while 2.8 against 2.2
    // gives no vote because the lead of 0.6 is too small.
    if (e.turned > kPlacementLeast && e.turned - e.as_shown > kPlacementMargin) return true;
    if (e.as_shown > kPlacementLeast && e.as_shown - e.turned > kPlacementMargin) return false;
    return std::nullopt;
}

PieceGrid correct_orientation(const PieceGrid& grid) {
    // A second grid is filled because writing in place would overwrite cells not yet read.
    PieceGrid turned;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) turned[7 - r][7 - c] = grid[r][c];
    return turned;
}

std::vector<std::string> validate_piece_counts(const PieceGrid& grid) {
    int counts[256] = {};
    for (const auto& row : grid)
        for (char c : row)
            if (c != '.') ++counts[static_cast<unsigned char>(c)];
    // Nine and ten allow for all eight pawns promoting to one kind: 1 + 8 queens, 2 + 8 rooks.
    // Each letter is tested alone, so promotions are not set against the pawns left.
    static constexpr std::pair<char, int> kLimits[] = {{'k', 1},  {'K', 1},  {'q', 9},  {'Q', 9},
                                                       {'r', 10}, {'R', 10}, {'n', 10}, {'N', 10},
                                                       {'b', 10}, {'B', 10}, {'p', 8},  {'P', 8}};
    std::vector<std::string> warnings;
    for (auto [letter, limit] : kLimits) {
        const int count = counts[static_cast<unsigned char>(letter)];
        if (count > limit)
            warnings.push_back(
                fmt::format("Invalid piece count: {} x '{}' (max {})", count, letter, limit));
    }
    if (counts['K'] == 0 || counts['k'] == 0)
        warnings.emplace_back("Both sides must have exactly one king");
    return warnings;
}

std::string grid_to_fen(const PieceGrid& grid) {
    std::string fen;
    for (int r = 0; r < 8; ++r) {
        if (r) fen += '/';
        int run = 0;
        for (char c : grid[r]) {
            if (c == '.') {
                ++run;
                continue;
            }
            // The run of empty squares is written before the piece that ends it: "..p....."
            // becomes "2p5".
            if (run) fen += static_cast<char>('0' + run);
            run = 0;
            fen += c;
        }
        if (run) fen += static_cast<char>('0' + run);
    }
    return fen;
}

}  // namespace tarvenel::image_detection
