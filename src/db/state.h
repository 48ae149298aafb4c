#pragma once
// The game-database parts of the shared application state: the connection pool of each
// database path, and the write generation of each database.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sql/pool.h"

namespace tarvenel::db {

/// One connection pool per database path. The key is the path text exactly as the caller
/// gave it: two spellings of one file give two pools. Callers keep their own handle, so a
/// pool removed from the map lives on until its last connection comes back.
class PoolMap {
public:
    std::shared_ptr<sql::Pool> find(const std::string& path) const;
    /// Puts `pool` under `path` unless another pool is there already; returns the pool
    /// that is in the map afterwards.
    std::shared_ptr<sql::Pool> insert(const std::string& path, std::shared_ptr<sql::Pool> pool);
    /// Takes the path's pool out of the map; null when there was none.
    std::shared_ptr<sql::Pool> remove(const std::string& path);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<sql::Pool>> pools_;
};

/// A number per database that changes whenever a command writes to it, so that a cache of
/// answers computed from a database can tell whether it is still current. Paths with the
/// same components share one number; a number is never given twice in a run.
class WriteGenerations {
public:
    std::uint64_t current(const std::string& path) const;
    /// Gives the path a new number and returns it.
    std::uint64_t bump(const std::string& path);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint64_t> generations_;
    std::uint64_t next_ = 1;
};

}  // namespace tarvenel::db
