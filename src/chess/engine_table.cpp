#include "chess/engine_table.h"

#include "runtime/timer.h"

namespace tarvenel::chess {
namespace {

asio::awaitable<void> send_quit(SharedEngine& engine) {
    auto guard = co_await engine.lock();
    (void)co_await guard->quit();  // an engine that cannot be told still has to end
}

}  // namespace

asio::awaitable<void> SharedEngine::quit_by(std::chrono::steady_clock::time_point deadline) {
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) co_return;
    (void)co_await runtime::with_timeout(send_quit(*this), remaining);
}

asio::awaitable<bool> SharedEngine::end_by(std::chrono::steady_clock::time_point deadline) {
    co_await child_->end_by(deadline);
    co_return child_->was_killed();
}

asio::awaitable<bool> end_engines(std::vector<std::shared_ptr<SharedEngine>> engines) {
    const auto deadline = std::chrono::steady_clock::now() + kQuitGrace;
    for (const auto& engine : engines) co_await engine->quit_by(deadline);
    bool killed = false;
    for (const auto& engine : engines) killed = co_await engine->end_by(deadline) || killed;
    co_return killed;
}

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

void EngineTable::set_start_limits(const StartLimits& limits) {
    std::lock_guard lock(mutex_);
    start_limits_ = limits;
}

StartLimits EngineTable::start_limits() const {
    std::lock_guard lock(mutex_);
    return start_limits_;
}

}  // namespace tarvenel::chess
