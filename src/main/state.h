#pragma once

#include "chess/engine_table.h"

namespace tarvenel {

/// The one record of shared, mutable state of the core, built once at start-up and alive
/// for the whole run. Each component adds its field here when it arrives; every field
/// carries its own synchronisation.
struct AppState {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    /// Running engines of best-move streaming, by (tab id, engine path).
    chess::EngineTable engines;
};

}  // namespace tarvenel
