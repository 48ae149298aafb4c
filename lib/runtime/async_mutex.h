#pragma once

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/detail/permit_queue.h"
#include "runtime/timer.h"

namespace runtime {

/// A mutex for coroutines: waiting suspends the task instead of blocking its thread. Waiters get
/// the lock in the order they asked (first come, first served). Not recursive.
class AsyncMutex {
public:
    /// Owns the lock until destroyed or unlock()ed. Moves, never copies. Keeps the mutex's inner
    /// state alive, so it may safely outlive the AsyncMutex object itself.
    class [[nodiscard]] Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : queue_(std::move(other.queue_)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                queue_ = std::move(other.queue_);
            }
            return *this;
        }
        ~Guard() { unlock(); }

        bool owns_lock() const noexcept { return queue_ != nullptr; }
        explicit operator bool() const noexcept { return owns_lock(); }

        void unlock() {
            if (auto queue = std::move(queue_)) queue->give_back();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<detail::PermitQueue> queue) : queue_(std::move(queue)) {}
        std::shared_ptr<detail::PermitQueue> queue_;
    };

    AsyncMutex() : queue_(std::make_shared<detail::PermitQueue>(1)) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    /// Waits for the lock. Cancelling the waiting task (for example through with_timeout) ends
    /// the wait with asio's operation_aborted, like any asio operation, and takes no lock.
    asio::awaitable<Guard> lock() {
        if (queue_->try_take()) co_return Guard(queue_);
        co_await queue_->async_take(asio::use_awaitable);
        Guard guard(queue_);
        const bool cancelled = co_await detail::cancellation_requested();
        if (cancelled) detail::throw_cancelled();  // the guard unlocks
        co_return guard;
    }

    /// Waits at most `limit` for the lock; nullopt when the time ran out.
    asio::awaitable<std::optional<Guard>> lock_for(std::chrono::steady_clock::duration limit) {
        auto locked = co_await with_timeout(lock(), limit);
        if (!locked) co_return std::nullopt;
        co_return std::move(*locked);
    }

    /// The lock when it is free and nobody waits for it; nullopt otherwise. Never waits.
    std::optional<Guard> try_lock() {
        if (!queue_->try_take()) return std::nullopt;
        return Guard(queue_);
    }

    /// Blocks the calling thread for at most `limit`: for threads outside the runtime, such as
    /// the main thread at exit. Works whether or not the runtime is running.
    std::optional<Guard> blocking_lock_for(std::chrono::steady_clock::duration limit) {
        if (!queue_->take_blocking_for(limit)) return std::nullopt;
        return Guard(queue_);
    }

    bool is_locked() const noexcept { return queue_->available() == 0; }
    /// Tasks and threads waiting for the lock now.
    std::size_t waiting() const { return queue_->waiting(); }

private:
    std::shared_ptr<detail::PermitQueue> queue_;
};

/// A value reachable only through an AsyncMutex: `auto engine = co_await table.lock();
/// engine->write(...)`.
template <class T>
class Protected {
public:
    class [[nodiscard]] Guard {
    public:
        Guard() = default;
        T& operator*() const noexcept { return *value_; }
        T* operator->() const noexcept { return value_; }
        bool owns_lock() const noexcept { return lock_.owns_lock(); }
        explicit operator bool() const noexcept { return owns_lock(); }
        void unlock() {
            lock_.unlock();
            value_ = nullptr;
        }

    private:
        friend class Protected;
        Guard(AsyncMutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}
        AsyncMutex::Guard lock_;
        T* value_ = nullptr;
    };

    template <class... Args>
    explicit Protected(Args&&... args) : value_(std::forward<Args>(args)...) {}

    asio::awaitable<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }

    asio::awaitable<std::optional<Guard>> lock_for(std::chrono::steady_clock::duration limit) {
        auto lock = co_await mutex_.lock_for(limit);
        if (!lock) co_return std::nullopt;
        co_return Guard(std::move(*lock), &value_);
    }

    std::optional<Guard> try_lock() { return wrap(mutex_.try_lock()); }

    std::optional<Guard> blocking_lock_for(std::chrono::steady_clock::duration limit) {
        return wrap(mutex_.blocking_lock_for(limit));
    }

private:
    std::optional<Guard> wrap(std::optional<AsyncMutex::Guard> lock) {
        if (!lock) return std::nullopt;
        return Guard(std::move(*lock), &value_);
    }

    AsyncMutex mutex_;
    T value_;
};

}  // namespace runtime
