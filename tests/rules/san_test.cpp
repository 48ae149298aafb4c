// SAN in positions: writing with disambiguation and suffixes, resolving, and round trips.

#include "rules/san.h"

#include <gtest/gtest.h>

#include "rules/perft.h"
#include "test_util.h"

namespace rules {
namespace {

// Each row is checked in both directions: the UCI move must be written as the given SAN, and that
// SAN must resolve to the same move in the same position.
TEST(San, WritesMovesOfPositions) {
    struct Case {
        const char* fen;
        CastlingMode mode;
        const char* uci;
        const char* san;
    };
    const CastlingMode STD = CastlingMode::Standard, C960 = CastlingMode::Chess960;
    // The three queen rows show how the origin is chosen. With queens on a1, a3 and c1 all
    // reaching b2, the c1 queen needs only its file ("Qcb2"). The a3 queen shares its file with
    // a1, so its rank is used ("Q3b2"). The a1 queen shares its file with a3 and its rank with c1,
    // so it needs both ("Qa1b2").
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", STD, "b1d2", "Nbd2"},
        {"4k3/8/8/8/8/1N6/8/1N2K3 w - - 0 1", STD, "b1d2", "N1d2"},
        {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", STD, "a1b2", "Qa1b2"},
        {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", STD, "a3b2", "Q3b2"},
        {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", STD, "c1b2", "Qcb2"},
        {"4k3/8/8/8/8/2n5/3P4/4K3 w - - 0 1", STD, "d2c3", "dxc3"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", STD, "e5d6", "exd6"},
        {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", STD, "b7a8n", "bxa8=N"},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", STD, "b7b8q", "b8=Q+"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", STD, "e1g1", "O-O"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", STD, "e1c1", "O-O-O"},
        {"4k3/8/8/8/8/8/8/RK6 w A - 0 1", C960, "b1a1", "O-O-O"},
        {"r1bqkbnr/pppp1ppp/2n5/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 2 3", STD, "h5f7", "Qxf7#"},
        // Pinned knights do not count for disambiguation.
        {"4k3/8/8/8/8/8/4n3/r1N1K2N w - - 0 1", STD, "h1f2", "Nf2"},
    };
    for (const Case& c : cases) {
        const Position pos = test::position_of(c.fen, c.mode);
        // Parsing needs the position because the text alone does not fix the kind of move: "e1g1"
        // is castling only when a king with that right stands on e1.
        auto m = parse_uci_move(c.uci, pos);
        ASSERT_TRUE(m.has_value()) << c.fen << " " << c.uci;
        EXPECT_EQ(write_san(pos, *m), c.san) << c.fen << " " << c.uci;
        auto back = parse_san_move(c.san, pos);
        ASSERT_TRUE(back.has_value()) << c.san;
        EXPECT_EQ(*back, *m) << c.san;
    }
}

// Separates the ways in which resolving can fail. "e4x" is malformed, so it is "invalid san"; "e5"
// is well formed, but no white pawn can reach e5 from the starting position, so it is "illegal
// san"; "Nd2" with knights on b1 and f1 fits two moves, so it is "ambiguous san" until a file is
// added.
TEST(San, ResolveErrorsAndLenience) {
    struct Case {
        const char* fen;
        const char* san;
        const char* result;  // UCI of the move, or the error text
    };
    const Case cases[] = {
        {STANDARD_FEN.data(), "e5", "illegal san"},
        {STANDARD_FEN.data(), "Nd2", "illegal san"},
        {STANDARD_FEN.data(), "--", "illegal san"},
        {STANDARD_FEN.data(), "O-O", "illegal san"},
        {STANDARD_FEN.data(), "e4x", "invalid san"},
        {STANDARD_FEN.data(), "Nf3", "g1f3"},
        {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "Nd2", "ambiguous san"},
        {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "Nfd2", "f1d2"},
        // A missing capture mark is accepted, a capture mark without a capture is not.
        {"4k3/8/8/8/8/2n5/3P4/4K3 w - - 0 1", "dc3", "d2c3"},
        {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", "Nxd2", "illegal san"},
        // A promotion must be named.
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b8", "illegal san"},
    };
    for (const Case& c : cases) {
        const Position pos = test::position_of(c.fen);
        auto m = parse_san_move(c.san, pos);
        // Success and failure are folded into one string so that a single column can hold either;
        // write_uci() runs only when there is a move.
        const std::string got = m ? write_uci(pos, *m) : std::string(to_string(m.error()));
        EXPECT_EQ(got, c.result) << c.fen << " " << c.san;
    }
}

// Writing every legal move and reading it back gives the same move, over a tree of positions.
void round_trip_tree(const Position& pos, int depth, int& checked) {
    // With depth 1 only the moves of pos are checked; with depth 2 the replies to each of them are
    // checked as well.
    const MoveList legal = pos.legal_moves();
    for (Move m : legal) {
        const std::string text = write_san(pos, m);
        auto back = parse_san_move(text, pos);
        // A fatal assertion returns from this call only, so a failure ends this branch while the
        // callers go on with their next move. The error is read only when the assertion fails,
        // which is when there is one.
        ASSERT_TRUE(back.has_value())
            << write_fen(pos.to_setup()) << " " << text << ": " << to_string(back.error());
        ASSERT_EQ(*back, m) << write_fen(pos.to_setup()) << " " << text;
        // Reached only after both assertions hold, so this counts moves that survived the round
        // trip. The counter is shared by reference across the whole recursion.
        ++checked;
        if (depth > 1) round_trip_tree(pos.after(m), depth - 1, checked);
    }
}

TEST(San, RoundTripsOverLegalMoves) {
    const std::pair<const char*, CastlingMode> roots[] = {
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
         CastlingMode::Standard},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
         CastlingMode::Standard},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", CastlingMode::Standard},
        {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", CastlingMode::Standard},
        {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", CastlingMode::Standard},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
         CastlingMode::Chess960},
    };
    // The roots mix both castling modes, so each FEN is loaded with its own rules.
    for (const auto& [fen, mode] : roots) {
        int checked = 0;
        round_trip_tree(test::position_of(fen, mode), 2, checked);
        // Guards against an empty pass: without any legal move the loops would run zero times and
        // no assertion would fire.
        EXPECT_GT(checked, 0) << fen;
    }
}

// Real games: every written move resolves, and writing it again gives the text of the file.
TEST(San, RealGamesReplayAndRewriteIdentically) {
    const auto games = test::read_san_games(test::fixture("selfplay-300.san"));
    // The exact count keeps a missing or shortened fixture from passing with fewer games.
    ASSERT_EQ(games.size(), 300u);
    for (size_t g = 0; g < games.size(); ++g) {
        Position pos;
        for (size_t i = 0; i < games[g].size(); ++i) {
            const std::string& text = games[g][i];
            auto m = parse_san_move(text, pos);
            // Fatal, because the later moves of a game make sense only after this one has been
            // played.
            ASSERT_TRUE(m.has_value()) << "game " << g << " ply " << i << " " << text;
            // Must come before play(): the disambiguation and the capture mark depend on the
            // position in which the move is made.
            ASSERT_EQ(write_san(pos, *m), text) << "game " << g << " ply " << i;
            pos.play(*m);
            // One Position is updated in place through the whole game, so damage from one move
            // would carry over to the next. Checking after each ply names the move that caused it.
            ASSERT_TRUE(pos.is_consistent()) << "game " << g << " ply " << i;
        }
    }
}

}  // namespace
}  // namespace rules

namespace rules {
namespace {

// Both spellings of castling are read in either mode, but writing follows the mode: for the same
// move, Standard gives the king's target square ("e1g1") and Chess960 the rook's square ("e1h1").
// The error rows separate text with a bad form, such as "e2e9", from well-formed text that names
// no legal move, such as "e2e5".
TEST(Uci, CastlingFormsAndErrors) {
    struct Case {
        const char* fen;
        CastlingMode mode;
        const char* uci;
        const char* result;  // the move as written back in the position's mode, or the error
    };
    const CastlingMode STD = CastlingMode::Standard, C960 = CastlingMode::Chess960;
    // White has both rights, and the squares between king and rooks are empty and not attacked, so
    // castling is legal on either side.
    const char* castle = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    const Case cases[] = {
        {castle, STD, "e1g1", "e1g1"},
        {castle, STD, "e1h1", "e1g1"},
        {castle, C960, "e1h1", "e1h1"},
        {castle, C960, "e1g1", "e1h1"},
        {castle, C960, "e1c1", "e1a1"},
        // King f1, rook h1: f1g1 is the king's ordinary step, not castling.
        {"4k3/8/8/8/8/8/8/5K1R w H - 0 1", C960, "f1g1", "f1g1"},
        {"4k3/8/8/8/8/8/8/5K1R w H - 0 1", C960, "f1h1", "f1h1"},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", STD, "b7b8N", "b7b8n"},
        {STANDARD_FEN.data(), STD, "e2e5", "illegal uci"},
        {STANDARD_FEN.data(), STD, "0000", "illegal uci"},
        {STANDARD_FEN.data(), STD, "e2e4q", "illegal uci"},
        {STANDARD_FEN.data(), STD, "e2e9", "invalid uci"},
        {STANDARD_FEN.data(), STD, "e2e4p", "invalid uci"},
        {STANDARD_FEN.data(), STD, "e2", "invalid uci"},
    };
    for (const Case& c : cases) {
        const Position pos = test::position_of(c.fen, c.mode);
        auto m = parse_uci_move(c.uci, pos);
        const std::string got = m ? write_uci(pos, *m) : std::string(to_string(m.error()));
        EXPECT_EQ(got, c.result) << c.fen << " " << c.uci;
    }
}

}  // namespace
}  // namespace rules
