#pragma once
// The game, player and tournament lists of a game database, and the commands that tidy
// its games and players or keep the puzzle-generation marks. Each takes a pooled connection
// of the path (default settings) and blocks until SQLite is done: run it inside a task.
// Every command that writes bumps the path's write generation, also after a failure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/models.h"
#include "error/error.h"
#include "db/databases.h"
#include "sql/connection.h"
#include "sql/query.h"

namespace tarvenel::db {

// ---------------------------------------------------------------------------------------------
// Lists

/// The most rows a list gives in one page; a larger page size, or a negative one, is refused
/// (a list without a page size gives every row).
inline constexpr std::int32_t kMaxPageSize = 1000;

/// One page of the games that match the filter, with the number of all matches unless the
/// query skips counting. Errors: Custom for a page size that is refused, those of
/// get_db_or_create, Database.
Result<QueryResponse<NormalizedGame>> get_games(Databases& state, const std::string& path,
                                                const GameQueryJs& query);

/// One page of players (never the "Unknown" row), filtered by a piece of the name (matched
/// as written: "%" and "_" are no wildcards; a NUL character is refused) and a rating range.
Result<QueryResponse<Player>> get_players(Databases& state, const std::string& path,
                                          const PlayerQuery& query);

/// The player with this id, or none.
Result<std::optional<Player>> get_player(Databases& state, const std::string& path,
                                         std::int32_t id);

/// One page of tournaments (never "Unknown" nor an empty name), filtered by a piece of the
/// name as get_players filters.
Result<QueryResponse<Event>> get_tournaments(Databases& state, const std::string& path,
                                             const TournamentQuery& query);

// ---------------------------------------------------------------------------------------------
// Maintenance

/// Deletes one game; an id that no game has deletes nothing.
Result<void> delete_db_game(Databases& state, const std::string& path, std::int32_t game_id);

/// Keeps the game with the smallest id of every group that agrees in event, site, round,
/// players, moves, date and time; deletes the others.
Result<void> delete_duplicated_games(Databases& state, const std::string& path);

/// Deletes every game without a stored move.
Result<void> delete_empty_games(Databases& state, const std::string& path);

/// Moves every game of player1 to player2 and deletes player1, in one transaction, then
/// stores the new number of players. Refused, changing nothing: the same player twice,
/// the "Unknown" player on either side, a player that does not exist, two players who have
/// met (NotDistinctPlayers).
Result<void> merge_players(Databases& state, const std::string& path, std::int32_t player1,
                           std::int32_t player2);

// ---------------------------------------------------------------------------------------------
// Puzzle generation

/// The newest games, at most `limit` (negative: all), of the first player whose name equals
/// `player_name` under full Unicode lower-casing that puzzle generation has not examined yet;
/// empty when no player has that name.
Result<std::vector<NormalizedGame>> get_unanalysed_games(Databases& state, const std::string& path,
                                                         const std::string& player_name,
                                                         std::int32_t limit);

/// Marks the listed games as examined. Any number of ids: lists longer than one statement
/// may bind go in chunks, all in one transaction.
Result<void> mark_games_puzzle_analysed(Databases& state, const std::string& path,
                                        const std::vector<std::int32_t>& game_ids);

/// Marks every game that shares its site with an examined game, except through the
/// "Unknown" site, which games without a site tag share.
Result<void> propagate_puzzle_analysed(Databases& state, const std::string& path);

// ---------------------------------------------------------------------------------------------
// Statements, for the commands above and for other readers of the game join

/// The 30 columns of the game join, in the order of JoinedGameRow.
const std::string& joined_game_columns();
/// Games joined with White, Black, the event and the site (inner joins).
const std::string& game_join();
/// Reads the current row of a statement that selects joined_game_columns(). A NULL in a
/// column that this program never leaves NULL gives that field its empty value.
JoinedGameRow read_joined_row(const sql::Statement& statement);

/// The WHERE conditions of the game list (everything but position and wanted_result).
std::optional<sql::Condition> game_filter(const GameQueryJs& query);
/// The game list's data statement and its count statement.
sql::Query game_list_query(const GameQueryJs& query);
sql::Query game_count_query(const GameQueryJs& query);
/// The statement that reads the page: game_list_query(), or for a deep page of a database
/// whose games all join, the same rows found by id first (from the end of the list when
/// `count`, the number of games that pass the filter, puts the page past its middle). When
/// `count` says that many games pass a filter, a page near an end is found by reading Games
/// in the order of the sort key (its index, or the ids) rather than through the filter's.
Result<sql::Query> game_page_query(Databases& state, const std::string& path,
                                   sql::Connection& connection, const GameQueryJs& query,
                                   std::optional<std::int64_t> count = std::nullopt);

/// LIMIT and OFFSET of a page, in 64-bit arithmetic: the offset is (page - 1) x page size,
/// the page size counting as 10 when only a page is given.
struct Paging {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};
template <class S>
Paging paging_of(const QueryOptions<S>& options) {
    Paging paging;
    if (options.page_size) paging.limit = *options.page_size;
    if (options.page)
        paging.offset =
            (std::int64_t{*options.page} - 1) * std::int64_t{options.page_size.value_or(10)};
    return paging;
}

}  // namespace tarvenel::db
