#include "commands/table.h"

#include "db/player_stats.h"
#include "db/search.h"
#include "db/export.h"
#include "db/import.h"
#include "db/info.h"
#include "db/queries.h"
#include "lexer.h"
#include "main/system.h"
#include "opening.h"
#include "pgn.h"

namespace tarvenel::commands {
namespace {

asio::awaitable<Result<std::vector<lexer::Token>>> lex_pgn(std::string pgn) {
    co_return lexer::lex_pgn(pgn);
}

// PGN files, openings, position search and player statistics.
asio::awaitable<Result<std::int32_t>> count_pgn_games(std::filesystem::path file, AppState& state) {
    co_return pgn::count_pgn_games(file, state);
}
asio::awaitable<Result<std::vector<std::string>>> read_games(std::filesystem::path file,
                                                             std::int32_t start, std::int32_t end,
                                                             AppState& state) {
    co_return pgn::read_games(file, start, end, state);
}
asio::awaitable<Result<void>> write_game(std::string file_path, std::int32_t n, std::string pgn,
                                         AppState& state) {
    co_return pgn::write_game(file_path, n, pgn, state);
}
asio::awaitable<Result<void>> delete_game(std::filesystem::path file, std::int32_t n,
                                          AppState& state) {
    co_return pgn::delete_game(file, n, state);
}
asio::awaitable<Result<std::vector<opening::OutOpening>>> search_opening_name(std::string query) {
    co_return opening::search_opening_name(query);
}

// Game lists and maintenance. The bodies block on SQLite inside their own task.
namespace lists {

using db::NormalizedGame;
using db::QueryResponse;
using Path = std::filesystem::path;

asio::awaitable<Result<QueryResponse<NormalizedGame>>> get_games(Path file, db::GameQueryJs query,
                                                                 AppState& state) {
    co_return db::get_games(state, file.string(), query);
}
asio::awaitable<Result<QueryResponse<db::Player>>> get_players(Path file, db::PlayerQuery query,
                                                               AppState& state) {
    co_return db::get_players(state, file.string(), query);
}
asio::awaitable<Result<std::optional<db::Player>>> get_player(Path file, std::int32_t id,
                                                              AppState& state) {
    co_return db::get_player(state, file.string(), id);
}
asio::awaitable<Result<QueryResponse<db::Event>>> get_tournaments(Path file, db::TournamentQuery query,
                                                                  AppState& state) {
    co_return db::get_tournaments(state, file.string(), query);
}
asio::awaitable<Result<void>> delete_db_game(Path file, std::int32_t game_id, AppState& state) {
    co_return db::delete_db_game(state, file.string(), game_id);
}
asio::awaitable<Result<void>> delete_duplicated_games(Path file, AppState& state) {
    co_return db::delete_duplicated_games(state, file.string());
}
asio::awaitable<Result<void>> delete_empty_games(Path file, AppState& state) {
    co_return db::delete_empty_games(state, file.string());
}
asio::awaitable<Result<void>> merge_players(Path file, std::int32_t player1, std::int32_t player2,
                                            AppState& state) {
    co_return db::merge_players(state, file.string(), player1, player2);
}
asio::awaitable<Result<std::vector<NormalizedGame>>> get_unanalysed_games(Path file,
                                                                          std::string player_name,
                                                                          std::int32_t limit,
                                                                          AppState& state) {
    co_return db::get_unanalysed_games(state, file.string(), player_name, limit);
}
asio::awaitable<Result<void>> mark_games_puzzle_analysed(Path file, std::vector<std::int32_t> game_ids,
                                                         AppState& state) {
    co_return db::mark_games_puzzle_analysed(state, file.string(), game_ids);
}
asio::awaitable<Result<void>> propagate_puzzle_analysed(Path file, AppState& state) {
    co_return db::propagate_puzzle_analysed(state, file.string());
}

}  // namespace lists

}  // namespace

std::vector<Command> command_table() {
    return {
        command<&main::memory_size>("memory_size", {}),
        command<&lex_pgn>("lex_pgn", {"pgn"}),
        command<&main::is_bmi2_compatible>("is_bmi2_compatible", {}),
        command<&main::get_system_resources>("get_system_resources", {}),
        // PGN files, openings, position search and player statistics.
        command<&search_opening_name>("search_opening_name", {"query"}),
        command<&opening::get_opening_from_fen>("get_opening_from_fen", {"fen"}),
        command<&opening::get_opening_from_name>("get_opening_from_name", {"name"}),
        command<&count_pgn_games>("count_pgn_games", {"file", "state"}),
        command<&read_games>("read_games", {"file", "start", "end", "state"}),
        command<&delete_game>("delete_game", {"file", "n", "state"}),
        command<&write_game>("write_game", {"file_path", "n", "pgn", "state"}),
        command<&db::clear_games>("clear_games", {"state"}),
        command<&db::search::search_position>("search_position",
                                              {"file", "query", "tab_id", "app", "state"}),
        command<&db::get_players_game_info>("get_players_game_info", {"file", "id", "app", "state"}),
        // Game lists and maintenance
        command<&lists::get_games>("get_games", {"file", "query", "state"}),
        command<&lists::get_players>("get_players", {"file", "query", "state"}),
        command<&lists::get_player>("get_player", {"file", "id", "state"}),
        command<&lists::get_tournaments>("get_tournaments", {"file", "query", "state"}),
        command<&lists::delete_db_game>("delete_db_game", {"file", "game_id", "state"}),
        command<&lists::delete_duplicated_games>("delete_duplicated_games", {"file", "state"}),
        command<&lists::delete_empty_games>("delete_empty_games", {"file", "state"}),
        command<&lists::merge_players>("merge_players", {"file", "player1", "player2", "state"}),
        command<&lists::get_unanalysed_games>("get_unanalysed_games",
                                              {"file", "player_name", "limit", "state"}),
        command<&lists::mark_games_puzzle_analysed>("mark_games_puzzle_analysed",
                                                    {"file", "game_ids", "state"}),
        command<&lists::propagate_puzzle_analysed>("propagate_puzzle_analysed", {"file", "state"}),
        // Game databases as a whole: import, export, summary, indexes, removal.
        command<&db::convert_pgn>("convert_pgn",
                                  {"file", "db_path", "timestamp", "app", "title", "description", "state"}),
        command<&db::export_to_pgn>("export_to_pgn", {"file", "dest_file", "state"}),
        command<&db::get_db_info>("get_db_info", {"file", "app", "state"}),
        command<&db::edit_db_info>("edit_db_info", {"file", "title", "description", "state"}),
        command<&db::create_indexes>("create_indexes", {"file", "state"}),
        command<&db::delete_indexes>("delete_indexes", {"file", "state"}),
        command<&db::delete_database>("delete_database", {"file", "state"}),
    };
}

}  // namespace tarvenel::commands
