#include "commands/table.h"

#include "db/player_stats.h"
#include "db/search.h"
#include "db/export.h"
#include "db/import.h"
#include "db/info.h"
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
