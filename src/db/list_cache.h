#pragma once
// What the game list remembers of a database between calls.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarvenel::db {

/// Per database path: whether every game names an existing player, event and site, as of a
/// write generation. Deep pages are found through the indexes of Games alone only when it
/// does, so that they hold exactly the games the full join gives.
class CompleteJoinCache {
public:
    /// The answer stored for this generation of the path, if any.
    std::optional<bool> find(const std::string& path, std::uint64_t generation) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(path);
        if (it == entries_.end() || it->second.generation != generation) return std::nullopt;
        return it->second.complete;
    }
    void store(const std::string& path, std::uint64_t generation, bool complete) {
        std::lock_guard lock(mutex_);
        entries_[path] = {generation, complete};
    }

private:
    struct Entry {
        std::uint64_t generation = 0;
        bool complete = false;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tarvenel::db
