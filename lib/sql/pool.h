#pragma once
// A pool of connections to one database file, with settings fixed at its creation.
//
// Connections are opened lazily, when a caller needs one and none is idle, up to
// `max_size`; at most `max_idle` are kept open while unused, so that many pools (one per
// database that the user lists) do not hold many file descriptors. Each new connection runs
// the pool's set-up before it is ever handed out; a connection is retired by age or by
// idleness when it next passes through the pool, and tested before it is handed out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sql/connection.h"

namespace sql {

struct PoolSettings {
    std::string path;
    OpenMode mode = OpenMode::read_write;
    std::size_t max_size = 16;
    std::size_t max_idle = 2;
    /// Longest wait for a free connection when `max_size` are in use.
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    /// Runs once on every newly opened connection; a failure discards the connection and is
    /// returned as it is (a file that is no database fails here, Failure::statement).
    std::function<Result<void>(Connection&)> on_open;
};

class Pool;

/// Exclusive use of one connection of a pool; the connection goes back when this ends.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    ~PooledConnection();

    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }
    Connection& get() { return *connection_; }

private:
    friend class Pool;
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                     std::chrono::steady_clock::time_point opened)
        : pool_(std::move(pool)), connection_(std::move(connection)), opened_(opened) {}
    void give_back();

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> connection_;
    std::chrono::steady_clock::time_point opened_;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    /// Creates the pool and opens its first connection now, so that a file that cannot be
    /// opened (a missing file without OpenMode::read_write_create, a folder, a failing
    /// set-up) fails at once with that error instead of after a wait. The first connection
    /// stays idle in the pool.
    static Result<std::shared_ptr<Pool>> create(PoolSettings settings);

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    /// A connection: an idle one, a newly opened one, or the first to come back within
    /// `acquire_timeout`. Failure::pool when none came in time; the error of opening or of
    /// the set-up when a new connection cannot be had.
    Result<PooledConnection> acquire();

    const PoolSettings& settings() const { return settings_; }
    /// Connections open now, handed out or idle.
    std::size_t open_count() const;
    std::size_t idle_count() const;

private:
    friend class PooledConnection;
    using Clock = std::chrono::steady_clock;
    struct Idle {
        std::unique_ptr<Connection> connection;
        Clock::time_point opened;
        Clock::time_point since;
    };

    explicit Pool(PoolSettings settings) : settings_(std::move(settings)) {}
    Result<std::unique_ptr<Connection>> open_one();
    void give_back(std::unique_ptr<Connection> connection, Clock::time_point opened);
    bool expired(const Idle& idle, Clock::time_point now) const;

    const PoolSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<Idle> idle_;  // most recently returned last
    std::size_t open_ = 0;    // handed out + idle + being opened
};

}  // namespace sql
