#pragma once
// The engine reaper of the exit request: every engine still in the table is sent "quit"
// and removed; then each gets what is left of one grace period to end, and is killed with
// its process group after it, so that no engine outlives the program.
//
// Written against what it needs of the engine table:
//   table.keys()      -> std::vector<Key>, a snapshot
//   table.find(key)   -> a shared handle to the engine, null when the key is absent
//   table.remove(key)
//   engine.lock_for(limit) -> asio::awaitable<std::optional<Guard>>, the engine's own lock
//   engine.quit(guard)     -> asio::awaitable<bool>: writes "quit" and a line feed; on
//                             success notes it in the engine's log and clears its running flag
//   engine.end_by(deadline) -> asio::awaitable<bool>: waits until the deadline for the process
//                             to end, then kills it; returns once it is reaped, true when killed

#include <chrono>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/log.h"

namespace tarvenel::core {

template <class Table>
concept ReapableEngineTable = requires(Table& table, const typename Table::Key& key) {
    { table.keys() } -> std::convertible_to<std::vector<typename Table::Key>>;
    table.find(key);
    table.remove(key);
};

/// How long the reaper waits for an engine's lock before it goes on without sending "quit"
/// (a command that never lets go of an engine must not hang the exit), and how long the
/// engines get to end after "quit" before they are killed.
inline constexpr std::chrono::milliseconds kReaperGrace{2000};

template <ReapableEngineTable Table>
asio::awaitable<void> reap_engines(Table& table, std::vector<typename Table::Key> keys,
                                   std::chrono::milliseconds grace = kReaperGrace) {
    std::vector<decltype(table.find(keys.front()))> leaving;
    for (const auto& key : keys) {
        if (auto engine = table.find(key)) {
            if (auto guard = co_await engine->lock_for(grace)) {
                // A failed write is ignored: the engine is ended below all the same.
                co_await engine->quit(*guard);
            } else {
                log::warn("tarvenel", "[main] engine still busy after {} ms; not sent quit",
                          grace.count());
            }
            leaving.push_back(std::move(engine));
        }
        table.remove(key);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (const auto& engine : leaving) {
        if (co_await engine->end_by(deadline))
            log::warn("tarvenel", "[main] engine did not end within {} ms of quit; killed",
                      grace.count());
    }
}

/// The exit request: logs the count and reaps, blocking the calling thread until done.
template <ReapableEngineTable Table, class Runtime>
void reap_on_exit(Table& table, Runtime& runtime, std::chrono::milliseconds grace = kReaperGrace) {
    auto keys = table.keys();
    // Nothing to reap needs no runtime: the window's exit hook may have reaped already and
    // the runtime stopped since.
    if (keys.empty()) return;
    log::info("tarvenel", "[main] reaping {} engine process(es) on exit", keys.size());
    runtime.block_on(reap_engines(table, std::move(keys), grace));
}

}  // namespace tarvenel::core
