#pragma once

#include "db/list_cache.h"
#include "db/state.h"
#include "fs/own_thread.h"
#include "oauth/oauth.h"
#include "chess/engine_table.h"
#include "db/search_state.h"
#include "pgn_files/offsets.h"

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
    /// Whether each database's games all join with their players, event and site.
    db::CompleteJoinCache db_complete_joins;
    /// The position search's permits, game list and result cache.
    db::search::SearchState search;
    /// Offsets of every hundredth game of the counted PGN files.
    PgnOffsetCache pgn_offsets;
    /// Running engines of best-move streaming, by (tab id, engine path).
    chess::EngineTable engines;
    /// Downloads in progress, each on a thread of its own.
    fs::WorkThreads transfers;
    /// The sign-in in progress and its settings.
    oauth::AuthState auth;
};

}  // namespace tarvenel
