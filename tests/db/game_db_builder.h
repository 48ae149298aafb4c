#pragma once
// Writes small game databases for the tests: the schema of a new file and games given as SAN
// move text, stored as the import stores them (move indexes, home-rank pawns, lowest
// material of each side).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/encoding.h"
#include "db/schema.h"
#include "rules/fen.h"
#include "rules/san.h"
#include "sql/connection.h"

namespace tarvenel::db::testing {

struct GameSpec {
    // Every member has an initializer, so that a case names only the fields it sets.
    std::string moves{};  // SAN separated by blanks, move numbers allowed
    std::optional<std::string> result = "1-0";
    std::optional<std::string> date{};
    std::string white = "White";
    std::string black = "Black";
    std::optional<std::string> fen{};
    std::optional<std::int32_t> white_elo = 2000;
    std::optional<std::int32_t> black_elo = 2000;
    std::string site = "Here";
    std::optional<std::string> time_control{};
    /// Stored bytes instead of the replayed moves (a damaged game).
    std::optional<std::vector<std::uint8_t>> raw_moves{};
};

inline int material_of(const rules::Board& board, rules::Color c) {
    return board.count(c, rules::PAWN) + 3 * board.count(c, rules::KNIGHT) +
           3 * board.count(c, rules::BISHOP) + 5 * board.count(c, rules::ROOK) +
           9 * board.count(c, rules::QUEEN);
}

class GameDb {
public:
    enum class Open { create, existing };
    explicit GameDb(const std::string& path, Open open = Open::create)
        : connection_(*sql::Connection::open(path, sql::OpenMode::read_write_create)) {
        if (open == Open::create) {
            EXPECT_TRUE(connection_.execute(schema::kCreateBatch));
        }
    }

    /// Adds one game; returns its ID.
    std::int32_t add(const GameSpec& game) {
        rules::Setup setup = game.fen ? *rules::read_fen(*game.fen) : rules::Setup::standard();
        rules::Position pos = *encoding::start_position(setup);
        std::vector<std::uint8_t> bytes;
        int low[2] = {material_of(pos.board(), rules::WHITE),
                      material_of(pos.board(), rules::BLACK)};
        std::istringstream words(game.moves);
        for (std::string word; words >> word;) {
            auto move = rules::parse_san_move(word, pos);
            if (!move) continue;  // a move number
            bytes.push_back(*encoding::encode_move(*move, pos));
            pos.play(*move);
            for (rules::Color c : {rules::WHITE, rules::BLACK})
                low[c] = std::min(low[c], material_of(pos.board(), c));
        }
        if (game.raw_moves) bytes = *game.raw_moves;
        const rules::Board& end = pos.board();
        const std::int64_t pawn_home =
            std::int64_t(((end.pieces(rules::WHITE, rules::PAWN) >> 8) & 0xFF) |
                         (((end.pieces(rules::BLACK, rules::PAWN) >> 48) & 0xFF) << 8));
        auto statement = *connection_.prepare(
            "INSERT INTO Games (EventID, SiteID, Date, WhiteID, WhiteElo, BlackID, BlackElo, "
            "WhiteMaterial, BlackMaterial, Result, TimeControl, PlyCount, FEN, Moves, PawnHome) "
            "VALUES (0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        EXPECT_TRUE(statement.bind_each(
            id_of("Sites", game.site), game.date, id_of("Players", game.white), game.white_elo,
            id_of("Players", game.black), game.black_elo, std::int64_t(low[0]),
            std::int64_t(low[1]), game.result, game.time_control, std::int64_t(bytes.size()),
            game.fen, sql::Blob(bytes), pawn_home));
        EXPECT_TRUE(statement.run());
        return std::int32_t(connection_.last_insert_rowid());
    }

    std::int32_t id_of(const std::string& table, const std::string& name) {
        auto insert = *connection_.prepare("INSERT OR IGNORE INTO " + table + " (Name) VALUES (?)");
        EXPECT_TRUE(insert.bind_each(name));
        EXPECT_TRUE(insert.run());
        auto select = *connection_.prepare("SELECT ID FROM " + table + " WHERE Name = ?");
        EXPECT_TRUE(select.bind_each(name));
        EXPECT_TRUE(*select.step());
        return select.column_int(0);
    }

    sql::Connection& connection() { return connection_; }

private:
    sql::Connection connection_;
};

}  // namespace tarvenel::db::testing
