// analyze_game over one game at a fixed node count: the total time of the call.
// Usage: analyze_bench ENGINE NODES MOVES_FILE   (MOVES_FILE: the game's UCI moves,
// blank-separated)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "chess/analysis.h"
#include "commands/table.h"
#include "core/core.h"
#include "runtime/runtime.h"

namespace {

using namespace tarvenel;

class NullSink : public EventSink {
public:
    // Drops the payload at once, so the measured time includes no work by a receiver of events.
    std::optional<std::string> emit(std::string_view, std::string) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
    // argc counts the program name too, so three arguments make 4. Exit status 2 means wrong
    // usage; 1 is kept for a failed analysis.
    if (argc != 4) {
        std::fprintf(stderr, "usage: analyze_bench ENGINE NODES MOVES_FILE\n");
        return 2;
    }
    std::ifstream in(argv[3]);
    // Splits at any whitespace, so line breaks separate moves as well as blanks do; an empty file
    // gives an empty list.
    std::vector<std::string> moves{std::istream_iterator<std::string>(in), {}};
    // Declared before app, whose spawn callback holds a reference to it: locals are destroyed in
    // reverse order, so the runtime outlives the app.
    runtime::Runtime runtime;
    AppState state;
    EventRegistry event_types;
    wire::TypeCollection types;
    commands::register_events(event_types, types);
    NullSink sink;
    App app(Folders{}, sink, event_types, state.parts(),
            [&](asio::awaitable<void> task) { runtime.spawn(std::move(task)); });
    chess::AnalysisOptions options{"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                                   moves, false, std::nullopt, false};
    // Started only after the moves are read and the app is built, which keeps that set-up out of
    // the figure.
    const auto began = std::chrono::steady_clock::now();
    // Blocks this thread until the coroutine finishes. One search thread with a fixed node limit
    // keeps the engine's work comparable between runs.
    auto result = runtime.block_on(chess::analyze_game(
        "bench", argv[1], chess::GoMode{chess::NodesLimit{uint32_t(std::atol(argv[2]))}}, options,
        {{"Threads", "1"}, {"Hash", "16"}}, state.databases, app));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    if (!result) {
        std::fprintf(stderr, "analyze_game failed: %s\n", result.error().display().c_str());
        return 1;
    }
    std::printf("%zu %.1f\n", result->size(), ms);
    return 0;
}
