// FEN reading and writing, and the errors of FEN text and of positions.

#include <gtest/gtest.h>

#include "test_util.h"

namespace rules {
namespace {

// FEN text goes through two gates here. read_fen checks the wording and gives a Setup or an error,
// and Position::from_setup then checks that Setup against the rules of chess, so a well-formed
// text can still describe an illegal position. The Fen tests stay at the first gate and at
// write_fen, the way back to text. The Position tests go through the second gate or play moves,
// then look at what a live Position reports: its en passant square, check, mate, stalemate and
// material. Error messages are compared as exact text, so rewording one in the library fails these
// tests.
TEST(Fen, ErrorTexts) {
    struct Case {
        const char* fen;
        const char* message;
    };
    // The rows damage the fields in the order they stand in a FEN, from the board to text left
    // over after the move number. The row with two spaces after w has an empty castling field: the
    // spaces are not merged, or the dash would be taken for castling and the 0 for the en passant
    // square.
    const Case cases[] = {
        {"", "invalid board part in fen"},
        {"8/8/8/8/8/8/8 w - - 0 1", "invalid board part in fen"},
        {"9/8/8/8/8/8/8/8 w - - 0 1", "invalid board part in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1", "invalid board part in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR[Qx] w KQkq - 0 1", "invalid pocket in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", "invalid turn part in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQxq - 0 1",
         "invalid castling part in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w  - 0 1", "invalid castling part in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e9 0 1", "invalid ep square in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 4+1 0 1",
         "invalid remaining checks in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - -1 1",
         "invalid halfmove clock in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 x",
         "invalid fullmove part in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 99999999999",
         "invalid fullmove part in fen"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 extra", "invalid fen"},
    };
    for (const Case& c : cases) {
        auto setup = read_fen(c.fen);
        // ASSERT leaves the test at the first text that parses, since the next line reads error(),
        // which a successful result does not hold.
        ASSERT_FALSE(setup.has_value()) << c.fen;
        EXPECT_EQ(to_string(setup.error()), c.message) << c.fen;
    }
}

// The output is compared with the input itself, so a text fits here only if it is already in the
// form write_fen prefers: rooks on b and g are given as KQkq, because GBgb would come back
// changed. The e3 after 1. e4 survives although no pawn can take there, because a Setup keeps what
// was read.
TEST(Fen, RoundTripsAndDefaults) {
    for (const char* fen : {
             "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
             "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
             "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
             "8/8/8/8/8/8/8/8 w - - 0 1",
             "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w KQkq - 2 9",
             "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w KQkq - 0 1",
             "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR[Qn] w KQkq - 3+2 0 1",
         }) {
        auto setup = read_fen(fen);
        ASSERT_TRUE(setup.has_value()) << fen;
        EXPECT_EQ(write_fen(*setup), fen);
    }
    // The board alone is enough: outer white space is skipped and the absent fields take defaults,
    // here those of Setup::empty().
    auto board_only = read_fen("  8/8/8/8/8/8/8/8\n");
    ASSERT_TRUE(board_only.has_value());
    EXPECT_EQ(*board_only, Setup::empty());
    auto standard = read_fen(STANDARD_FEN);
    ASSERT_TRUE(standard.has_value());
    EXPECT_EQ(*standard, Setup::standard());
}

// Castling rights are held as the squares of the rooks, so the letters that named them, and their
// order, are gone after reading.
TEST(Fen, CastlingNotationsReadToRookSquares) {
    const Bitboard corners =
        square_bb(SQ_A1) | square_bb(SQ_H1) | square_bb(SQ_A8) | square_bb(SQ_H8);
    for (const char* castling : {"KQkq", "HAha", "AHah", "KAkq"}) {
        const std::string fen =
            std::string("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w ") + castling + " - 0 1";
        auto setup = read_fen(fen);
        ASSERT_TRUE(setup.has_value()) << fen;
        EXPECT_EQ(setup->castling_rights, corners) << castling;
    }
    // X-FEN names an inner rook by its file; Shredder-FEN names every rook by its file.
    auto inner = read_fen("4k3/8/8/8/8/8/8/RR2K2R w KB - 0 1");
    ASSERT_TRUE(inner.has_value());
    // With rooks on a1, b1 and h1, K means the outermost rook on the king's side, h1, while b1
    // needs its file letter because Q would mean a1.
    EXPECT_EQ(inner->castling_rights, square_bb(SQ_H1) | square_bb(SQ_B1));
    EXPECT_EQ(write_fen(*inner), "4k3/8/8/8/8/8/8/RR2K2R w KB - 0 1");
    EXPECT_EQ(write_fen(*inner, CastlingNotation::Shredder), "4k3/8/8/8/8/8/8/RR2K2R w HB - 0 1");
    auto outer = read_fen("1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1");
    ASSERT_TRUE(outer.has_value());
    // These rooks are the outermost ones on their sides, so the default notation turns the file
    // letters GBgb into KQkq.
    EXPECT_EQ(write_fen(*outer), "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w KQkq - 0 1");
}

// These texts pass read_fen and fail in from_setup. Reasons are collected rather than stopping at
// the first, as the empty board shows, which also lacks its kings. Two queens beside eight pawns
// are too much because the second queen would need a pawn to have promoted.
TEST(Position, ErrorTexts) {
    struct Case {
        const char* fen;
        const char* message;
    };
    const Case cases[] = {
        {"8/8/8/8/8/8/8/8 w - - 0 1", "illegal position: empty board, missing king"},
        {"4k3/8/8/8/8/8/8/8 w - - 0 1", "illegal position: missing king"},
        {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", "illegal position: too many kings"},
        {"P3k3/8/8/8/8/8/8/4K3 w - - 0 1", "illegal position: pawns on backrank"},
        {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", "illegal position: invalid castling rights"},
        {"4k3/8/8/8/8/8/8/4K3 w - e6 0 1", "illegal position: invalid ep square"},
        {"4k3/8/8/8/8/8/8/4R1K1 w - - 0 1", "illegal position: opposite check"},
        {"4k3/8/8/8/8/8/8/r3K2r w - - 0 1", "illegal position: impossible check"},
        {"4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1", "illegal position: too much material"},
        {"4k3/8/8/8/8/8/8/pR2K3 w B - 0 1",
         "illegal position: pawns on backrank, invalid castling rights"},
        {"4k3/8/8/8/8/8/8/1R2K1R1 w GB - 0 1", "illegal position: invalid castling rights"},
    };
    for (const Case& c : cases) {
        auto setup = read_fen(c.fen);
        ASSERT_TRUE(setup.has_value()) << c.fen;
        // The mode decides the last row: rooks on b1 and g1 may castle in Chess960, as the next
        // test shows, but not in Standard.
        auto pos = Position::from_setup(*setup, CastlingMode::Standard);
        ASSERT_FALSE(pos.has_value()) << c.fen;
        EXPECT_EQ(pos.error().message(), c.message) << c.fen;
    }
    // A default PositionError carries no reason, so message() falls back to a fixed text instead
    // of ending after the colon.
    EXPECT_EQ(PositionError{}.message(), "illegal position: unknown reason");
}

TEST(Position, ModesAndLenience) {
    auto chess960 = read_fen("4k3/8/8/8/8/8/8/1R2K1R1 w GB - 0 1");
    ASSERT_TRUE(chess960.has_value());
    EXPECT_TRUE(Position::from_setup(*chess960, CastlingMode::Chess960).has_value());

    auto material = read_fen("4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1");
    ASSERT_TRUE(material.has_value());
    // The third argument is a set of PositionReason bits that from_setup lets pass.
    auto lenient = Position::from_setup(*material, CastlingMode::Chess960,
                                        uint16_t(PositionReason::TooMuchMaterial));
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(lenient->board().count(WHITE, QUEEN), 2);
    // Two queens at 9 and eight pawns at 1 make 18 + 8 = 26. Kings count nothing, which is why
    // Black has 0.
    EXPECT_EQ(lenient->board().material_points(WHITE), 26);
    EXPECT_EQ(lenient->board().material_points(BLACK), 0);
    // Ignoring one reason never hides another.
    auto two = read_fen("4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - e6 0 1");
    ASSERT_TRUE(two.has_value());
    auto still = Position::from_setup(*two, CastlingMode::Chess960,
                                      uint16_t(PositionReason::TooMuchMaterial));
    ASSERT_FALSE(still.has_value());
    // The ignored reason does not cause the refusal, but once another reason does, it is listed as
    // well.
    EXPECT_EQ(still.error().message(), "illegal position: invalid ep square, too much material");
}

TEST(Position, EnPassantSquareWrittenOnlyWhenLegal) {
    Position pos;
    pos.play(*parse_uci_move("e2e4", pos));
    EXPECT_EQ(pos.pseudo_ep_square(), SQ_E3);
    // The pawn passed over e3, but no black pawn stands on d4 or f4 to take there.
    EXPECT_EQ(pos.legal_ep_square(), SQ_NONE);
    EXPECT_EQ(write_fen(pos.to_setup()),
              "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    EXPECT_EQ(write_fen(pos.to_setup(EpMode::Pseudo)),
              "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
    // Each text is parsed against the position the moves before it have made, so parsing has to
    // stay inside the loop. The white pawn is already on e5 when f7f5 passes it, so e5f6 is legal
    // and the default mode writes f6.
    for (const char* uci : {"d7d5", "e4e5", "f7f5"}) pos.play(*parse_uci_move(uci, pos));
    EXPECT_EQ(write_fen(pos.to_setup()),
              "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
}

TEST(Position, GameEnd) {
    struct Case {
        const char* fen;
        // Checkmate and stalemate both mean that no legal move is left and differ by check, so a
        // row never sets both.
        bool check, checkmate, stalemate, insufficient;
    };
    // Insufficient means that no mate can be reached at all, not that none can be forced: two
    // knights against a bare king are enough. Bishops on f8 and f1 stand on different square
    // colours and still allow mate, while those on g8 and f1 share a colour and do not. In the
    // last row the pawn on d2 gives check and also keeps the material sufficient.
    const Case cases[] = {
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", true, true, false, false},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", false, false, true, false},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", false, false, false, true},
        {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", false, false, false, true},
        {"4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", false, false, false, false},
        {"4kb2/8/8/8/8/8/8/4KB2 w - - 0 1", false, false, false, false},
        {"4k1b1/8/8/8/8/8/8/4KB2 w - - 0 1", false, false, false, true},
        {"4k3/8/8/8/8/8/8/4KR2 b - - 0 1", false, false, false, false},
        {"4k3/8/8/8/8/8/3p4/4KN2 w - - 0 1", true, false, false, false},
    };
    for (const Case& c : cases) {
        const Position pos = test::position_of(c.fen);
        EXPECT_EQ(pos.is_check(), c.check) << c.fen;
        EXPECT_EQ(pos.is_checkmate(), c.checkmate) << c.fen;
        EXPECT_EQ(pos.is_stalemate(), c.stalemate) << c.fen;
        EXPECT_EQ(pos.is_insufficient_material(), c.insufficient) << c.fen;
    }
}

}  // namespace
}  // namespace rules
