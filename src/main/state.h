#pragma once

#include "pgn_offsets.h"

namespace tarvenel {

/// The one record of shared, mutable state of the core, built once at start-up and alive
/// for the whole run. Each component adds its field here when it arrives; every field
/// carries its own synchronisation.
struct AppState {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    /// Offsets of every hundredth game of the counted PGN files.
    PgnOffsetCache pgn_offsets;
};

}  // namespace tarvenel
