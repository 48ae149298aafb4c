#include "commands/table.h"

#include "activity/activity.h"
#include "lexer.h"
#include "main/system.h"
#include "puzzle/puzzle.h"

namespace tarvenel::commands {
namespace {

asio::awaitable<Result<std::vector<lexer::Token>>> lex_pgn(std::string pgn) {
    co_return lexer::lex_pgn(pgn);
}

}  // namespace

std::vector<Command> command_table() {
    return {
        command<&main::memory_size>("memory_size", {}),
        command<&lex_pgn>("lex_pgn", {"pgn"}),
        command<&main::is_bmi2_compatible>("is_bmi2_compatible", {}),
        command<&main::get_system_resources>("get_system_resources", {}),
        // Puzzle databases and training activity.
        command<&puzzle::get_puzzle>("get_puzzle", {"file", "min_rating", "max_rating"}),
        command<&puzzle::create_puzzle_database>("create_puzzle_database", {"path"}),
        command<&puzzle::insert_puzzle>("insert_puzzle", {"path", "puzzle"}),
        command<&puzzle::insert_puzzles_batch>("insert_puzzles_batch", {"path", "puzzles"}),
        command<&puzzle::get_puzzle_db_info>("get_puzzle_db_info", {"path"}),
        command<&puzzle::rename_puzzle_database>("rename_puzzle_database", {"old_path", "new_name"}),
        command<&puzzle::delete_puzzle_database>("delete_puzzle_database", {"path"}),
        command<&activity::log_puzzle_attempt>("log_puzzle_attempt", {"db_path", "attempt"}),
        command<&activity::update_puzzle_attempt_completion>("update_puzzle_attempt_completion",
                                                             {"db_path", "id", "completion"}),
        command<&activity::get_puzzle_attempts_by_date>("get_puzzle_attempts_by_date",
                                                        {"db_path", "local_date"}),
        command<&activity::get_puzzle_activity_range>("get_puzzle_activity_range",
                                                      {"db_path", "from_date", "to_date"}),
        command<&activity::get_puzzle_activity_summary>("get_puzzle_activity_summary",
                                                        {"db_path", "today_local_date"}),
        command<&activity::get_puzzle_activity_by_database>("get_puzzle_activity_by_database",
                                                            {"db_path"}),
        command<&activity::purge_activity_database>("purge_activity_database",
                                                    {"db_path", "database_path"}),
        command<&activity::rename_activity_database>(
            "rename_activity_database",
            {"db_path", "old_database_path", "new_database_path", "new_database_title"}),
    };
}

}  // namespace tarvenel::commands
