// Google Benchmarks of the rules library's hot paths: legal move generation, playing moves,
// SAN parse + resolve, SAN writing, and replaying real games as the import does.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rules/fen.h"
#include "rules/perft.h"
#include "rules/position.h"
#include "rules/san.h"

using namespace rules;

namespace {

// Positions shared by three benchmarks, and their order matters: BM_LegalMoves takes its range
// argument as an index, 0 to 3, and BM_Perft picks entry 1. An added entry also needs the
// DenseRange bound and the factor 4 in BM_ReadFen raised.
const char* const FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
};

std::vector<Position> positions() {
    std::vector<Position> out;
    for (const char* fen : FENS)
        out.push_back(*Position::from_setup(*read_fen(fen), CastlingMode::Standard));
    return out;
}

// Reads one game per line, its SAN words split at whitespace; blank lines and those starting with
// '#' are skipped. For example, "e4 e5 Nf3" becomes a game of three strings.
std::vector<std::vector<std::string>> games() {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(std::string(TARVENEL_SOURCE_DIR) + "/tests/fixtures/rules/selfplay-300.san");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> game;
        for (std::string w; words >> w;) game.push_back(w);
        out.push_back(std::move(game));
    }
    return out;
}

void BM_LegalMoves(benchmark::State& state) {
    const auto all = positions();
    const Position& pos = all[state.range(0)];
    MoveList list;
    for (auto _ : state) {
        pos.legal_moves(list);
        benchmark::DoNotOptimize(list);
    }
    // An item is one generation call, not one move, so the rates of positions with different move
    // counts compare calls.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LegalMoves)->DenseRange(0, 3);

void BM_Perft(benchmark::State& state) {
    const auto all = positions();
    uint64_t nodes = 0;
    for (auto _ : state) nodes += perft(all[1], 3);
    // The sum over all iterations is divided by the elapsed time, so the counter reports leaf
    // nodes per second at depth 3.
    state.counters["nodes/s"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Perft);

// One SAN parse + resolve + play per ply over real games, as the PGN import does.
void BM_ReplaySanGames(benchmark::State& state) {
    const auto all = games();
    int64_t plies = 0;
    for (auto _ : state) {
        for (const auto& game : all) {
            Position pos;
            for (const std::string& text : game) {
                // SAN can only be resolved against the position before the move, so parsing must
                // precede play. A word that does not resolve ends its game, and only moves played
                // are counted.
                auto m = parse_san_move(text, pos);
                if (!m) break;
                pos.play(*m);
                ++plies;
            }
        }
    }
    state.SetItemsProcessed(plies);
}
BENCHMARK(BM_ReplaySanGames)->Unit(benchmark::kMillisecond);

// Writing SAN with suffix for every ply, as the export and the game list do.
void BM_WriteSanGames(benchmark::State& state) {
    const auto all = games();
    // Moves are resolved once before the timed loop, which then measures only write_san and play.
    std::vector<std::vector<Move>> moves;
    for (const auto& game : all) {
        Position pos;
        moves.emplace_back();
        for (const std::string& text : game) {
            const Move m = *parse_san_move(text, pos);
            moves.back().push_back(m);
            pos.play(m);
        }
    }
    int64_t plies = 0;
    for (auto _ : state) {
        for (const auto& game : moves) {
            Position pos;
            for (Move m : game) {
                // Written before play, because the SAN of a move depends on the position it is
                // played from.
                benchmark::DoNotOptimize(write_san(pos, m));
                pos.play(m);
                ++plies;
            }
        }
    }
    state.SetItemsProcessed(plies);
}
BENCHMARK(BM_WriteSanGames)->Unit(benchmark::kMillisecond);

void BM_ParseSanSyntax(benchmark::State& state) {
    const char* const texts[] = {"e4", "Nbxd7", "exd8=Q+", "O-O-O", "Qh4xe1#", "R1e2"};
    for (auto _ : state)
        for (const char* t : texts) benchmark::DoNotOptimize(parse_san(t));
    // The factor 6 is the number of texts and must change with that list.
    state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_ParseSanSyntax);

void BM_ReadFen(benchmark::State& state) {
    for (auto _ : state)
        for (const char* fen : FENS) benchmark::DoNotOptimize(read_fen(fen));
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_ReadFen);

}  // namespace

BENCHMARK_MAIN();
