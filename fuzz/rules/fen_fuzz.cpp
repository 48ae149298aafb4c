// Fuzz target: FEN text. Reading never fails badly; what it reads writes back to text that
// reads to the same setup; a valid position generates, plays and writes its moves
// consistently.

#include <cstdint>
#include <string_view>

#include "rules/fen.h"
#include "rules/position.h"
#include "rules/san.h"
#include "rules/uci.h"

using namespace rules;

// A trap ends the process, which the fuzzer records as a crash; unlike assert, it stays active
// when NDEBUG is defined.
static void check(bool ok) {
    if (!ok) __builtin_trap();
}

static void exercise(const Position& pos) {
    check(pos.is_consistent());
    const MoveList legal = pos.legal_moves();
    for (Move m : legal) {
        const Position next = pos.after(m);
        check(next.is_consistent());
        // Both directions use the position before the move, as disambiguation depends on it.
        auto san = parse_san_move(write_san(pos, m), pos);
        check(san.has_value() && *san == m);
        auto uci = parse_uci_move(write_uci(pos, m), pos);
        check(uci.has_value() && *uci == m);
    }
    // In stalemate there are no legal moves but also no check, so both sides are false.
    check(pos.is_checkmate() == (pos.is_check() && legal.empty()));
    auto again = read_fen(write_fen(pos.to_setup()));
    check(again.has_value());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Text that is no FEN is an ordinary outcome and ends the run; only a setup that was read has
    // properties to check.
    auto setup = read_fen(text);
    if (!setup) return 0;
    for (CastlingNotation notation : {CastlingNotation::XFen, CastlingNotation::Shredder}) {
        auto again = read_fen(write_fen(*setup, notation));
        check(again.has_value() && *again == *setup);
    }
    // Either mode may reject the setup without failing the run.
    for (CastlingMode mode : {CastlingMode::Standard, CastlingMode::Chess960}) {
        auto pos = Position::from_setup(*setup, mode);
        if (pos) exercise(*pos);
        auto lenient = Position::from_setup(*setup, mode, 0xFFFF);
        if (lenient) exercise(*lenient);
        else check(!lenient.error().message().empty());
    }
    return 0;
}
