// Fuzz target: SAN text. Parsing never fails badly and renders to text that parses to the same
// description; resolving in a few positions yields only legal moves, whose written SAN
// resolves to the same move.

#include <cstdint>
#include <string_view>

#include "rules/fen.h"
#include "rules/position.h"
#include "rules/san.h"

using namespace rules;

static void check(bool ok) {
    if (!ok) __builtin_trap();
}

static Position position(std::string_view fen, CastlingMode mode) {
    return *Position::from_setup(*read_fen(fen), mode);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Position positions[] = {
        Position(),
        position("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                 CastlingMode::Standard),
        position("r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                 CastlingMode::Standard),
        position("4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", CastlingMode::Standard),
        position("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
                 CastlingMode::Standard),
        position("bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
                 CastlingMode::Chess960),
    };
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto san = parse_san(text);
    if (!san) {
        check(san.error() == SanError::Invalid);
        return 0;
    }
    auto again = parse_san(to_string(*san));
    check(again.has_value() && *again == *san);
    for (const Position& pos : positions) {
        auto m = resolve(san->san, pos);
        if (!m) {
            check(m.error() != SanError::Invalid);
            continue;
        }
        check(pos.is_legal(*m));
        auto back = parse_san_move(write_san(pos, *m), pos);
        check(back.has_value() && *back == *m);
    }
    return 0;
}
