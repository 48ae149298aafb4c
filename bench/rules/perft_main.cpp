// tarvenel-perft: node counts of the legal move tree.
//
//   tarvenel-perft [--divide] [--leaf] [--time] FEN DEPTH
//
// The FEN's castling field may use standard, X-FEN or Shredder-FEN notation; rights that
// standard castling cannot express (king off the e-file, rooks off the corners) select
// Chess960 castling. By default the last ply is counted without being played ("bulk
// counting", as Stockfish's "go perft" does); --leaf plays every move. --divide prints each
// legal move in UCI with its count. The total stands alone on the last line; --time adds the
// elapsed time and nodes per second on standard error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rules/fen.h"
#include "rules/perft.h"
#include "rules/position.h"
#include "rules/uci.h"

using namespace rules;

int main(int argc, char** argv) {
    bool divide = false, timed = false;
    PerftCounting counting = PerftCounting::Bulk;
    std::string_view args[2];
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--divide") divide = true;
        else if (arg == "--leaf") counting = PerftCounting::Leaf;
        else if (arg == "--time") timed = true;
        else if (positional < 2) args[positional++] = arg;
        else positional = 3;
    }
    if (positional != 2) {
        std::fprintf(stderr, "usage: tarvenel-perft [--divide] [--leaf] [--time] FEN DEPTH\n");
        return 2;
    }
    auto setup = read_fen(args[0]);
    if (!setup) {
        std::fprintf(stderr, "tarvenel-perft: %s\n", std::string(to_string(setup.error())).c_str());
        return 1;
    }
    auto pos = Position::from_setup(*setup, CastlingMode::Standard);
    if (!pos && pos.error().has(PositionReason::InvalidCastlingRights))
        pos = Position::from_setup(*setup, CastlingMode::Chess960);
    if (!pos) {
        std::fprintf(stderr, "tarvenel-perft: %s\n", pos.error().message().c_str());
        return 1;
    }
    const std::string depth_text(args[1]);
    char* end = nullptr;
    const long depth = std::strtol(depth_text.c_str(), &end, 10);
    if (!end || *end || depth < 0 || depth > 64) {
        std::fprintf(stderr, "tarvenel-perft: invalid depth\n");
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    uint64_t total = 0;
    if (divide && depth > 0) {
        for (Move m : pos->legal_moves()) {
            const uint64_t n = perft(pos->after(m), int(depth - 1), counting);
            std::printf("%s: %llu\n", write_uci(*pos, m).c_str(), (unsigned long long)n);
            total += n;
        }
        std::printf("\n");
    } else {
        total = perft(*pos, int(depth), counting);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu\n", (unsigned long long)total);
    if (timed)
        std::fprintf(stderr, "time %.3f s, %.1f M nodes/s\n", seconds,
                     seconds > 0 ? double(total) / seconds / 1e6 : 0.0);
    return 0;
}
