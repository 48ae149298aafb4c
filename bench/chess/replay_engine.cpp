// A stand-in UCI engine for the streaming benchmark. On "go nodes N" it writes N complete sets
// of MultiPV lines for the position it was given, each line's "nps" holding the low 32 bits of
// CLOCK_MONOTONIC in nanoseconds at the moment it was written, then "bestmove". Sets follow
// each other every REPLAY_PACE_US microseconds (0: as fast as the pipe takes them).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rules/fen.h"
#include "rules/position.h"
#include "rules/uci.h"

namespace {

uint32_t now_low32() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec));
}

rules::Position position_of(const std::string& line) {
    std::istringstream in(line);
    std::string word, fen;
    in >> word >> word;  // "position fen"
    while (in >> word && word != "moves") fen += (fen.empty() ? "" : " ") + word;
    auto setup = rules::read_fen(fen);
    auto pos = setup ? rules::Position::from_setup(*setup, rules::CastlingMode::Chess960)
                     : rules::Position();
    rules::Position p = pos ? *pos : rules::Position();
    while (in >> word) {
        auto m = rules::parse_uci_move(word, p);
        if (!m) break;
        p.play(*m);
    }
    return p;
}

}  // namespace

int main() {
    const char* pace_text = std::getenv("REPLAY_PACE_US");
    const long pace_us = pace_text ? std::atol(pace_text) : 0;
    unsigned multipv = 1;
    rules::Position pos;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "uci") {
            std::fputs("id name Replay\nuciok\n", stdout);
        } else if (line == "isready") {
            std::fputs("readyok\n", stdout);
        } else if (line.rfind("setoption name MultiPV value ", 0) == 0) {
            multipv = unsigned(std::atoi(line.c_str() + 29));
        } else if (line.rfind("position fen ", 0) == 0) {
            pos = position_of(line);
        } else if (line.rfind("go nodes ", 0) == 0) {
            const long sets = std::atol(line.c_str() + 9);
            const auto legal = pos.legal_moves();
            const unsigned lines = std::min<unsigned>(multipv, unsigned(legal.size()));
            std::vector<std::string> moves;
            for (unsigned i = 0; i < lines; ++i)
                moves.push_back(rules::write_uci(pos, legal[int(i)]));
            for (long s = 1; s <= sets; ++s) {
                for (unsigned i = 0; i < lines; ++i)
                    std::printf(
                        "info depth %ld seldepth %ld multipv %u score cp %u nodes %ld nps %u time 1 pv %s\n",
                        s, s, i + 1, 50 - i, s * 1000, now_low32(), moves[i].c_str());
                std::fflush(stdout);
                if (pace_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pace_us));
            }
            std::printf("bestmove %s\n", moves.empty() ? "(none)" : moves[0].c_str());
            std::fflush(stdout);
        } else if (line == "quit") {
            return 0;
        }
        std::fflush(stdout);
    }
    return 0;
}
