#pragma once
// The position-search parts of the shared state: the two search permits, the in-memory list
// of one database's games, and the bounded cache of search results. The list and every cached
// result remember the database version they came from, so a change of database or a write to
// it, by this process or another, is never answered from old rows.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/game_list.h"
#include "db/models.h"
#include "runtime/async_mutex.h"
#include "runtime/semaphore.h"

namespace tarvenel::db::search {

/// One move played from the searched position, with the results of the games that played it.
struct PositionStats {
    std::string move;  ///< SAN with "+" or "#", or "*" when the position ended the game
    std::int32_t white = 0;
    std::int32_t draw = 0;
    std::int32_t black = 0;
    bool operator==(const PositionStats&) const = default;
};

/// What a finished search found, as it is kept in the cache.
struct CachedSearch {
    DatabaseIdentity source;
    std::vector<PositionStats> stats;
    std::vector<NormalizedGame> games;
};

/// The most recently used results, at most `capacity` of them.
class ResultCache {
public:
    explicit ResultCache(std::size_t capacity) : capacity_(capacity) {}

    /// The entry under `key` when it was computed from `source`; an entry of another version
    /// of the database is dropped.
    std::shared_ptr<const CachedSearch> find(const SearchCacheKey& key,
                                             const DatabaseIdentity& source);
    void store(SearchCacheKey key, std::shared_ptr<const CachedSearch> value);
    std::size_t size() const;

private:
    using Order = std::list<SearchCacheKey>;
    struct Entry {
        std::shared_ptr<const CachedSearch> value;
        Order::iterator used;
    };
    mutable std::mutex mutex_;
    std::size_t capacity_;
    Order order_;  // most recently used first
    std::unordered_map<SearchCacheKey, Entry> entries_;
};

struct SearchState {
    /// Held by every running search and existence test; a scan stops when none is free.
    runtime::Semaphore permits{2};
    /// Guards `games`; held for the loading and the whole scan.
    runtime::AsyncMutex games_mutex;
    GameList games;
    /// Set by clear_games: the list is emptied when it is next taken.
    std::atomic<bool> games_stale{false};
    ResultCache results{256};
};

}  // namespace tarvenel::db::search
