#pragma once
// PGN files as sequences of game texts addressed by a 0-based index. Games are never parsed:
// a game begins at a line starting with "[" that follows a line that does not (the first
// line read from a position never begins one), so text before the first tag line is a game
// of its own. Lines inside a brace comment are part of the comment, as the import reads
// them, so the count and the import agree. Lines keep their line endings; a line that is
// not UTF-8 is read as Latin-1. Only regular files are read.
//
// Every change builds the new file beside the old one and renames it over the old one, so a
// crash or a full disk leaves the old file whole; where the folder takes no new file, the
// change is refused. A file in which no game begins is not changed. A change drops the
// file's cached offsets.

#include <cstdint>
#include <filesystem>
#include <string>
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

/// Replaces game `n` by `pgn`, or appends `pgn` when the file has no game `n`; creates a missing
/// file. A line ending is added where the text would otherwise run into the next game. An
/// error for a file that is not PGN (no game begins in it) and where the folder takes no
/// new file; the file is then left as it was.
Result<void> write_game(const std::string& file_path, std::int32_t n, const std::string& pgn,
                        PgnOffsetCache& offsets);

/// Removes game `n`; a file without game `n` stays as it is. Refused as write_game() refuses.
Result<void> delete_game(const std::filesystem::path& file, std::int32_t n,
                         PgnOffsetCache& offsets);

}  // namespace tarvenel::pgn_files
