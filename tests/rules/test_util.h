#pragma once
// Helpers shared by the rules tests.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rules/fen.h"
#include "rules/position.h"
#include "rules/uci.h"

namespace rules::test {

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

inline std::string fixture(const std::string& name) {
    return std::string(TARVENEL_SOURCE_DIR) + "/tests/fixtures/rules/" + name;
}

}  // namespace rules::test
