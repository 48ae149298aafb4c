#include "commands/table.h"

#include "fs/download.h"
#include "fs/files.h"
#include "lexer.h"
#include "main/system.h"
#include "oauth/oauth.h"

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
        // Sign-in, downloads and file helpers.
        command<&oauth::authenticate>("authenticate", {"username", "state"}),
        command<&fs::download_file>("download_file", {"id", "url", "path", "app", "token",
                                                       "finalize", "total_size"}),
        command<&fs::file_exists>("file_exists", {"path"}),
        command<&fs::get_file_metadata>("get_file_metadata", {"path"}),
        command<&fs::set_file_as_executable>("set_file_as_executable", {"path"}),
        command<&fs::write_text_file>("write_text_file", {"path", "content", "append"}),
    };
}

}  // namespace tarvenel::commands
