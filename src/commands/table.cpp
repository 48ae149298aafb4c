#include "commands/table.h"

#include "lexer.h"
#include "main/splash.h"
#include "main/system.h"

namespace tarvenel::commands {
namespace {

asio::awaitable<Result<std::vector<lexer::Token>>> lex_pgn(std::string pgn) {
    co_return lexer::lex_pgn(pgn);
}

}  // namespace

std::vector<Command> command_table() {
    return {
        command<&main::close_splashscreen>("close_splashscreen", {"app"}),
        command<&main::memory_size>("memory_size", {}),
        command<&lex_pgn>("lex_pgn", {"pgn"}),
        command<&main::is_bmi2_compatible>("is_bmi2_compatible", {}),
        command<&main::get_system_resources>("get_system_resources", {}),
    };
}

}  // namespace tarvenel::commands
