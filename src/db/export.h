#pragma once
// Export of a game database to a PGN file, and the PGN writer of one game.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "error/error.h"
#include "db/databases.h"

namespace tarvenel::db {

/// One game ready to be written as PGN; absent values are left out or written empty.
struct PgnGame {
    std::optional<std::string> event, site, date, round, white, black, result, time_control, eco,
        white_elo, black_elo, ply_count, fen;
    /// SAN texts with their check suffixes; absent when the stored moves could not be
    /// decoded: the game is then written with its tags and result only.
    std::optional<std::vector<std::string>> moves;

    /// Appends the game's text: the seven tags, the optional ones, SetUp and FEN, an empty
    /// line, the movetext on one line (numbered from the FEN's side to move and full-move
    /// number), the result token, an empty line. White, Black, Round, ECO, TimeControl and
    /// FEN are escaped (the import un-escapes them); the other values are written as held.
    /// Line breaks inside values become blanks.
    void write(std::string& out) const;
};

/// Writes every game of the database to `dest`, through a temporary file in the same folder
/// that replaces `dest` only when everything was written. A destination that is the database
/// itself is refused.
asio::awaitable<Result<void>> export_to_pgn(std::filesystem::path file,
                                            std::filesystem::path dest_file, Databases& state);

}  // namespace tarvenel::db
