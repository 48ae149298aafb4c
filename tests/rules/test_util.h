#pragma once
// Helpers shared by the rules tests.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rules/fen.h"
#include "rules/position.h"
#include "rules/san.h"
#include "rules/uci.h"

namespace rules::test {

/// Short names for the castling rules in tables of cases.
inline constexpr CastlingMode STD = CastlingMode::Standard;
inline constexpr CastlingMode C960 = CastlingMode::Chess960;

/// The position of a FEN that must be valid (fails the test otherwise).
inline Position position_of(std::string_view fen, CastlingMode mode = CastlingMode::Standard) {
    auto setup = read_fen(fen);
    EXPECT_TRUE(setup.has_value()) << fen;
    if (!setup) return Position();
    auto pos = Position::from_setup(*setup, mode);
    EXPECT_TRUE(pos.has_value()) << fen << ": " << pos.error().message();
    return pos ? *pos : Position();
}

/// The legal moves of pos in generation order, as UCI texts joined by blanks.
inline std::string legal_uci(const Position& pos) {
    std::string out;
    for (Move m : pos.legal_moves()) {
        if (!out.empty()) out += ' ';
        out += write_uci(pos, m);
    }
    return out;
}

inline std::string fixture(const std::string& name) {
    return std::string(TARVENEL_SOURCE_DIR) + "/tests/fixtures/rules/" + name;
}

/// The games of a SAN fixture file: one game per line, '#' lines are comments.
inline std::vector<std::vector<std::string>> read_san_games(const std::string& path) {
    std::vector<std::vector<std::string>> games;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> game;
        for (std::string word; words >> word;) game.push_back(word);
        games.push_back(std::move(game));
    }
    return games;
}

/// A position to explore, with its castling rules.
struct Root {
    const char* fen;
    CastlingMode mode;
};

/// The published perft positions, then Chess960 perft positions and starts.
inline constexpr Root kPerftRoots[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", CastlingMode::Standard},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
     CastlingMode::Standard},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", CastlingMode::Standard},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", CastlingMode::Standard},
    {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", CastlingMode::Standard},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", CastlingMode::Standard},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
     CastlingMode::Standard},
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", CastlingMode::Chess960},
    {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", CastlingMode::Chess960},
    {"b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", CastlingMode::Chess960},
    {"qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9", CastlingMode::Chess960},
    {"1nbbnrkr/p1p1ppp1/3p4/1p3P1p/3Pq2P/8/PPP1P1P1/QNBBNRKR w HFhf - 0 9", CastlingMode::Chess960},
    {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", CastlingMode::Chess960},
    {"rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w CAca - 0 1", CastlingMode::Chess960},
    {"qrknbbrn/pppppppp/8/8/8/8/PPPPPPPP/QRKNBBRN w GBgb - 0 1", CastlingMode::Chess960},
    {"bbrknnqr/pppppppp/8/8/8/8/PPPPPPPP/BBRKNNQR w HChc - 0 1", CastlingMode::Chess960},
};

/// Replays the 300 self-play games of the fixture, every other one with Chess960 castling
/// rules as stored games are replayed, and calls visit(pos, game, ply, last) on the position
/// before each move and once after the last move (`last` true).
template <class Visit>
void for_each_game_position(Visit&& visit) {
    const auto games = read_san_games(fixture("selfplay-300.san"));
    ASSERT_EQ(games.size(), 300u);
    for (std::size_t g = 0; g < games.size(); ++g) {
        Position pos = g % 2 ? position_of(STANDARD_FEN, CastlingMode::Chess960) : Position();
        for (std::size_t ply = 0; ply < games[g].size(); ++ply) {
            visit(pos, g, ply, false);
            auto m = parse_san_move(games[g][ply], pos);
            ASSERT_TRUE(m.has_value()) << games[g][ply];
            pos.play(*m);
        }
        visit(pos, g, games[g].size(), true);
    }
}

}  // namespace rules::test
