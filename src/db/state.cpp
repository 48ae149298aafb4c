#include "db/state.h"

#include <filesystem>

namespace tarvenel::db {

std::shared_ptr<sql::Pool> PoolMap::find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = pools_.find(path);
    return it == pools_.end() ? nullptr : it->second;
}

std::shared_ptr<sql::Pool> PoolMap::insert(const std::string& path,
                                           std::shared_ptr<sql::Pool> pool) {
    std::lock_guard lock(mutex_);
    return pools_.try_emplace(path, std::move(pool)).first->second;
}

std::shared_ptr<sql::Pool> PoolMap::remove(const std::string& path) {
    std::shared_ptr<sql::Pool> removed;
    std::lock_guard lock(mutex_);
    if (auto it = pools_.find(path); it != pools_.end()) {
        removed = std::move(it->second);
        pools_.erase(it);
    }
    return removed;
}

std::size_t PoolMap::size() const {
    std::lock_guard lock(mutex_);
    return pools_.size();
}

namespace {

std::string generation_key(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

std::uint64_t WriteGenerations::current(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = generations_.find(generation_key(path));
    return it == generations_.end() ? 0 : it->second;
}

std::uint64_t WriteGenerations::bump(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::uint64_t generation = next_++;
    generations_[generation_key(path)] = generation;
    return generation;
}

}  // namespace tarvenel::db
