#pragma once
// Turning PGN games into rows of Games: the import's visitor of the PGN reader, and the
// search aids computed from each game.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/game_list.h"
#include "pgn/visitor.h"
#include "rules/move_list.h"
#include "rules/position.h"

namespace tarvenel::db {

/// One game as the import collected it: the texts of its tags and its main line as stored.
struct ParsedGame {
    std::optional<std::string> event, site, date, time, round, white, black, result, time_control,
        eco, fen;
    std::optional<std::int32_t> white_elo, black_elo;
    std::vector<std::uint8_t> moves;  ///< move index encoding, one byte per half-move
    /// The least material of each side over every position of the game (start and final
    /// included): a position with less material of either side never occurs in the game.
    std::int32_t white_material = 39, black_material = 39;
    /// Pawns on their home ranks in the final position: bits 0-7 White's rank 2 (file a-h),
    /// bits 8-15 Black's rank 7. Pawns never return home, so every earlier position has
    /// at least these pawns at home.
    std::int32_t pawn_home = 0xffff;
    /// The moves as the search list keeps them, packed by this replay: for a game from the
    /// standard start only (the list sets up other starts in its own castling mode).
    search::PackedGame packed;
};

/// Pawn home mask of a position (see ParsedGame::pawn_home).
std::int32_t pawn_home_mask(const rules::Position& position);

/// "+12" / "-3" / "2400" within the i32 range; nothing otherwise.
std::optional<std::int32_t> parse_elo(std::string_view text);

/// Whether the game's Date ("%Y.%m.%d") and UTCTime ("%H:%M:%S") both read and name a
/// moment, in UTC, at or before `timestamp` (seconds since 1970).
bool played_at_or_before(const std::optional<std::string>& date,
                         const std::optional<std::string>& time, std::int64_t timestamp);

/// The import's visitor: collects the games that can be stored, in file order, and counts
/// the others. A game whose tag section is followed by more than one empty line arrives
/// from the reader as a game of tags only and a game of moves without tags; the parser
/// joins them back into one.
class GameParser : public pgn::Visitor {
public:
    explicit GameParser(std::optional<std::int64_t> timestamp) : timestamp_(timestamp) {}

    void begin_game() override;
    void tag(std::string_view name, std::string_view raw_value) override;
    pgn::Skip end_tags() override;
    void move(std::string_view san) override;
    void nag(std::uint8_t) override { game_has_movetext_ = true; }
    void comment(std::string_view) override { game_has_movetext_ = true; }
    pgn::Skip begin_variation() override {
        game_has_movetext_ = true;
        return pgn::Skip::yes;
    }
    void outcome(pgn::Outcome) override { game_has_movetext_ = true; }
    void end_game() override;
    /// A game whose reading failed: it is dropped (and counted).
    void game_failed();
    /// Call after the last game: hands over a game still held back.
    void finish();

    /// Games ready to store, in file order; the caller takes them out.
    std::vector<ParsedGame>& games() { return games_; }
    /// Games that could not be stored: unreadable, with an illegal move or start position.
    std::uint64_t skipped() const { return skipped_; }
    /// Games left out because they were played at or before the timestamp.
    std::uint64_t filtered() const { return filtered_; }

private:
    void reset();
    void emit_held();
    void set_start_position();
    void track_material();

    std::optional<std::int64_t> timestamp_;
    std::vector<ParsedGame> games_;
    std::uint64_t skipped_ = 0;
    std::uint64_t filtered_ = 0;

    ParsedGame game_;
    std::optional<std::string> fen_tag_;  // the last FEN tag, unescaped
    rules::Position position_;
    rules::MoveList legal_;
    search::MovePacker packer_;
    bool skip_ = false;
    bool too_old_ = false;  // skipped for the timestamp
    bool in_game_ = false;
    bool game_has_tags_ = false;
    bool game_has_movetext_ = false;
    bool holding_ = false;     // a game of tags only, waiting for its moves
    bool continuing_ = false;  // the current game continues the held one
};

}  // namespace tarvenel::db
