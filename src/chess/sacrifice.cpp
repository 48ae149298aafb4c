/*
 * Decides whether a move gives up material by comparing searches of the positions before and after
 * it. naive_eval tries each legal move and lets qsearch play out the captures that follow, with
 * piece values as the measure. Scores are seen from the side to move, so they change sign at each
 * ply.
 */
#include "chess/sacrifice.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tarvenel::chess {
namespace {

constexpr int32_t kMated = -10000;
constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
constexpr int32_t kHighest = std::numeric_limits<int32_t>::max();

int32_t piece_value(rules::PieceKind kind) {
    switch (kind) {
        case rules::PAWN: return 100;
        case rules::KNIGHT: return 300;
        case rules::BISHOP: return 300;
        case rules::ROOK: return 500;
        case rules::QUEEN: return 1000;
        default: return 0;
    }
}

int32_t material(const rules::Board& board, rules::Color side) {
    int32_t sum = 0;
    for (auto kind : {rules::PAWN, rules::KNIGHT, rules::BISHOP, rules::ROOK, rules::QUEEN})
        sum += board.count(side, kind) * piece_value(kind);
    return sum;
}

/// Negation that keeps the full window inside int32 (-min has no value).
int32_t negate(int32_t v) { return v == kLowest ? kHighest : -v; }

}  // namespace

int32_t qsearch(const rules::Position& pos, int32_t alpha, int32_t beta) {
    rules::MoveList legal;
    pos.legal_moves(legal);
    // Only checkmate gets the mate score; a stalemate is valued by its material.
    const int32_t stand_pat =
        legal.empty() && pos.is_check()
            ? kMated
            : material(pos.board(), pos.turn()) - material(pos.board(), ~pos.turn());
    // The side to move may decline all captures, so the plain count is a lower bound. Results are
    // clamped to the window, hence beta and not the count.
    if (stand_pat >= beta) return beta;
    if (stand_pat > alpha) alpha = stand_pat;

    struct Capture {
        rules::Move move;
        int32_t victim;
    };
    std::array<Capture, rules::MoveList::CAPACITY> captures;
    std::size_t count = 0;
    for (auto m : legal) {
        const auto victim = pos.captured_kind(m);
        if (victim == rules::NO_PIECE_KIND) continue;
        captures[count++] = {m, m.is_en_passant() ? 100 : piece_value(victim)};
    }
    // The most valuable victims first, so that the bounds cut the search off early.
    std::stable_sort(captures.begin(), captures.begin() + count,
                     [](const Capture& a, const Capture& b) { return a.victim > b.victim; });
    for (std::size_t i = 0; i < count; ++i) {
        // The recursion ends because each capture takes a piece off the board.
        const int32_t score =
            negate(qsearch(pos.after(captures[i].move), negate(beta), negate(alpha)));
        if (score >= beta) return beta;
        if (score > alpha) alpha = score;
    }
    return alpha;
}

int32_t naive_eval(const rules::Position& pos) {
    rules::MoveList legal;
    pos.legal_moves(legal);
    // Mate and stalemate both give the lowest value, so a move that ends the game this way is no
    // sacrifice.
    if (legal.empty()) return kLowest;
    int32_t best = kLowest;
    bool first = true;
    for (auto m : legal) {
        const int32_t value = negate(qsearch(pos.after(m), kLowest, kHighest));
        if (first || value > best) best = value;
        first = false;
    }
    return best;
}

bool is_sacrifice(const rules::Position& before, const rules::Position& after) {
    const int64_t eb = naive_eval(before);
    const int64_t ea = naive_eval(after);
    // `ea` is the opponent's view, so this asks whether the mover loses over 100: 0 before and 300
    // after gives 0 > -200, true; exactly 100 gives 0 > 0, false. 64 bits are needed because 100
    // minus the lowest int32 overflows.
    return eb > 100 - ea;
}

}  // namespace tarvenel::chess
