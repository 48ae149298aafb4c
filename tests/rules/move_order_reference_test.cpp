// The legal-move order checked against an independent reference: the library's legal move set
// (which perft pins) is sorted by a key derived from the rule below alone, and the result must
// equal the library's own order, over real games, perft trees and hand-made rare positions.
//
// The rule (squares a1 = 0 ... h8 = 63, "ascending" by that number):
//  - en passant captures first, by capturing pawn ascending, in check or not;
//  - not in check: pawns, then knights, bishops, rooks, queens (origin, then target), then the
//    king by target, then castling king side before queen side;
//  - in check: king moves, then (single checker only) the other pieces as above;
//  - pawns in four stages: captures toward the a-file, captures toward the h-file, single
//    pushes, double pushes; in each of the first three the non-promotions by target, then the
//    promotions by target, each as queen, rook, bishop, knight;
//  - illegal moves are dropped without moving the others.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "rules/san.h"
#include "test_util.h"

namespace rules {
namespace {

using Key = std::tuple<int, int, int, int, int>;

int promotion_rank(PieceKind k) {
    switch (k) {
        case QUEEN: return 0;
        case ROOK: return 1;
        case BISHOP: return 2;
        case KNIGHT: return 3;
        default: return -1;  // not a promotion
    }
}

// Where m belongs in the list of pos.
Key order_key(const Position& pos, Move m) {
    const bool in_check = pos.is_check();
    const Square from = m.from(), to = m.to();
    const PieceKind kind = pos.moving_kind(m);

    if (m.is_en_passant()) return {0, 0, from, 0, 0};
    if (m.is_castling()) {
        const bool king_side = file_of(to) > file_of(from);
        return {8, king_side ? 0 : 1, 0, 0, 0};
    }
    // Groups: the king before the others in check, after the queens otherwise.
    const int piece_group = in_check ? 2 + kind : 1 + kind;  // PAWN = 0 ... QUEEN = 4
    const int king_group = in_check ? 1 : 6;
    if (kind == KING) return {king_group, 0, to, 0, 0};
    if (kind != PAWN) return {piece_group, 0, from, to, 0};

    int stage;
    if (file_of(to) < file_of(from)) stage = 0;                      // capture toward the a-file
    else if (file_of(to) > file_of(from)) stage = 1;                 // capture toward the h-file
    else if (std::abs(rank_of(to) - rank_of(from)) == 1) stage = 2;  // single push
    else stage = 3;                                                  // double push
    const int promotion = promotion_rank(m.promotion());
    return {piece_group, stage, promotion >= 0 ? 1 : 0, to, promotion};
}

std::string uci_list(const Position& pos, const std::vector<Move>& moves) {
    std::string out;
    for (Move m : moves) {
        if (!out.empty()) out += ' ';
        out += write_uci(pos, m);
    }
    return out;
}

struct Checker {
    int positions = 0;
    int failures = 0;

    void check(const Position& pos) {
        ++positions;
        const MoveList list = pos.legal_moves();
        const std::vector<Move> actual(list.begin(), list.end());
        std::vector<std::pair<Key, Move>> keyed;
        keyed.reserve(actual.size());
        for (Move m : actual) keyed.emplace_back(order_key(pos, m), m);
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Move> expected;
        expected.reserve(keyed.size());
        for (const auto& [key, m] : keyed) expected.push_back(m);

        std::string problem;
        for (size_t i = 1; i < keyed.size(); ++i)
            if (keyed[i - 1].first == keyed[i].first) problem = "two moves with one place";
        // Two checkers leave only king moves (and en passant, were it ever legal).
        if (popcount(pos.checkers()) > 1)
            for (Move m : actual)
                if (pos.moving_kind(m) != KING && !m.is_en_passant())
                    problem = "non-king move in double check";
        if (pos.is_check())
            for (Move m : actual)
                if (m.is_castling()) problem = "castling in check";
        if (expected != actual) problem = "order differs";
        if (problem.empty()) return;
        if (++failures > 20) return;  // enough to see the pattern
        ADD_FAILURE() << problem << " in " << write_fen(pos.to_setup(EpMode::Pseudo))
                      << "\n  library:   " << uci_list(pos, actual)
                      << "\n  reference: " << uci_list(pos, expected);
    }

    // Every position of the tree whose moves a perft to `depth` lists.
    void walk(const Position& pos, int depth) {
        check(pos);
        if (depth <= 1) return;
        for (Move m : pos.legal_moves()) walk(pos.after(m), depth - 1);
    }
};

// The same position with the colours exchanged and the board mirrored rank for rank.
Setup colour_flipped(const Setup& s) {
    Setup f = s;
    f.board = Board();
    for (int sq = 0; sq < 64; ++sq) {
        const Piece p = s.board.piece_at(Square(sq));
        if (p != NO_PIECE) f.board.put(Square(sq ^ 56), make_piece(~color_of(p), kind_of(p)));
    }
    f.turn = ~s.turn;
    f.castling_rights = __builtin_bswap64(s.castling_rights);
    f.ep_square = s.ep_square == SQ_NONE ? SQ_NONE : Square(s.ep_square ^ 56);
    return f;
}

using test::C960;
using test::STD;

using test::Root;

// Rare cases, each checked as given and with the colours exchanged.
const Root RARE[] = {
    // en passant capturing the checking pawn, two capturers, a knight that can also take it
    {"4k3/8/8/2PpP3/1N2K3/8/8/8 w - d6 0 1", STD},
    // en passant while a bishop checks: it does not help and is dropped; the push blocks
    {"2b1k3/8/8/3pP3/6K1/8/8/8 w - d6 0 1", STD},
    // en passant along the pinning diagonal stays, off it goes
    {"4k3/2b5/8/3pP3/5K2/8/8/8 w - d6 0 1", STD},
    {"4k3/6b1/8/3pP3/3K4/8/8/8 w - d6 0 1", STD},
    // en passant exposing the king along the rank
    {"8/8/8/KPp4r/8/8/8/4k3 w - c6 0 1", STD},
    {"8/8/8/r1pPK3/8/8/8/4k3 w - c6 0 1", STD},
    // promotion captures toward both files, plain captures and pushes in between
    {"r1r1kn1r/1P4P1/8/8/8/2p1p3/3P4/4K3 w - - 0 1", STD},
    {"1n2k1r1/P1P4P/8/8/8/8/8/4K3 w - - 0 1", STD},
    // a promotion capture that removes the checker; promotions blocking a rook check
    {"2n1k3/1P6/3K4/8/8/8/8/8 w - - 0 1", STD},
    {"r6K/1P1P4/8/8/8/8/8/4k3 w - - 0 1", STD},
    // double check: the bishop could take either checker, but only the king moves
    {"4k3/8/8/8/8/5n2/6B1/4K2r w - - 0 1", STD},
    // single check by a queen: king moves, then blocks and captures by piece kind and square
    {"4k3/8/8/6B1/1q5Q/P7/2P5/RN2K3 w Q - 0 1", STD},
    // pinned pieces keep their moves along the pin line in their places
    {"3qk3/8/8/8/8/2b5/3B4/r2RKR1r w - - 0 1", STD},
    // castling after every king move; king and rook adjacent in Chess960
    {"4k3/8/8/8/8/8/8/RK5R w HA - 0 1", C960},
    {"4k3/8/8/8/8/8/8/R4KR1 w GA - 0 1", C960},
    {"4k3/8/8/8/8/8/8/2R3KR w HC - 0 1", C960},
    {"4k3/8/8/8/8/8/8/1RK5 w B - 0 1", C960},
    {"rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1", C960},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", STD},
};

TEST(LegalMoveOrder, MatchesTheWrittenRuleEverywhere) {
    Checker checker;

    test::for_each_game_position(
        [&](const Position& pos, std::size_t, std::size_t, bool) { checker.check(pos); });
    const int game_positions = checker.positions;

    for (const Root& root : test::kPerftRoots)
        checker.walk(test::position_of(root.fen, root.mode), 3);
    const int tree_positions = checker.positions - game_positions;

    for (const Root& root : RARE) {
        auto setup = read_fen(root.fen);
        ASSERT_TRUE(setup.has_value()) << root.fen;
        for (const rules::Setup& s : {*setup, colour_flipped(*setup)}) {
            auto pos = Position::from_setup(s, root.mode);
            ASSERT_TRUE(pos.has_value()) << write_fen(s) << ": " << pos.error().message();
            checker.walk(*pos, 2);
        }
    }

    EXPECT_EQ(checker.failures, 0);
    EXPECT_GT(game_positions, 20000);
    EXPECT_GT(tree_positions, 10000);
}

// More material than a game can reach gives more moves than the list holds: it keeps the first
// ones in order and never writes past its end (which used to corrupt the list's own size).
TEST(LegalMoveOrder, OverfullListKeepsItsFirstMoves) {
    auto setup = read_fen("BQQQQQBk/Q5RB/Q6Q/Q6Q/Q6Q/Q6Q/Q6Q/KQQQQQQQ w - - 0 1");  // 271 moves
    ASSERT_TRUE(setup.has_value());
    auto pos = Position::from_setup(*setup, STD, uint16_t(PositionReason::TooMuchMaterial));
    ASSERT_TRUE(pos.has_value()) << pos.error().message();
    EXPECT_EQ(pos->legal_moves().size(), MoveList::CAPACITY);
    EXPECT_EQ(pos->count_legal_moves(), MoveList::CAPACITY);
    Checker checker;
    checker.check(*pos);
    EXPECT_EQ(checker.failures, 0);
}

}  // namespace
}  // namespace rules
