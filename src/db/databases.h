#pragma once
// What the database component keeps for the whole run: its part of the shared state.

#include "db/list_cache.h"
#include "db/search_state.h"
#include "db/state.h"

namespace tarvenel::db {

/// Every field carries its own synchronisation.
struct Databases {
    Databases() = default;
    Databases(const Databases&) = delete;
    Databases& operator=(const Databases&) = delete;

    /// The connection pool of each game database path (get_db_or_create).
    PoolMap db_pools;
    /// Changes whenever a command writes to a game database (bump_write_generation).
    WriteGenerations db_write_generations;
    /// Whether each database's games all join with their players, event and site.
    CompleteJoinCache db_complete_joins;
    /// The position search's permits, game list and result cache.
    search::SearchState search;
};

}  // namespace tarvenel::db
