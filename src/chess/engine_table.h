#pragma once
// The engines that best-move streaming keeps running, keyed by (tab id, engine path).

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "chess/process.h"
#include "runtime/async_mutex.h"

namespace tarvenel::chess {

/// One engine of the table behind its own asynchronous mutex; its process is reachable
/// without the lock, so that an engine that hangs can still be ended.
class SharedEngine {
public:
    using Guard = runtime::Protected<EngineProcess>::Guard;

    explicit SharedEngine(EngineProcess engine)
        : child_(engine.child), process_(std::move(engine)) {}

    asio::awaitable<Guard> lock() { return process_.lock(); }
    asio::awaitable<std::optional<Guard>> lock_for(std::chrono::steady_clock::duration limit) {
        return process_.lock_for(limit);
    }
    /// "quit" under a held guard; true when it went out or the engine had already ended.
    asio::awaitable<bool> quit(Guard& guard) { co_return (co_await guard->quit()).has_value(); }
    /// "quit" unless waiting for the lock or the write would last past `deadline`.
    asio::awaitable<void> quit_by(std::chrono::steady_clock::time_point deadline);
    /// EngineChild::end_by(); true when the process had to be killed.
    asio::awaitable<bool> end_by(std::chrono::steady_clock::time_point deadline);
    EngineChild& child() { return *child_; }

private:
    std::shared_ptr<EngineChild> child_;
    runtime::Protected<EngineProcess> process_;
};

/// Ends engines that have left the table (or are about to): "quit" to each, then, once every
/// one had kQuitGrace to end, kills those still running. True when any had to be killed.
asio::awaitable<bool> end_engines(std::vector<std::shared_ptr<SharedEngine>> engines);

/// A small map behind a mutex that is never held while anyone waits for an engine.
class EngineTable {
public:
    using Key = std::pair<std::string, std::string>;  ///< (tab id, engine path)
    using Handle = std::shared_ptr<SharedEngine>;

    Handle find(const Key& key) const;
    /// Enters `engine` under `key`; returns the engine it replaced, if any.
    Handle insert(const Key& key, Handle engine);
    void remove(const Key& key);
    /// Removes the entry only while it is still `engine`; true when it did.
    bool remove_if_same(const Key& key, const SharedEngine* engine);
    /// A snapshot of the keys.
    std::vector<Key> keys() const;
    std::size_t size() const;

    /// How the engines that streaming enters here start. The default is the users' limit;
    /// the test bridge may lift it, since its tests must not race a clock on a loaded machine.
    void set_start_limits(const StartLimits& limits);
    StartLimits start_limits() const;

private:
    mutable std::mutex mutex_;
    std::map<Key, Handle> engines_;
    StartLimits start_limits_;
};

}  // namespace tarvenel::chess
