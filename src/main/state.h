#pragma once

#include "db/list_cache.h"
#include "db/search_state.h"
#include "db/state.h"
#include "pgn_offsets.h"

namespace tarvenel {

/// The one record of shared, mutable state of the core, built once at start-up and alive
/// for the whole run. Each component adds its field here when it arrives; every field
/// carries its own synchronisation.
struct AppState {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    /// The connection pool of each game database path (db::get_db_or_create).
    db::PoolMap db_pools;
    /// Changes whenever a command writes to a game database (db::bump_write_generation).
    db::WriteGenerations db_write_generations;
    /// The position search's permits, game list and result cache.
    db::search::SearchState search;
    /// Offsets of every hundredth game of the counted PGN files.
    PgnOffsetCache pgn_offsets;
    /// Whether each database's games all join with their players, event and site.
    db::CompleteJoinCache db_complete_joins;
};

}  // namespace tarvenel
