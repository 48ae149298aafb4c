/*
 * Keeps the engines by key and settles races between starting, replacing and killing them. A start
 * takes a ticket with enter(), waits for its turn(), notes its process with starting(), hands over
 * the engine with install() and gives the ticket back with release(). kill() and close() raise the
 * kill count of an entry, which makes tickets taken earlier fail at their next check. One mutex
 * guards the entries and is not held across a co_await; the `order` lock of each entry is the one
 * that spans suspensions.
 */
#include "chess/engine_table.h"

#include "runtime/timer.h"

namespace tarvenel::chess {
namespace {

// The engine's lock may be held by a command in progress, so this can wait without bound;
// quit_by() puts the limit on it.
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

// Goes to the process without taking the engine's lock, so a command that never finishes cannot
// hold up the end. The result tells whether it had to be killed.
asio::awaitable<bool> SharedEngine::end_by(std::chrono::steady_clock::time_point deadline) {
    co_await child_->end_by(deadline);
    co_return child_->was_killed();
}

// All engines share one deadline, so three of them get a single kQuitGrace between them, not
// three. Everyone is asked to quit before anyone is waited for, which lets them shut down side by
// side.
asio::awaitable<bool> end_engines(std::vector<std::shared_ptr<SharedEngine>> engines) {
    const auto deadline = std::chrono::steady_clock::now() + kQuitGrace;
    for (const auto& engine : engines) co_await engine->quit_by(deadline);
    bool killed = false;
    // The await stands left of `||`: the other way round, the first killed engine would
    // short-circuit the rest and leave them running.
    for (const auto& engine : engines) killed = co_await engine->end_by(deadline) || killed;
    co_return killed;
}

struct EngineTable::Slot {
    // Held by a start for its whole length, so that starts under one key run one after another.
    runtime::AsyncMutex order;
    Handle engine;
    /// The process of a start still in its handshake or setting its first search.
    std::shared_ptr<EngineChild> starting;
    /// Kills that reached the key; a ticket taken before the latest one is cancelled.
    uint64_t kills = 0;
    // Keeps the entry in the map while a start is waiting or running. Were it dropped earlier, the
    // next enter() would make a second entry with its own `order` and kill count, and kills would
    // miss the older start.
    std::size_t tickets = 0;
};

struct EngineTable::Shared {
    mutable std::mutex mutex;
    std::map<Key, std::shared_ptr<Slot>> slots;
    StartLimits start_limits;
    // Never goes back to false; from then on every ticket counts as cancelled.
    bool closed = false;

    /// Drops the entry of `key` once nothing is left in it; under the mutex.
    void tidy(std::map<Key, std::shared_ptr<Slot>>::iterator it) {
        const Slot& slot = *it->second;
        if (!slot.engine && !slot.starting && slot.tickets == 0) slots.erase(it);
    }
    void tidy(const Key& key) {
        if (auto it = slots.find(key); it != slots.end()) tidy(it);
    }
};

// A kill can arrive during the wait, so cancelled() is worth asking again once the turn has come.
asio::awaitable<runtime::AsyncMutex::Guard> EngineTable::Ticket::turn() {
    co_return co_await slot_->order.lock();
}

// A ticket taken at count 2 is cancelled when a kill makes it 3; one taken after that kill starts
// from 3 and is valid.
bool EngineTable::Ticket::cancelled() const {
    std::lock_guard lock(table_->mutex);
    return table_->closed || slot_->kills != kills_;
}

// Makes the new process reachable for kill() and close() before there is an engine to install. If
// one of them came first, it could not have seen this process, so it is killed here. Test and
// store share one lock, so that no kill slips in between.
void EngineTable::Ticket::starting(const std::shared_ptr<EngineChild>& child) {
    bool killed = false;
    {
        std::lock_guard lock(table_->mutex);
        killed = table_->closed || slot_->kills != kills_;
        if (!killed) slot_->starting = child;
    }
    if (killed) child->kill();
    else noted_ = true;
}

// On false the table has not taken the engine, and ending it is left to the caller. On success the
// table lets go of the previous engine without telling it to quit.
bool EngineTable::Ticket::install(Handle engine) {
    Handle replaced;  // released after the table's lock
    std::lock_guard lock(table_->mutex);
    if (noted_) slot_->starting.reset();
    noted_ = false;
    if (table_->closed || slot_->kills != kills_) return false;
    replaced = std::exchange(slot_->engine, std::move(engine));
    return true;
}

// Does nothing on a ticket already released. The count is lowered before tidy(), which keeps any
// entry with tickets left.
void EngineTable::Ticket::release() {
    if (!slot_) return;
    std::shared_ptr<EngineChild> starting;  // released after the table's lock
    std::lock_guard lock(table_->mutex);
    // A start that noted its process has ended it or handed it over by now.
    if (noted_) starting = std::move(slot_->starting);
    --slot_->tickets;
    table_->tidy(key_);  // while a ticket is held, the key's entry is this one
    slot_.reset();
}

EngineTable::EngineTable() : shared_(std::make_shared<Shared>()) {}

// Lookup, ticket count and kill count are taken under one lock, so the entry cannot be tidied
// away, nor a kill go unnoticed, before the ticket exists.
EngineTable::Ticket EngineTable::enter(const Key& key) {
    std::lock_guard lock(shared_->mutex);
    auto& slot = shared_->slots[key];
    if (!slot) slot = std::make_shared<Slot>();
    ++slot->tickets;
    return Ticket(shared_, slot, key, slot->kills);
}

// Null both for an unknown key and for one whose engine is still starting.
EngineTable::Handle EngineTable::find(const Key& key) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->slots.find(key);
    return it == shared_->slots.end() ? nullptr : it->second->engine;
}

// Installs without a ticket, so neither the kill count nor `closed` is consulted. The previous
// engine, or null, goes to the caller.
EngineTable::Handle EngineTable::insert(const Key& key, Handle engine) {
    std::lock_guard lock(shared_->mutex);
    auto& slot = shared_->slots[key];
    if (!slot) slot = std::make_shared<Slot>();
    return std::exchange(slot->engine, std::move(engine));
}

// The kill count stays as it is, so a start under way can still install its engine afterwards.
void EngineTable::remove(const Key& key) {
    Handle dropped;  // released after the table's lock
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->slots.find(key);
    if (it == shared_->slots.end()) return;
    dropped = std::move(it->second->engine);
    shared_->tidy(it);
}

// Lets a caller drop the engine it knows without removing a newer one installed under the same key
// meanwhile.
bool EngineTable::remove_if_same(const Key& key, const SharedEngine* engine) {
    Handle dropped;
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->slots.find(key);
    if (it == shared_->slots.end() || it->second->engine.get() != engine) return false;
    dropped = std::move(it->second->engine);
    shared_->tidy(it);
    return true;
}

std::vector<EngineTable::Key> EngineTable::keys() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<Key> keys;
    for (const auto& [key, slot] : shared_->slots)
        if (slot->engine) keys.push_back(key);
    return keys;
}

std::size_t EngineTable::size() const {
    std::lock_guard lock(shared_->mutex);
    std::size_t engines = 0;
    for (const auto& [key, slot] : shared_->slots) engines += slot->engine ? 1 : 0;
    return engines;
}

// Stricter than size() == 0: an entry with only a ticket or a starting process also counts as
// content.
bool EngineTable::empty() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->slots.empty();
}

// Processes still starting are killed here; installed engines are only taken out, and the caller
// has to end them. `matches` runs under the mutex, so it must not call back into the table.
EngineTable::Taken EngineTable::kill(const std::function<bool(const Key&)>& matches) {
    Taken taken;
    std::vector<std::shared_ptr<EngineChild>> starting;
    {
        std::lock_guard lock(shared_->mutex);
        for (auto it = shared_->slots.begin(); it != shared_->slots.end();) {
            // Stepping on first matters because tidy() may erase the current entry and invalidate
            // its iterator.
            auto current = it++;
            if (!matches(current->first)) continue;
            Slot& slot = *current->second;
            // Raised even when there is no engine, to cancel starts that are still waiting for
            // their turn.
            ++slot.kills;
            if (slot.engine) taken.engines.push_back(std::move(slot.engine));
            if (slot.starting) starting.push_back(std::move(slot.starting));
            // Shares ownership before tidy(), so outlast() can still lock an entry that has left
            // the map.
            taken.entries.push_back(current->second);
            shared_->tidy(current);
        }
    }
    for (const auto& child : starting) child->kill();
    return taken;
}

asio::awaitable<void> EngineTable::outlast(const std::vector<std::shared_ptr<Slot>>& entries) {
    // Each lock is dropped as soon as it is gained; gaining it shows that the start which held it
    // has finished.
    for (const auto& slot : entries) (void)co_await slot->order.lock();
}

// Cancels all starts but leaves installed engines in place for clear() to hand out.
void EngineTable::close() {
    std::vector<std::shared_ptr<EngineChild>> starting;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        for (auto& [key, slot] : shared_->slots) {
            ++slot->kills;
            if (slot->starting) starting.push_back(std::move(slot->starting));
        }
    }
    for (const auto& child : starting) child->kill();
}

// Does not raise the kill counts: unless close() came first, a pending start can install an engine
// after this returns.
std::vector<EngineTable::Handle> EngineTable::clear() {
    std::vector<Handle> engines;
    std::lock_guard lock(shared_->mutex);
    for (auto it = shared_->slots.begin(); it != shared_->slots.end();) {
        auto current = it++;
        if (current->second->engine) engines.push_back(std::move(current->second->engine));
        shared_->tidy(current);
    }
    return engines;
}

void EngineTable::set_start_limits(const StartLimits& limits) {
    std::lock_guard lock(shared_->mutex);
    shared_->start_limits = limits;
}

StartLimits EngineTable::start_limits() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->start_limits;
}

}  // namespace tarvenel::chess
