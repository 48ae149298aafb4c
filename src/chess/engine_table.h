#pragma once
// The engines that best-move streaming keeps running, keyed by (tab id, engine path).

#include <chrono>
#include <cstdint>
#include <functional>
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

/// The engines of the table by key, and for each key the order of the commands that act on
/// it. Commands of one key take turns, first come first served, so that a second search
/// never starts a second process while the first is still in its handshake; a kill does not
/// wait for its turn: it ends what runs and what is starting at once, and a start that it
/// overtook ends its own process. A small map behind a mutex that is never held while anyone
/// waits for an engine.
class EngineTable {
    struct Slot;
    struct Shared;

public:
    using Key = std::pair<std::string, std::string>;  ///< (tab id, engine path)
    using Handle = std::shared_ptr<SharedEngine>;

    /// A command's place among the commands of its key, taken when the command arrives. While
    /// any ticket of a key is held, the key's entry stays, engine or none.
    class [[nodiscard]] Ticket {
    public:
        Ticket(Ticket&&) noexcept = default;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { release(); }

        /// Waits until the commands of the key that arrived earlier are done with it.
        asio::awaitable<runtime::AsyncMutex::Guard> turn();
        /// True once the key was killed (or the table closed) after this ticket was taken:
        /// the command then starts nothing.
        bool cancelled() const;
        /// Notes the process of a start in its handshake, which a kill then ends at once.
        void starting(const std::shared_ptr<EngineChild>& child);
        /// Enters a started engine under the key, unless the ticket was cancelled meanwhile
        /// (then false: the caller ends the engine). Ends the start's note of the process.
        bool install(Handle engine);
        /// Gives up the place; the key's entry goes when it holds no engine and no ticket.
        void release();

    private:
        friend class EngineTable;
        Ticket(std::shared_ptr<Shared> table, std::shared_ptr<Slot> slot, Key key, uint64_t kills)
            : table_(std::move(table)),
              slot_(std::move(slot)),
              key_(std::move(key)),
              kills_(kills) {}
        std::shared_ptr<Shared> table_;
        std::shared_ptr<Slot> slot_;
        Key key_;
        uint64_t kills_ = 0;
        bool noted_ = false;  ///< this ticket's start noted its process
    };

    EngineTable();

    /// Takes a place among the commands of `key`; never waits.
    Ticket enter(const Key& key);

    Handle find(const Key& key) const;
    /// Enters `engine` under `key`; returns the engine it replaced, if any.
    Handle insert(const Key& key, Handle engine);
    void remove(const Key& key);
    /// Removes the entry only while it is still `engine`; true when it did.
    bool remove_if_same(const Key& key, const SharedEngine* engine);
    /// A snapshot of the keys that hold an engine.
    std::vector<Key> keys() const;
    /// The engines in the table.
    std::size_t size() const;
    /// True when no key holds an engine, a start or a command waiting for its turn.
    bool empty() const;

    /// What a kill of the keys `matches` accepts leaves behind: the engines it took out of
    /// the table, and the entries whose earlier commands it must outlast.
    struct Taken {
        std::vector<Handle> engines;
        std::vector<std::shared_ptr<Slot>> entries;
    };
    /// Marks every matching key killed, takes its engine out of the table and kills the
    /// process of a start in its handshake at once.
    Taken kill(const std::function<bool(const Key&)>& matches);
    /// Waits until every command that took its ticket of `entries` before the kill is done.
    static asio::awaitable<void> outlast(const std::vector<std::shared_ptr<Slot>>& entries);
    /// At exit: every start in progress is killed and ends its own process, and no command
    /// starts an engine afterwards; the engines in the table stay for the exit's reaper.
    void close();
    /// Takes every engine out of the table: the last of them, before the runtime stops.
    std::vector<Handle> clear();

    /// How the engines that streaming enters here start. The default is the users' limit;
    /// the test bridge may lift it, since its tests must not race a clock on a loaded machine.
    void set_start_limits(const StartLimits& limits);
    StartLimits start_limits() const;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tarvenel::chess
