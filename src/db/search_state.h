#pragma once
// The position-search parts of the shared state: the two search permits, the in-memory list
// of one database's games, and the bounded cache of search results. The list and every cached
// result remember the database they came from, so a change of database or a write to it is
// never answered from old rows.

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

/// One version of one database file: the file itself (device and inode, whatever path names
/// it) and its write generation.
struct DatabaseIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t generation = 0;
    bool operator==(const DatabaseIdentity&) const = default;
};

/// A game's result as the scan needs it.
enum class RowResult : std::uint8_t { WhiteWins, BlackWins, Draw, Other, None };

/// The order in which a game's home-rank pawns left their squares, as far as it is known:
/// home pawns never come back, so an exact position is reachable only if the pawns it lacks
/// left before all the others it has.
struct HomePawnChain {
    std::uint64_t order = 0;  // 4 bits per departure: the bit of the pawn-home mask
    std::uint32_t plies = 0;  // plies replayed into the chain
    std::uint8_t known = 0;
    bool complete = false;  // the game was replayed to its end

    void record(std::uint16_t departed) {
        for (; departed; departed &= std::uint16_t(departed - 1)) {
            if (known == 16) return;
            order |= std::uint64_t(__builtin_ctz(departed)) << (4 * known++);
        }
    }
    /// The pawns of the first `count` departures.
    std::uint16_t first(int count) const {
        std::uint16_t set = 0;
        for (int i = 0; i < count; ++i) set |= std::uint16_t(1u << ((order >> (4 * i)) & 15));
        return set;
    }
    /// False when no position of the game can have exactly `home` as its home-rank pawns.
    bool may_reach(std::uint16_t home) const {
        const std::uint16_t departed = std::uint16_t(~home);
        const int needed = __builtin_popcount(departed);
        if (known >= needed) return first(needed) == departed;
        if (complete) return false;
        return (first(known) & ~departed) == 0;
    }
};

/// The games of one database, packed: the moves and dates of all games lie in two shared
/// buffers, so a million games take about a hundred megabytes.
class GameList {
public:
    struct Row {
        std::int32_t id = 0;
        std::int32_t white_id = 0;
        std::int32_t black_id = 0;
        std::int32_t fen = -1;  // index into fens(), -1 for the standard start
        std::uint64_t moves_at = 0;
        std::uint32_t moves_length = 0;
        std::uint32_t date_at = 0;
        std::uint16_t date_length = 0;
        bool has_date = false;
        RowResult result = RowResult::None;
        std::uint16_t pawn_home = 0;
        std::uint8_t white_material = 0;
        std::uint8_t black_material = 0;
        /// What the scans have learnt of the order in which the game's home-rank pawns left
        /// (for games from the standard start); written only by the scan that holds the list.
        mutable HomePawnChain chain;
    };

    void clear() { *this = GameList(); }
    bool empty() const { return rows_.empty(); }
    std::size_t size() const { return rows_.size(); }
    const Row& operator[](std::size_t i) const { return rows_[i]; }

    /// Appends one game; values as stored in Games (material and mask keep their low bits).
    void add(std::int32_t id, std::int32_t white_id, std::int32_t black_id,
             std::optional<std::string_view> date, std::optional<std::string_view> result,
             std::span<const std::uint8_t> moves, std::optional<std::string_view> fen,
             std::int64_t pawn_home, std::int64_t white_material, std::int64_t black_material);

    std::span<const std::uint8_t> moves(const Row& row) const {
        return {moves_.data() + row.moves_at, row.moves_length};
    }
    std::optional<std::string_view> date(const Row& row) const {
        if (!row.has_date) return std::nullopt;
        return std::string_view(dates_.data() + row.date_at, row.date_length);
    }
    const std::optional<std::string> fen(const Row& row) const {
        if (row.fen < 0) return std::nullopt;
        return fens_[std::size_t(row.fen)];
    }
    /// Bytes held, for the benchmarks.
    std::size_t memory_bytes() const {
        return rows_.capacity() * sizeof(Row) + moves_.capacity() + dates_.capacity() +
               fens_.capacity() * sizeof(std::string);
    }
    void shrink_to_fit() {
        rows_.shrink_to_fit();
        moves_.shrink_to_fit();
        dates_.shrink_to_fit();
    }

    /// The database the rows came from.
    std::optional<DatabaseIdentity> source;

private:
    std::vector<Row> rows_;
    std::vector<std::uint8_t> moves_;
    std::string dates_;
    std::vector<std::string> fens_;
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
