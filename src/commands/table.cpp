#include "commands/table.h"

#include "image_detection/benchmark.h"
#include "image_detection/capture_session.h"
#include "image_detection/mod.h"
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
        // Board recognition
        command<&image_detection::detect_position>("detect_position", {"image_data", "app"}),
        command<&image_detection::detect_screenshot_position>("detect_screenshot_position", {"source", "app"}),
        command<&image_detection::benchmark_detection>("benchmark_detection", {"app"}),
        command<&image_detection::get_detection_providers>("get_detection_providers", {}),
        command<&image_detection::list_capturable_windows>("list_capturable_windows", {"app"}),
        command<&image_detection::capture_window_preview>("capture_window_preview", {"window_id", "app"}),
    };
}

}  // namespace tarvenel::commands
