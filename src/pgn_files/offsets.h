#pragma once
// The game offset cache of PGN files: for each counted file, the byte offset of every
// hundredth game, with the identity of the file as it was when counted, so that an offset
// is used only while the file is still that file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/async_mutex.h"

namespace tarvenel::pgn_files {

/// What identifies one version of a file: a rewrite or an edit by another program changes
/// at least one of these.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct PgnOffsets {
    FileStamp stamp;
    /// Entry k: the offset of game 100 * (k + 1).
    std::vector<std::uint64_t> offsets;
};

/// Keyed by the path's text. Entries are immutable once stored; readers share them.
class PgnOffsetCache {
public:
    void store(const std::string& path, PgnOffsets offsets) {
        auto entry = std::make_shared<const PgnOffsets>(std::move(offsets));
        std::lock_guard lock(mutex_);
        entries_[path] = std::move(entry);
    }
    std::shared_ptr<const PgnOffsets> find(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(path);
        return it == entries_.end() ? nullptr : it->second;
    }
    void drop(const std::string& path) {
        std::lock_guard lock(mutex_);
        entries_.erase(path);
    }

    /// The order of the changes to one file: each reads the file, builds the new one and
    /// renames it over the old, so two at once would lose the first. Keyed by the file as the
    /// system resolves it (links followed, "." and ".." gone), so that two spellings of one file
    /// share one order; not by its inode, which every change replaces.
    std::shared_ptr<runtime::AsyncMutex> changes_of(const std::filesystem::path& file) {
        std::error_code failed;
        auto resolved = std::filesystem::weakly_canonical(file, failed);
        const std::string key = failed ? file.lexically_normal().string() : resolved.string();
        std::lock_guard lock(mutex_);
        auto& order = changes_[key];
        if (!order) order = std::make_shared<runtime::AsyncMutex>();
        return order;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const PgnOffsets>> entries_;
    std::unordered_map<std::string, std::shared_ptr<runtime::AsyncMutex>> changes_;
};

}  // namespace tarvenel::pgn_files
