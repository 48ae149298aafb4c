#include "commands/table.h"

#include "db/export.h"
#include "db/import.h"
#include "db/info.h"
#include "lexer.h"
#include "main/system.h"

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
