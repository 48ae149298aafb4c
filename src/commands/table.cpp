#include "commands/table.h"

#include "chess/analysis.h"
#include "chess/config.h"
#include "chess/engines.h"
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
        // Engines and game analysis
        command<&chess::get_best_moves>("get_best_moves",
                                        {"id", "engine", "tab", "go_mode", "options", "app", "state"}),
        command<&chess::analyze_game>("analyze_game", {"id", "engine", "go_mode", "options",
                                                       "uci_options", "state", "app"}),
        command<&chess::stop_engine>("stop_engine", {"engine", "tab", "state"}),
        command<&chess::kill_engine>("kill_engine", {"engine", "tab", "state"}),
        command<&chess::kill_engines>("kill_engines", {"tab", "state"}),
        command<&chess::get_engine_logs>("get_engine_logs", {"engine", "tab", "state"}),
        command<&chess::get_engine_config>("get_engine_config", {"path"}),

        command<&main::memory_size>("memory_size", {}),
        command<&lex_pgn>("lex_pgn", {"pgn"}),
        command<&main::is_bmi2_compatible>("is_bmi2_compatible", {}),
        command<&main::get_system_resources>("get_system_resources", {}),
    };
}

}  // namespace tarvenel::commands
