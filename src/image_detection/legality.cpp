/*
 * Checks a grid of recognised pieces against the counts chess allows and edits it where the
 * reading is doubtful. recover_knights_on_starting_squares and repair change the caller's grid,
 * while the counting and reporting functions only read it. repair leans on find_issues: it asks
 * for the issues, blanks one piece, and asks again until nothing removable is left. The confidence
 * grid must be turned the same way as the piece grid, since both are read at the same row and
 * column.
 */
#include "image_detection/legality.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "app/log.h"

namespace tarvenel::image_detection {
namespace {

constexpr std::string_view kTarget = "tarvenel::image_detection";

// Stops at 255, where a plain increment would wrap to 0 and make a large count look small.
void bump(std::uint8_t& count) {
    if (count < 255) ++count;
}

// Plain ASCII ranges, so '.' is neither upper nor lower and an empty square counts for no side.
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }

std::string_view reason_of(const LegalityIssue& issue) {
    struct {
        std::string_view operator()(const TooManyKings&) const { return "extra king"; }
        // repair skips missing kings, so none of its actions carries this text; the overload is
        // here because std::visit needs one for every alternative.
        std::string_view operator()(const MissingKing&) const { return "unfixable (missing king)"; }
        std::string_view operator()(const TooManyPawns&) const { return "extra pawn"; }
        std::string_view operator()(const PawnOnBackRank&) const { return "pawn on back rank"; }
        std::string_view operator()(const TooManyPieces&) const { return "over piece budget"; }
    } visitor;
    return std::visit(visitor, issue);
}

std::string_view piece_name(char c) {
    switch (c) {
        case 'K': return "white king";
        case 'k': return "black king";
        case 'Q': return "white queen";
        case 'q': return "black queen";
        case 'R': return "white rook";
        case 'r': return "black rook";
        case 'B': return "white bishop";
        case 'b': return "black bishop";
        case 'N': return "white knight";
        case 'n': return "black knight";
        case 'P': return "white pawn";
        case 'p': return "black pawn";
        default: return "unknown piece";
    }
}

std::string debug_form(const LegalityIssue& issue) {
    struct {
        std::string operator()(const TooManyKings& i) const {
            return fmt::format("TooManyKings {{ white: {}, count: {} }}", i.white, i.count);
        }
        std::string operator()(const MissingKing& i) const {
            return fmt::format("MissingKing {{ white: {} }}", i.white);
        }
        std::string operator()(const TooManyPawns& i) const {
            return fmt::format("TooManyPawns {{ white: {}, count: {} }}", i.white, i.count);
        }
        std::string operator()(const PawnOnBackRank& i) const {
            return fmt::format("PawnOnBackRank {{ row: {}, col: {}, piece: '{}' }}", i.row, i.col,
                               i.piece);
        }
        std::string operator()(const TooManyPieces& i) const {
            return fmt::format("TooManyPieces {{ white: {}, count: {} }}", i.white, i.count);
        }
    } visitor;
    return std::visit(visitor, issue);
}

// Counts the side's knights and pieces once, before any change, so with no knights on the board
// both starting squares can turn in one call.
void recover_side(PieceGrid& grid, const ConfidenceGrid& confidence, bool white) {
    const char knight = white ? 'N' : 'n', bishop = white ? 'B' : 'b';
    int knights = 0, pieces = 0;
    for (const auto& row : grid)
        for (char c : row) {
            if (c == knight) ++knights;
            // The '.' test is needed because isupper is 0 for it as well, and empty squares would
            // count as Black's pieces.
            if (c != '.' && (white ? std::isupper(static_cast<unsigned char>(c)) != 0
                                   : std::isupper(static_cast<unsigned char>(c)) == 0))
                ++pieces;
        }
    if (!(knights < 2 && pieces > 5)) return;
    // Row 7 is rank 1 and row 0 is rank 8, so the grid must already be oriented; columns 1 and 6
    // are the b and g files.
    const int row = white ? 7 : 0;
    for (int col : {1, 6}) {
        // A bishop the network is sure of is a bishop on b1 as anywhere else.
        if (grid[row][col] != bishop || confidence[row][col] >= kSureOfBishop) continue;
        grid[row][col] = knight;
        if (white)
            log::info(
                kTarget,
                "[knight-recover] white g1/b1 bishop -> knight at col={} (knights={}, total={})",
                col, knights, pieces);
        else
            log::info(
                kTarget,
                "[knight-recover] black g8/b8 bishop -> knight at col={} (knights={}, total={})",
                col, knights, pieces);
    }
}

}  // namespace

RookBishopTally count_rook_bishop_tally(const PieceGrid& grid) {
    RookBishopTally t;
    for (const auto& row : grid)
        for (char c : row) {
            if (c == 'R') bump(t.white_rooks);
            if (c == 'r') bump(t.black_rooks);
            if (c == 'B') bump(t.white_bishops);
            if (c == 'b') bump(t.black_bishops);
            if (upper(c)) bump(t.white_total);
            if (lower(c)) bump(t.black_total);
        }
    return t;
}

// Lists the broken rules in a fixed order that matters to repair, which deals with the first
// removable entry: kings, then pawns, then totals, then back ranks. Three white kings yield one
// entry with count 3, but each pawn on a back rank gets its own.
std::vector<LegalityIssue> find_issues(const PieceGrid& grid) {
    std::uint8_t white_kings = 0, black_kings = 0, white_pawns = 0, black_pawns = 0, white = 0,
                 black = 0;
    for (const auto& row : grid)
        for (char c : row) {
            if (c == 'K') bump(white_kings);
            if (c == 'k') bump(black_kings);
            if (c == 'P') bump(white_pawns);
            if (c == 'p') bump(black_pawns);
            if (upper(c)) bump(white);
            if (lower(c)) bump(black);
        }
    std::vector<LegalityIssue> issues;
    if (white_kings >= 2) issues.push_back(TooManyKings{true, white_kings});
    if (black_kings >= 2) issues.push_back(TooManyKings{false, black_kings});
    if (white_kings == 0) issues.push_back(MissingKing{true});
    if (black_kings == 0) issues.push_back(MissingKing{false});
    if (white_pawns > 8) issues.push_back(TooManyPawns{true, white_pawns});
    if (black_pawns > 8) issues.push_back(TooManyPawns{false, black_pawns});
    if (white > 16) issues.push_back(TooManyPieces{true, white});
    if (black > 16) issues.push_back(TooManyPieces{false, black});
    for (int row : {0, 7})
        for (int col = 0; col < 8; ++col)
            if (grid[row][col] == 'P' || grid[row][col] == 'p')
                issues.push_back(PawnOnBackRank{row, col, grid[row][col]});
    return issues;
}

std::string format_repair_action(const RepairAction& a) {
    // Column 1 and row 7 give 'b' and 8 - 7 = 1, which is b1.
    const std::string square = fmt::format("{}{}", static_cast<char>('a' + a.col), 8 - a.row);
    return fmt::format("Removed {} at {} ({}, confidence {:.2f})", piece_name(a.piece), square,
                       reason_of(a.issue), a.confidence);
}

std::string format_issues(const std::vector<LegalityIssue>& issues) {
    std::string out = "[";
    for (std::size_t i = 0; i < issues.size(); ++i) out += (i ? ", " : "") + debug_form(issues[i]);
    return out + "]";
}

void recover_knights_on_starting_squares(PieceGrid& grid, const ConfidenceGrid& confidence) {
    recover_side(grid, confidence, true);
    recover_side(grid, confidence, false);
}

// Edits a copy and hands it back at the end. Each pass removes one piece and looks for issues
// afresh, because one removal can cure several: with nine white pawns, the least certain of them
// on rank 8, removing that one settles both the count and the back rank.
RepairReport repair(PieceGrid& grid, const ConfidenceGrid& confidence) {
    RepairReport report;
    report.found = find_issues(grid);
    if (report.found.empty()) return report;
    PieceGrid work = grid;
    // Each pass empties an occupied square, and the board has 64.
    for (int iteration = 0; iteration < 64; ++iteration) {
        auto issues = find_issues(work);
        auto target = std::find_if(issues.begin(), issues.end(), [](const LegalityIssue& i) {
            return !std::holds_alternative<MissingKing>(i);
        });
        // Only missing kings are left, and taking pieces away cannot bring one back.
        if (target == issues.end()) break;
        struct Candidate {
            int row, col;
            char piece;
            float confidence;
        };
        std::vector<Candidate> candidates;
        auto add_where = [&](auto predicate) {
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    if (predicate(work[r][c]))
                        candidates.push_back({r, c, work[r][c], confidence[r][c]});
        };
        if (auto* kings = std::get_if<TooManyKings>(&*target)) {
            const char king = kings->white ? 'K' : 'k';
            add_where([&](char c) { return c == king; });
        } else if (auto* pawns = std::get_if<TooManyPawns>(&*target)) {
            const char pawn = pawns->white ? 'P' : 'p';
            add_where([&](char c) { return c == pawn; });
        } else if (auto* back = std::get_if<PawnOnBackRank>(&*target)) {
            candidates.push_back({back->row, back->col, work[back->row][back->col],
                                  confidence[back->row][back->col]});
        } else if (auto* pieces = std::get_if<TooManyPieces>(&*target)) {
            // Kings are spared, as taking the only one to meet the limit of 16 would swap this
            // issue for a missing king, which removals cannot cure.
            const bool white = pieces->white;
            add_where(
                [&](char c) { return white ? (upper(c) && c != 'K') : (lower(c) && c != 'k'); });
        }
        if (candidates.empty()) break;
        // Lowest confidence first; equal or incomparable ones by row, then column.
        auto key = [](float v) { return std::isnan(v) ? INFINITY : v; };
        // NaN is read as infinity because comparing it directly would break the strict ordering
        // the sort needs; such a piece goes last. With 0.42 at row 3, column 1 and also at row 2,
        // column 5, the latter is removed.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](const Candidate& a, const Candidate& b) {
                             if (key(a.confidence) != key(b.confidence))
                                 return key(a.confidence) < key(b.confidence);
                             return std::pair{a.row, a.col} < std::pair{b.row, b.col};
                         });
        const Candidate& removed = candidates.front();
        // The action below takes the letter from the candidate, since this clears it from the
        // grid.
        work[removed.row][removed.col] = '.';
        report.actions.push_back(
            {removed.row, removed.col, *target, removed.confidence, removed.piece});
    }
    // A side with no king still shows up here, and recognise_board then asks for the user's
    // confirmation.
    report.remaining = find_issues(work);
    grid = work;
    if (!report.remaining.empty())
        log::warn(
            kTarget,
            "[detection] position could not be made legal; flagging for user confirmation. remaining issues: {}",
            format_issues(report.remaining));
    else log::info(kTarget, "[detection] repaired {} legality issues", report.actions.size());
    return report;
}

DeficitReport deficit_report(const PieceGrid& grid) {
    const RookBishopTally t = count_rook_bishop_tally(grid);
    DeficitReport report;
    auto side = [&](std::string_view colour, int rooks, int bishops, int total) {
        // A side with five pieces or fewer can well have lost its rooks, so only six or more raise
        // a warning.
        if (rooks != 0 || total < 6) return;
        // Promotion aside, a side has at most two bishops. With no rooks and 9 pieces, 2 bishops
        // suggest missed rooks, while 3 suggest rooks read as bishops and set confusion.
        if (bishops <= 2) {
            report.warnings.push_back(
                fmt::format("0 {0} rooks detected with {1} {0} pieces: possibly missed rook(s)",
                            colour, total));
        } else {
            report.warnings.push_back(fmt::format(
                "0 {0} rooks detected but {1} {0} bishops and {2} pieces: likely rook/bishop misclassification",
                colour, bishops, total));
            report.confusion = true;
        }
    };
    side("white", t.white_rooks, t.white_bishops, t.white_total);
    side("black", t.black_rooks, t.black_bishops, t.black_total);
    return report;
}

}  // namespace tarvenel::image_detection
