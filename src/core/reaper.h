#pragma once
// The engine reaper of the exit request: every engine still in the table is sent "quit"
// and removed; the reaper never waits for an engine process to end and never kills one.
//
// Written against what it needs of the engine table:
//   table.keys()      -> std::vector<Key>, a snapshot
//   table.find(key)   -> a shared handle to the engine, null when the key is absent
//   table.remove(key)
//   engine.lock_for(limit) -> asio::awaitable<std::optional<Guard>>, the engine's own lock
//   engine.quit(guard)     -> asio::awaitable<bool>: writes "quit" and a line feed; on
//                             success notes it in the engine's log and clears its running flag

#include <chrono>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/log.h"

namespace tarvenel::main {

template <class Table>
concept ReapableEngineTable = requires(Table& table, const typename Table::Key& key) {
    { table.keys() } -> std::convertible_to<std::vector<typename Table::Key>>;
    table.find(key);
    table.remove(key);
};

/// How long the reaper waits for an engine's lock before it goes on without sending "quit";
/// a command that never lets go of an engine must not hang the exit.
inline constexpr std::chrono::milliseconds kReaperLockWait{2000};

template <ReapableEngineTable Table>
asio::awaitable<void> reap_engines(Table& table, std::vector<typename Table::Key> keys,
                                   std::chrono::milliseconds lock_wait = kReaperLockWait) {
    for (const auto& key : keys) {
        if (auto engine = table.find(key)) {
            if (auto guard = co_await engine->lock_for(lock_wait)) {
                // A failed write is ignored: the engine also ends when its input closes.
                co_await engine->quit(*guard);
            } else {
                log::warn("tarvenel", "[main] engine still busy after {} ms; not sent quit",
                          lock_wait.count());
            }
        }
        table.remove(key);
    }
}

/// The exit request: logs the count and reaps, blocking the calling thread until done.
template <ReapableEngineTable Table, class Runtime>
void reap_on_exit(Table& table, Runtime& runtime,
                  std::chrono::milliseconds lock_wait = kReaperLockWait) {
    auto keys = table.keys();
    // Nothing to reap needs no runtime: the window's exit hook may have reaped already and
    // the runtime stopped since.
    if (keys.empty()) return;
    log::info("tarvenel", "[main] reaping {} engine process(es) on exit", keys.size());
    runtime.block_on(reap_engines(table, std::move(keys), lock_wait));
}

}  // namespace tarvenel::main
