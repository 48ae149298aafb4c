#include "chess/engine_table.h"

namespace tarvenel::chess {

EngineTable::Handle EngineTable::find(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = engines_.find(key);
    return it == engines_.end() ? nullptr : it->second;
}

EngineTable::Handle EngineTable::insert(const Key& key, Handle engine) {
    std::lock_guard lock(mutex_);
    Handle& slot = engines_[key];
    return std::exchange(slot, std::move(engine));
}

void EngineTable::remove(const Key& key) {
    Handle dropped;  // released after the table's lock
    std::lock_guard lock(mutex_);
    auto it = engines_.find(key);
    if (it == engines_.end()) return;
    dropped = std::move(it->second);
    engines_.erase(it);
}

bool EngineTable::remove_if_same(const Key& key, const SharedEngine* engine) {
    Handle dropped;
    std::lock_guard lock(mutex_);
    auto it = engines_.find(key);
    if (it == engines_.end() || it->second.get() != engine) return false;
    dropped = std::move(it->second);
    engines_.erase(it);
    return true;
}

std::vector<EngineTable::Key> EngineTable::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<Key> keys;
    keys.reserve(engines_.size());
    for (const auto& [key, engine] : engines_) keys.push_back(key);
    return keys;
}

std::size_t EngineTable::size() const {
    std::lock_guard lock(mutex_);
    return engines_.size();
}

}  // namespace tarvenel::chess
