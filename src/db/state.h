#pragma once
// The game-database parts of the shared application state: the connection pool of each
// database path with the file it opened, and the write generation of each database.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "error/error.h"
#include "sql/pool.h"

namespace tarvenel::db {

/// Which file a path names: another file renamed over the path, or a file made anew after a
/// delete, has another identity even when its contents are a copy.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

/// The identity of the file at `path` now (one stat(), following links); Io when there is
/// none or it cannot be looked at.
Result<FileIdentity> file_identity(const std::string& path);

/// A path's pool and the file its connections have open.
struct OpenPool {
    std::shared_ptr<sql::Pool> pool;
    FileIdentity file;
};

/// One connection pool per database path. The key is the path text exactly as the caller
/// gave it: two spellings of one file give two pools. Callers keep their own handle, so a
/// pool removed from the map lives on until its last connection comes back.
class PoolMap {
public:
    std::optional<OpenPool> find(const std::string& path) const;
    /// Puts `pool` under `path` unless another pool is there already; returns the pool
    /// that is in the map afterwards.
    OpenPool insert(const std::string& path, const OpenPool& pool);
    /// Takes the path's pool out of the map; null when there was none.
    std::shared_ptr<sql::Pool> remove(const std::string& path);
    /// Takes the path's pool out of the map only when it is still `pool`, so that of two
    /// callers that saw one stale pool, the second does not drop the first one's new pool.
    /// Whether it took it out.
    bool remove_if_same(const std::string& path, const sql::Pool* pool);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, OpenPool> pools_;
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
