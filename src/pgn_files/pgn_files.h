#pragma once
// PGN files as sequences of game texts addressed by a 0-based index. The PGN reader
// (pgn::Reader, its reading rules) finds where each game ends and the next begins, as the
// import and lex_pgn read them, so the count, the index, the import and the board agree on
// every boundary; moves are never played. A game's text runs from where its reading begins
// to where the next game begins: blank and "%" lines after a game are its own, and game 0
// also holds what stands before it. Lines keep their line endings; a line that is not UTF-8
// is read as Latin-1. Only regular files are read.
//
// Every change builds the new file beside the old one and renames it over the old one, so a
// crash or a full disk leaves the old file whole; where the folder takes no new file, the
// change is refused. A file in which no game begins is not changed. A change drops the
// file's cached offsets.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "pgn_files/offsets.h"

namespace tarvenel::pgn_files {

/// The number of games of `file`; caches the offset of every hundredth game. Io when the file
/// cannot be opened or read.
Result<std::int32_t> count_pgn_games(const std::filesystem::path& file, PgnOffsetCache& offsets);

/// The texts of games `start` to `end` (both included), fewer when the file ends first; empty
/// when `end` < `start`. A negative `start` is an error.
Result<std::vector<std::string>> read_games(const std::filesystem::path& file, std::int32_t start,
                                            std::int32_t end, PgnOffsetCache& offsets);

/// The start of the message of a write that write_game() refuses for `expected`.
inline constexpr std::string_view kNotSaved = "Not saved:";

/// Replaces game `n` by `pgn`, or appends `pgn` when the file has no game `n`; creates a missing
/// file. A line ending is added where the text would otherwise run into the next game. An
/// error for a file that is not PGN (no game with tags in it, and not blank) and where the
/// folder takes no new file; the file is then left as it was.
///
/// With `expected`, the text of game `n` as read_games() gave it when the caller read the game
/// it now writes, the write is refused (a Custom error beginning with kNotSaved, the file left
/// as it was) unless game `n` still has that text, blank space at its ends aside ("has changed
/// in the file since it was read"), and unless that text reads as one whole game, not cut
/// short and with nothing after it ("was read incompletely"). An empty `expected` stands for
/// no game `n`.
Result<void> write_game(const std::string& file_path, std::int32_t n, const std::string& pgn,
                        PgnOffsetCache& offsets,
                        const std::optional<std::string>& expected = std::nullopt);

/// Removes game `n`; a file without game `n` stays as it is. Refused as write_game() refuses.
Result<void> delete_game(const std::filesystem::path& file, std::int32_t n,
                         PgnOffsetCache& offsets);

}  // namespace tarvenel::pgn_files
