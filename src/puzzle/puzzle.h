#pragma once
// Puzzle databases: one SQLite file of puzzles per collection, written and summarised by
// the commands below, and served one at a time to the trainer by get_puzzle.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/wire.h"
#include "error/error.h"

namespace tarvenel::puzzle {

/// A stored puzzle, as the trainer receives it.
struct Puzzle {
    std::int32_t id = 0;
    std::string fen;
    std::string moves;
    std::int32_t rating = 0;
    std::int32_t rating_deviation = 0;
    std::int32_t popularity = 0;
    std::int32_t nb_plays = 0;
    bool operator==(const Puzzle&) const = default;
};

/// A puzzle to store; the identifier is given by the database.
struct NewPuzzleInput {
    std::string fen;
    std::string moves;
    std::int32_t rating = 0;
    std::int32_t rating_deviation = 0;
    std::int32_t popularity = 0;
    std::int32_t nb_plays = 0;
};

struct PuzzleDatabaseInfo {
    std::string title;
    std::string description;
    std::int32_t puzzle_count = 0;
    std::uint64_t storage_size = 0;
    std::string path;
    std::optional<std::int32_t> min_rating;
    std::optional<std::int32_t> max_rating;
};

/// The file's creation script, run by create_puzzle_database.
extern const char* const kCreateScript;

asio::awaitable<Result<void>> create_puzzle_database(std::string path);
asio::awaitable<Result<std::int32_t>> insert_puzzle(std::string path, NewPuzzleInput puzzle);
/// All puzzles or none: the batch is one transaction.
asio::awaitable<Result<std::int32_t>> insert_puzzles_batch(std::string path,
                                                           std::vector<NewPuzzleInput> puzzles);
asio::awaitable<Result<PuzzleDatabaseInfo>> get_puzzle_db_info(std::string path);
/// Moves the file to `new_name` (".db3" added unless present) in its own folder; never
/// replaces an existing file. Returns the new path.
asio::awaitable<Result<std::string>> rename_puzzle_database(std::string old_path,
                                                            std::string new_name);
/// Removes the file and the journal files SQLite keeps beside it; a missing file is fine.
/// Only a regular file that holds the table of puzzles is removed: anything else (a link, a
/// PGN file, a game database) is refused with Custom and left alone.
asio::awaitable<Result<void>> delete_puzzle_database(std::string path);

/// The next puzzle of a random batch of at most 20 rated within [min_rating, max_rating],
/// drawn again when the file or the window changes or the batch is used up. Runs on the
/// caller's thread; waits at most about 100 ms on a locked file.
Result<Puzzle> get_puzzle(std::string file, std::uint16_t min_rating, std::uint16_t max_rating);

// Blocking forms of the commands, for callers that are not coroutines.
Result<void> create_database(const std::string& path);
Result<std::int32_t> insert_batch(const std::string& path,
                                  const std::vector<NewPuzzleInput>& puzzles);

}  // namespace tarvenel::puzzle

template <>
struct tarvenel::wire::Record<tarvenel::puzzle::Puzzle> {
    using T = tarvenel::puzzle::Puzzle;
    static constexpr std::string_view name = "Puzzle";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("fen", &T::fen), field("moves", &T::moves),
        field("rating", &T::rating), field("rating_deviation", &T::rating_deviation),
        field("popularity", &T::popularity), field("nb_plays", &T::nb_plays));
};

template <>
struct tarvenel::wire::Record<tarvenel::puzzle::NewPuzzleInput> {
    using T = tarvenel::puzzle::NewPuzzleInput;
    static constexpr std::string_view name = "NewPuzzleInput";
    static constexpr auto fields =
        std::make_tuple(field("fen", &T::fen), field("moves", &T::moves),
                        field("rating", &T::rating), field("ratingDeviation", &T::rating_deviation),
                        field("popularity", &T::popularity), field("nbPlays", &T::nb_plays));
};

template <>
struct tarvenel::wire::Record<tarvenel::puzzle::PuzzleDatabaseInfo> {
    using T = tarvenel::puzzle::PuzzleDatabaseInfo;
    static constexpr std::string_view name = "PuzzleDatabaseInfo";
    static constexpr auto fields =
        std::make_tuple(field("title", &T::title), field("description", &T::description),
                        field("puzzleCount", &T::puzzle_count),
                        field("storageSize", &T::storage_size), field("path", &T::path),
                        field("minRating", &T::min_rating), field("maxRating", &T::max_rating));
};
