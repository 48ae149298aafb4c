#pragma once
// A material-only test, without an engine, of whether a move gives material away: the mover's
// outlook after the move is more than a pawn below its outlook before it.

#include <cstdint>

#include "rules/position.h"

namespace tarvenel::chess {

/// Captures only, until none is left or the window (alpha, beta) cuts them off; the value, in
/// centipawns for the side to move, is clamped into the window. A checkmated side stands at
/// -10000; any other side may stand pat on its material.
int32_t qsearch(const rules::Position& pos, int32_t alpha, int32_t beta);

/// The best qsearch outcome over every legal move; the lowest 32-bit value without one.
int32_t naive_eval(const rules::Position& pos);

/// Whether the move from `before` to `after` loses more than a pawn of material outlook.
bool is_sacrifice(const rules::Position& before, const rules::Position& after);

}  // namespace tarvenel::chess
