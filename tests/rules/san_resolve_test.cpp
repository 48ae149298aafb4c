// resolve() finds a written move among the few pieces that could make it; it must give exactly
// what filtering the full legal move list gives (detail::resolve_by_generation). Both are
// compared over real games, perft trees and hand-made rare positions: for every legal move in
// each accepted way of writing it, and for descriptions naming every piece kind on every square,
// with and without capture mark, disambiguation and promotion (mostly illegal or ambiguous).

#include <gtest/gtest.h>

#include <string>

#include "rules/san.h"
#include "test_util.h"

namespace rules {
namespace {

using test::C960;
using test::STD;

std::string outcome(const Position& pos, const Result<Move, SanError>& r) {
    return r ? write_uci(pos, *r) : std::string(to_string(r.error()));
}

struct Differ {
    int positions = 0;
    long compared = 0;
    int failures = 0;

    // legal: the full legal list of pos, or nullptr to have the reference generate it.
    void same(const Position& pos, const San& san, const MoveList* legal = nullptr) {
        ++compared;
        const auto fast = resolve(san, pos);
        const auto full =
            legal ? resolve(san, pos, *legal) : detail::resolve_by_generation(san, pos);
        if (fast.has_value() == full.has_value() &&
            (fast ? *fast == *full : fast.error() == full.error()))
            return;
        if (++failures <= 20)
            ADD_FAILURE() << write_fen(pos.to_setup(EpMode::Pseudo)) << "  " << to_string(san)
                          << ": " << outcome(pos, fast) << ", full list gives "
                          << outcome(pos, full);
    }

    void same(const Position& pos, const std::string& text, const MoveList* legal) {
        auto san = parse_san(text);
        ASSERT_TRUE(san.has_value()) << text;
        same(pos, san->san, legal);
    }

    // Every legal move as written, and as other writers write it.
    void legal_moves(const Position& pos, const MoveList& legal) {
        for (Move m : legal) {
            const std::string written = write_san(pos, m);
            auto back = parse_san_move(written, pos);
            if (!back || *back != m)
                ADD_FAILURE() << write_fen(pos.to_setup()) << "  " << written << ": "
                              << outcome(pos, back);
            if (m.is_castling()) {
                same(pos, written, &legal);
                continue;
            }
            San san = parse_san(written)->san;
            same(pos, san, &legal);
            San full = san;  // over-disambiguated: from-square in full
            full.from_file = file_of(m.from());
            full.from_rank = rank_of(m.from());
            same(pos, full, &legal);
            San by_rank = san;  // a rank where a file would do, or the pawn's rank
            by_rank.from_rank = rank_of(m.from());
            same(pos, by_rank, &legal);
            if (san.capture) {
                San no_x = san;
                no_x.capture = false;
                same(pos, no_x, &legal);
                no_x.from_file.reset();  // a pawn capture as bare "d5"
                same(pos, no_x, &legal);
            }
            if (san.promotion != NO_PIECE_KIND) {
                std::string text = to_string(san);  // "=Q"
                text.back() = char(text.back() + 32);
                same(pos, text, &legal);  // "=q"
                text.erase(text.size() - 2, 1);
                text.back() = char(text.back() - 32);
                same(pos, text, &legal);  // "Q"
                San bare = san;           // promotion not named
                bare.promotion = NO_PIECE_KIND;
                same(pos, bare, &legal);
            }
        }
    }

    // Descriptions that mostly name no move or several: each kind onto each square, turning
    // through capture mark, disambiguation by an own piece's file, rank or square or by a file
    // without one, and (onto the last ranks) each promotion.
    void unlikely_descriptions(const Position& pos, const MoveList& legal) {
        const Board& board = pos.board();
        const PieceKind promotions[] = {NO_PIECE_KIND, QUEEN, ROOK, BISHOP, KNIGHT};
        for (int k = PAWN; k <= KING; ++k) {
            const PieceKind kind = PieceKind(k);
            const Bitboard own = board.pieces(pos.turn(), kind);
            for (int s = 0; s < 64; ++s) {
                const int turn = positions + k * 7 + s;
                San san;
                san.piece = kind;
                san.to = Square(s);
                san.capture = turn % 3 == 1;
                if (own) {
                    Bitboard rest = own;
                    for (int i = turn % popcount(own); i > 0; --i) rest &= rest - 1;
                    const Square from = lsb(rest);
                    if (turn % 5 == 1 || turn % 5 == 3) san.from_file = file_of(from);
                    if (turn % 5 == 2 || turn % 5 == 3) san.from_rank = rank_of(from);
                }
                if (turn % 5 == 4) san.from_file = File((s + 1) % 8);
                if (kind == PAWN && (rank_of(Square(s)) == RANK_1 || rank_of(Square(s)) == RANK_8))
                    san.promotion = promotions[turn % 5];
                same(pos, san, &legal);
            }
        }
        for (SanKind kind : {SanKind::CastleKingSide, SanKind::CastleQueenSide, SanKind::Null}) {
            San san;
            san.kind = kind;
            same(pos, san, &legal);
        }
    }

    // Checks the legal moves of pos and, unless sparse, the unlikely descriptions.
    void check(const Position& pos, bool sparse = false) {
        ++positions;
        const MoveList legal = pos.legal_moves();
        legal_moves(pos, legal);
        if (!sparse) unlikely_descriptions(pos, legal);
    }

    void walk(const Position& pos, int depth) {
        check(pos);
        if (depth == 0) return;
        for (Move m : pos.legal_moves()) walk(pos.after(m), depth - 1);
    }
};

// Descriptions no parser writes, as a caller may build them.
TEST(SanResolve, OutOfRangeDescriptions) {
    const Position pos = test::position_of("4k3/1P6/8/8/8/8/8/1N2K3 w - - 0 1");
    Differ differ;
    San san;
    san.piece = NO_PIECE_KIND;
    san.to = SQ_C3;
    differ.same(pos, san);
    san.piece = KNIGHT;
    san.to = SQ_NONE;
    differ.same(pos, san);
    san.to = SQ_C3;
    san.from_file = File(8);
    differ.same(pos, san);
    san.from_file = File(-1);
    differ.same(pos, san);
    san.from_file.reset();
    san.from_rank = Rank(8);
    differ.same(pos, san);
    san.from_rank.reset();
    san.promotion = QUEEN;  // a knight promoting
    differ.same(pos, san);
    san.piece = PAWN;
    san.to = SQ_B8;
    for (PieceKind k : {PAWN, KING, NO_PIECE_KIND, QUEEN}) {
        san.promotion = k;
        differ.same(pos, san);
    }
    EXPECT_EQ(differ.failures, 0);
    EXPECT_EQ(outcome(pos, resolve(san, pos)), "b7b8q");
}

TEST(SanResolve, AgreesWithTheFullListEverywhere) {
    Differ differ;

    test::for_each_game_position(
        [&](const Position& pos, std::size_t game, std::size_t ply, bool last) {
            // Neighbouring plies differ little: three in four are checked sparsely, the
            // final position fully.
            differ.check(pos, !last && (game + ply) % 4 != 0);
        });
    const int game_positions = differ.positions;

    for (const auto& root : test::kPerftRoots)
        differ.walk(test::position_of(root.fen, root.mode), 2);
    differ.walk(test::position_of(test::kPerftRoots[2].fen), 3);  // pins and en passant on a rank
    const int tree_positions = differ.positions - game_positions;

    struct Rare {
        const char* fen;
        CastlingMode mode;
        uint16_t ignored;  // PositionReason bits
    };
    const uint16_t MATERIAL = uint16_t(PositionReason::TooMuchMaterial);
    const Rare rare[] = {
        // pinned pieces that would otherwise need disambiguation
        {"4k3/8/8/8/8/8/4n3/r1N1K2N w - - 0 1", STD, 0},
        {"4k3/8/8/b7/8/2N1N3/8/4K3 w - - 0 1", STD, 0},
        // en passant uncovering a check along the rank, along a diagonal, or capturing the
        // checker
        {"8/8/8/K2pP2r/8/8/8/7k w - d6 0 1", STD, 0},
        {"8/8/8/KPp4r/8/8/8/7k w - c6 0 1", STD, 0},
        {"5b2/8/8/2pP4/8/K7/8/4k3 w - c6 0 1", STD, 0},
        {"8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1", STD, 0},
        {"8/8/8/8/1k1Pp2R/8/8/4K3 b - d3 0 1", STD, 0},
        // two pawns capturing onto one square; promotions with and without capture
        {"1n2k3/P1P5/8/8/8/8/8/4K3 w - - 0 1", STD, 0},
        {"r1n1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", STD, 0},
        {"4k3/8/8/8/3p1p2/4P3/8/4K3 b - - 0 1", STD, 0},
        // several knights, rooks or queens onto one square
        {"4k3/8/8/8/8/1N6/8/1N2KN2 w - - 0 1", STD, 0},
        {"4k3/8/8/2N1N3/1N3N2/8/1N3N2/2N1KN2 w - - 0 1", STD, 0},
        {"4k3/8/8/8/R6R/8/8/R3K3 w - - 0 1", STD, 0},
        {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", STD, 0},
        {"7k/8/Q1Q3Q1/8/Q1Q3Q1/8/Q1Q3Q1/4K3 w - - 0 1", STD, 0},
        // checks: double check, a king stepping back along the checking line
        {"4k3/8/8/8/8/5n2/8/r3K3 w - - 0 1", STD, 0},
        {"4k3/8/8/8/8/8/3q4/4K3 w - - 0 1", STD, 0},
        {"4r2k/8/8/b7/8/3n4/8/4K3 w - - 0 1", STD, uint16_t(PositionReason::ImpossibleCheck)},
        // castling: through or into check, blocked, king and rook adjacent, rook shielding
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", STD, 0},
        {"r3k2r/8/8/8/8/8/6q1/R3K2R w KQkq - 0 1", STD, 0},
        {"r3k2r/8/8/8/8/8/8/RN2K1nR w KQkq - 0 1", STD, 0},
        {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", C960, 0},
        {"4k3/8/8/8/8/8/8/1RK5 w B - 0 1", C960, 0},
        {"4k3/8/8/8/8/8/8/rRK5 w B - 0 1", C960, 0},
        {"4k3/8/8/8/8/8/8/RK6 w A - 0 1", C960, 0},
        {"4k3/8/8/8/8/8/8/6KR w H - 0 1", C960, 0},
        {"1r2k3/8/8/8/8/8/8/RK5R w HA - 0 1", C960, 0},
        {"rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1", C960, 0},
        // pawns on the back ranks; more moves than a list holds
        {"P3k2p/8/8/8/8/8/8/p3K2P w - - 0 1", STD, uint16_t(PositionReason::PawnsOnBackrank)},
        {"BQQQQQBk/Q5RB/Q6Q/Q6Q/Q6Q/Q6Q/Q6Q/KQQQQQQQ w - - 0 1", STD, MATERIAL},
    };
    for (const Rare& r : rare) {
        auto setup = read_fen(r.fen);
        ASSERT_TRUE(setup.has_value()) << r.fen;
        auto pos = Position::from_setup(*setup, r.mode, r.ignored);
        ASSERT_TRUE(pos.has_value()) << r.fen << ": " << pos.error().message();
        differ.walk(*pos, 1);
    }

    EXPECT_EQ(differ.failures, 0);
    EXPECT_GT(game_positions, 30000);
    EXPECT_GT(tree_positions, 10000);
}

// A few outcomes pinned by hand, beside the agreement above.
TEST(SanResolve, RareCases) {
    struct Case {
        const char* fen;
        CastlingMode mode;
        const char* san;
        const char* result;  // UCI of the move, or the error text
    };
    const Case cases[] = {
        {"8/8/8/K2pP2r/8/8/8/7k w - d6 0 1", STD, "exd6", "illegal san"},
        {"8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1", STD, "exd3", "e4d3"},
        {"8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1", STD, "d3", "e4d3"},
        {"1n2k3/P1P5/8/8/8/8/8/4K3 w - - 0 1", STD, "xb8=Q", "ambiguous san"},
        {"1n2k3/P1P5/8/8/8/8/8/4K3 w - - 0 1", STD, "cb8N", "c7b8n"},
        {"4k3/8/8/8/8/8/4n3/r1N1K2N w - - 0 1", STD, "Nf2", "h1f2"},
        {"4k3/8/8/8/8/8/4n3/r1N1K2N w - - 0 1", STD, "Ncd3", "illegal san"},
        {"4k3/8/8/8/8/8/8/1RK5 w B - 0 1", C960, "O-O-O", "c1b1"},
        {"4k3/8/8/8/8/8/8/rRK5 w B - 0 1", C960, "O-O-O", "illegal san"},
        {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", C960, "O-O", "f1g1"},
    };
    for (const Case& c : cases) {
        const Position pos = test::position_of(c.fen, c.mode);
        EXPECT_EQ(outcome(pos, parse_san_move(c.san, pos)), c.result) << c.fen << "  " << c.san;
    }
}

}  // namespace
}  // namespace rules
