// The move index encoding: bytes of known games, edge cases, and decode(encode(game)) over
// real games.

#include "db/encoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rules/fen.h"
#include "rules/san.h"

namespace tarvenel::db::encoding {
namespace {

// Checks the move encoding in both directions: SAN becomes one byte per ply and is compared with
// literal bytes, and bytes become SAN again. A byte is an index into the legal moves of the
// position before that ply, so both directions need the starting setup and replay the game move by
// move. The helpers record a failure and still return something usable, a standard setup or the
// bytes so far, so the calling test goes on to its own comparison.
rules::Setup setup_of(std::string_view fen) {
    auto setup = rules::read_fen(fen);
    EXPECT_TRUE(setup.has_value()) << fen;
    return setup ? *setup : rules::Setup::standard();
}

// Encodes a game given in SAN from a setup; fails the test on an unreadable move.
std::vector<std::uint8_t> encode_game(const rules::Setup& setup,
                                      const std::vector<std::string>& sans) {
    std::vector<std::uint8_t> bytes;
    auto start = start_position(setup);
    EXPECT_TRUE(start.has_value());
    if (!start) return bytes;
    rules::Position pos = *start;
    for (const std::string& san : sans) {
        auto m = rules::parse_san_move(san, pos);
        EXPECT_TRUE(m.has_value()) << san;
        if (!m) return bytes;
        // Has to come before play(): the index counts among the legal moves of the position in
        // which the move is made.
        auto byte = encode_move(*m, pos);
        EXPECT_TRUE(byte.has_value()) << san;
        // The 0 only keeps one byte per move after a failure that is already recorded.
        bytes.push_back(byte ? *byte : 0);
        pos.play(*m);
    }
    return bytes;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(MoveEncoding, BytesOfKnownMoves) {
    const rules::Setup standard = rules::Setup::standard();
    // Pushes to a3..h3 take 0 to 7 and to a4..h4 8 to 15, so e4 is 8 + 4 = 12; Na3, Nc3 and Nf3
    // follow as 16, 17 and 18.
    EXPECT_EQ(encode_game(standard, {"e4"}), std::vector<std::uint8_t>{12});
    EXPECT_EQ(encode_game(standard, {"Nf3"}), std::vector<std::uint8_t>{18});
    // After 1. e4: single pushes a6..h6 are 0..7, double pushes 8..15, then Na6 Nc6 Nf6 Nh6.
    EXPECT_EQ(encode_game(standard, {"e4", "a6"}), (std::vector<std::uint8_t>{12, 0}));
    EXPECT_EQ(encode_game(standard, {"e4", "h5"}), (std::vector<std::uint8_t>{12, 15}));
    EXPECT_EQ(encode_game(standard, {"e4", "Nh6"}), (std::vector<std::uint8_t>{12, 19}));
    // En passant comes first.
    EXPECT_EQ(encode_game(standard, {"e4", "a6", "e5", "d5", "exd6"}),
              (std::vector<std::uint8_t>{12, 0, 7, 10, 0}));
}

TEST(MoveEncoding, DecodesGames) {
    struct Case {
        const char* fen;
        std::vector<std::uint8_t> bytes;
        const char* sans;
    };
    // In the castling cases the rooks have 10 and 9 moves and the king 5, which fill 0 to 23, so
    // castling comes last as 24 and 25.
    const Case cases[] = {
        {rules::STANDARD_FEN.data(), {}, ""},
        {rules::STANDARD_FEN.data(), {12, 12}, "e4 e5"},
        // A Chess960 start: rights on the rooks wherever they stand; castling by rook side.
        {"4k3/8/8/8/8/8/8/1R2K1R1 w GB - 0 1", {24}, "O-O"},
        {"4k3/8/8/8/8/8/8/1R2K1R1 w GB - 0 1", {25}, "O-O-O"},
        // Too much material is accepted.
        {"4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1", {0}, "a3"},
    };
    for (const Case& c : cases) {
        auto sans = decode_moves(setup_of(c.fen), c.bytes);
        ASSERT_TRUE(sans.has_value()) << c.fen << ": " << sans.error().display();
        EXPECT_EQ(*sans, words(c.sans)) << c.fen;
    }
}

TEST(MoveEncoding, MateAndCheckSuffixes) {
    const std::vector<std::string> game = {"e4", "e5", "Qh5", "Nc6", "Bc4", "Nf6", "Qxf7#"};
    // The bytes hold no suffix, so the decoder has to find the mate again from the position after
    // Qxf7.
    const auto bytes = encode_game(rules::Setup::standard(), game);
    auto sans = decode_moves(rules::Setup::standard(), bytes);
    ASSERT_TRUE(sans.has_value());
    EXPECT_EQ(*sans, game);
}

TEST(MoveEncoding, Failures) {
    // Byte 12 plays e4, then Black has 20 moves with indexes 0 to 19, so 20 is the first value out
    // of range. Plies count from 1.
    auto out_of_range = decode_moves(rules::Setup::standard(), std::vector<std::uint8_t>{12, 20});
    ASSERT_FALSE(out_of_range.has_value());
    EXPECT_EQ(out_of_range.error().kind(), ErrorKind::Custom);
    EXPECT_EQ(out_of_range.error().display(), "invalid move index 20 at ply 2 (20 legal moves)");

    // The FEN can be read, yet the position is refused even with no moves to decode.
    auto no_king = decode_moves(setup_of("8/8/8/8/8/8/8/4K3 w - - 0 1"), {});
    ASSERT_FALSE(no_king.has_value());
    EXPECT_EQ(no_king.error().kind(), ErrorKind::ChessPosition);
    EXPECT_EQ(no_king.error().display(), "illegal position: missing king");

    const rules::Position start;
    auto illegal = encode_move(rules::Move(rules::SQ_E2, rules::SQ_E5), start);
    ASSERT_FALSE(illegal.has_value());
    EXPECT_EQ(illegal.error().display(), "illegal move e2e5");
}

TEST(MoveEncoding, RealGamesRoundTrip) {
    std::ifstream in(std::string(TARVENEL_SOURCE_DIR) + "/tests/fixtures/rules/selfplay-300.san");
    ASSERT_TRUE(in.good());
    int games = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto sans = words(line);
        const auto bytes = encode_game(rules::Setup::standard(), sans);
        // encode_game stops at an unreadable move, so a short result ends the test before
        // decoding.
        ASSERT_EQ(bytes.size(), sans.size()) << "game " << games;
        auto decoded = decode_moves(rules::Setup::standard(), bytes);
        ASSERT_TRUE(decoded.has_value()) << "game " << games;
        EXPECT_EQ(*decoded, sans) << "game " << games;
        ++games;
    }
    // Without the count, a fixture with no game lines would pass.
    EXPECT_EQ(games, 300);
}

}  // namespace
}  // namespace tarvenel::db::encoding
