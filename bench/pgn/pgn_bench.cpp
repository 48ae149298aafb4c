// Micro-benchmarks of the PGN reader, syntax only: the same games read from memory and through
// a byte source, with every element handed to a visitor or with the movetext skipped.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pgn/reader.h"

namespace {

// The line break after each copy keeps the last line of one copy from running into the first tag
// of the next.
std::string games_text() {
    std::ifstream in(std::string(TARVENEL_SOURCE_DIR) + "/tests/fixtures/pgn/tricky.pgn");
    std::stringstream one;
    one << in.rdbuf();
    std::string text;
    for (int i = 0; i < 2000; ++i) text += one.str() + "\n";
    return text;
}

const std::string& text() {
    static const std::string kText = games_text();
    return kText;
}

// The total only gives the benchmark a result that depends on every callback. It is not a count of
// elements, since a move adds its length: Nf3 adds 3, a comment adds 1.
class Counter final : public pgn::Visitor {
public:
    explicit Counter(bool skip) : skip_(skip) {}
    std::size_t elements = 0;
    void tag(std::string_view, std::string_view) override { ++elements; }
    // Asked once the tags of a game are read; yes makes the reader pass over that game's movetext.
    pgn::Skip end_tags() override { return skip_ ? pgn::Skip::yes : pgn::Skip::no; }
    void move(std::string_view san) override { elements += san.size(); }
    void nag(std::uint8_t) override { ++elements; }
    void comment(std::string_view) override { ++elements; }
    void outcome(pgn::Outcome) override { ++elements; }

private:
    bool skip_;
};

// Only the end of the input stops the loop, so a game that fails to read does not end the run
// early.
void read_all(benchmark::State& state, pgn::Reader& reader, bool skip) {
    Counter counter(skip);
    while (reader.read_game(counter).status != pgn::ReadStatus::end_of_input) {
    }
    benchmark::DoNotOptimize(counter.elements);
}

void BM_ReadInMemory(benchmark::State& state) {
    for (auto _ : state) {
        // A reader is used up once it reaches the end of the text, so each iteration needs a new
        // one.
        pgn::Reader reader(text());
        read_all(state, reader, state.range(0) != 0);
    }
    // The full text size is credited even when movetext is skipped, so both arguments give
    // comparable rates per byte of input.
    state.SetBytesProcessed(state.iterations() * text().size());
}
BENCHMARK(BM_ReadInMemory)->Arg(0)->Arg(1)->ArgName("skip_movetext");

void BM_ReadFromSource(benchmark::State& state) {
    for (auto _ : state) {
        pgn::Reader reader(pgn::memory_source(text()));
        read_all(state, reader, false);
    }
    state.SetBytesProcessed(state.iterations() * text().size());
}
BENCHMARK(BM_ReadFromSource);

}  // namespace

BENCHMARK_MAIN();
