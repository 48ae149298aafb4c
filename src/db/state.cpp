/*
 * Looks up, adds and drops connection pools by path text, and hands out write numbers by
 * normalized path. Each map method holds its object's mutex for its whole lookup or change and
 * returns a copy or a moved-out handle, so no caller keeps a reference into a map.
 */
#include "db/state.h"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

namespace tarvenel::db {

Result<FileIdentity> file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::io_errno(errno);
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

std::optional<OpenPool> PoolMap::find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = pools_.find(path);
    if (it == pools_.end()) return std::nullopt;
    return it->second;
}

OpenPool PoolMap::insert(const std::string& path, const OpenPool& pool) {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry alone, so when two callers open the same path at once,
    // both get the pool that came first.
    return pools_.try_emplace(path, pool).first->second;
}

std::shared_ptr<sql::Pool> PoolMap::remove(const std::string& path) {
    std::shared_ptr<sql::Pool> removed;
    std::lock_guard lock(mutex_);
    if (auto it = pools_.find(path); it != pools_.end()) {
        removed = std::move(it->second.pool);
        pools_.erase(it);
    }
    return removed;
}

bool PoolMap::remove_if_same(const std::string& path, const sql::Pool* pool) {
    std::shared_ptr<sql::Pool> removed;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = pools_.find(path);
    if (it == pools_.end() || it->second.pool.get() != pool) return false;
    removed = std::move(it->second.pool);
    pools_.erase(it);
    return true;
}

std::size_t PoolMap::size() const {
    std::lock_guard lock(mutex_);
    return pools_.size();
}

namespace {

std::string generation_key(const std::string& path) {
    // Works on the text alone: "a/./b.db" and "a/b.db" share a key, while a link and its target do
    // not.
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

std::uint64_t WriteGenerations::current(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = generations_.find(generation_key(path));
    // 0 stands for a path not yet bumped; real numbers start at 1.
    return it == generations_.end() ? 0 : it->second;
}

std::uint64_t WriteGenerations::bump(const std::string& path) {
    std::lock_guard lock(mutex_);
    // One counter serves all paths, so two databases never hold the same nonzero number.
    std::uint64_t generation = next_++;
    generations_[generation_key(path)] = generation;
    return generation;
}

}  // namespace tarvenel::db
