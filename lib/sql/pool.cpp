/*
 * Lends SQLite connections to callers and keeps a few returned ones for reuse. Pool::create opens
 * the first, acquire hands out an idle or new one inside a PooledConnection, and the end of that
 * wrapper sends it back through Pool::give_back. One mutex guards the idle list and open_, the
 * count held against max_size. The lock is released while a connection is opened, tested or
 * closed, so slow file work does not hold up other callers.
 */
#include "sql/pool.h"

namespace sql {

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        // The connection already held goes back first; the moves below would otherwise close it
        // while open_ still counted it.
        give_back();
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
        opened_ = other.opened_;
    }
    return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
    if (pool_ && connection_) pool_->give_back(std::move(connection_), opened_);
    pool_.reset();
}

Result<std::shared_ptr<Pool>> Pool::create(PoolSettings settings) {
    std::shared_ptr<Pool> pool(new Pool(std::move(settings)));
    // Counted before it exists, because open_one takes one off open_ when it fails: here 1 goes
    // back to 0.
    pool->open_ = 1;
    auto first = pool->open_one();
    if (!first) return std::move(first).error();
    auto now = Clock::now();
    pool->idle_.push_back(Idle{std::move(*first), now, now});
    return pool;
}

Result<std::unique_ptr<Connection>> Pool::open_one() {
    auto opened = Connection::open(settings_.path, settings_.mode);
    Result<std::unique_ptr<Connection>> result = [&]() -> Result<std::unique_ptr<Connection>> {
        if (!opened) return std::move(opened).error();
        auto connection = std::make_unique<Connection>(std::move(*opened));
        if (settings_.on_open) {
            if (auto set_up = settings_.on_open(*connection); !set_up)
                return std::move(set_up).error();
        }
        return connection;
    }();
    if (!result) {
        std::lock_guard lock(mutex_);
        // The caller counted this connection beforehand, so a failure frees its place for a
        // waiter.
        --open_;
        returned_.notify_one();
    }
    return result;
}

bool Pool::expired(const Idle& idle, Clock::time_point now) const {
    return now - idle.opened >= settings_.max_lifetime ||
           now - idle.since >= settings_.idle_timeout;
}

Result<PooledConnection> Pool::acquire() {
    auto deadline = Clock::now() + settings_.acquire_timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        auto now = Clock::now();
        while (!idle_.empty()) {
            Idle idle = std::move(idle_.back());
            idle_.pop_back();
            if (expired(idle, now)) {
                --open_;
                lock.unlock();
                idle.connection.reset();
                lock.lock();
                continue;
            }
            lock.unlock();
            // A connection that fails a trivial query is dropped and the next one tried.
            if (idle.connection->execute("SELECT 1")) {
                // Passing on the original opening time keeps max_lifetime counting across loans.
                return PooledConnection(shared_from_this(), std::move(idle.connection),
                                        idle.opened);
            }
            idle.connection.reset();
            lock.lock();
            --open_;
        }
        if (open_ < settings_.max_size) {
            // The place is taken before the lock is released, so two callers at max_size - 1
            // cannot both open a connection.
            ++open_;
            lock.unlock();
            auto opened = open_one();
            if (!opened) return std::move(opened).error();
            return PooledConnection(shared_from_this(), std::move(*opened), Clock::now());
        }
        // A time-out alone is no failure: if a connection or a free place turned up meanwhile, the
        // loop tries again.
        if (returned_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
            open_ >= settings_.max_size)
            return Error{Failure::pool, 0, 0, "timed out waiting for connection"};
    }
}

void Pool::give_back(std::unique_ptr<Connection> connection, Clock::time_point opened) {
    auto now = Clock::now();
    std::unique_lock lock(mutex_);
    // A connection left inside a transaction (a caller that did not finish) is not reused.
    bool keep = idle_.size() < settings_.max_idle && !connection->in_transaction() &&
                now - opened < settings_.max_lifetime;
    if (keep) {
        idle_.push_back(Idle{std::move(connection), opened, now});
    } else {
        --open_;
        lock.unlock();
        connection.reset();
        lock.lock();
    }
    // Needed in both cases: a waiter either takes the idle connection or, with open_ now lower,
    // opens a new one.
    returned_.notify_one();
}

std::size_t Pool::open_count() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t Pool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

}  // namespace sql
