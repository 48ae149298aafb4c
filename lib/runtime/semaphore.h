#pragma once

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/detail/permit_queue.h"
#include "runtime/timer.h"

namespace runtime {

/// A counting semaphore for coroutines, held through a shared handle: copies of a Semaphore are
/// the same semaphore. Permits go to waiters in the order they asked.
class Semaphore {
public:
    /// One permit, or the several of acquire(count), returned when destroyed or release()d.
    /// Moves, never copies.
    class [[nodiscard]] Permit {
    public:
        Permit() = default;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        Permit(Permit&& other) noexcept
            : queue_(std::move(other.queue_)), count_(std::exchange(other.count_, 1)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                queue_ = std::move(other.queue_);
                count_ = std::exchange(other.count_, 1);
            }
            return *this;
        }
        ~Permit() { release(); }

        bool held() const noexcept { return queue_ != nullptr; }
        explicit operator bool() const noexcept { return held(); }

        void release() {
            if (auto queue = std::move(queue_)) queue->give_back(count_);
        }

    private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<detail::PermitQueue> queue, std::size_t count = 1)
            : queue_(std::move(queue)), count_(count) {}
        std::shared_ptr<detail::PermitQueue> queue_;
        std::size_t count_ = 1;
    };

    explicit Semaphore(std::size_t permits)
        : total_(permits), queue_(std::make_shared<detail::PermitQueue>(permits)) {}

    /// Waits for `count` permits at once, e.g. bytes of a memory budget; a count above the
    /// semaphore's permits takes them all. Waiters are served in order, so a large request is
    /// not starved by smaller ones behind it. Cancellation ends the wait with asio's
    /// operation_aborted.
    asio::awaitable<Permit> acquire(std::size_t count = 1) const {
        count = std::min(count, total_);
        if (queue_->try_take(count)) co_return Permit(queue_, count);
        co_await queue_->async_take(asio::use_awaitable, count);
        Permit permit(queue_, count);
        const bool cancelled = co_await detail::cancellation_requested();
        if (cancelled) detail::throw_cancelled();  // the permit returns
        co_return permit;
    }

    /// A permit when one is free and nobody waits; nullopt otherwise. Never waits.
    std::optional<Permit> try_acquire() const {
        if (!queue_->try_take()) return std::nullopt;
        return Permit(queue_);
    }

    /// Blocks the calling thread for at most `limit` (threads outside the runtime).
    std::optional<Permit> blocking_acquire_for(std::chrono::steady_clock::duration limit) const {
        if (!queue_->take_blocking_for(limit)) return std::nullopt;
        return Permit(queue_);
    }

    /// Free permits now. Cheap and callable from any thread, e.g. by a scan that stops when a
    /// newer search has taken the last permit.
    std::size_t available() const noexcept { return queue_->available(); }
    /// Tasks and threads waiting for a permit now.
    std::size_t waiting() const { return queue_->waiting(); }

    /// The permits the semaphore was made with.
    std::size_t total() const noexcept { return total_; }

private:
    std::size_t total_;
    std::shared_ptr<detail::PermitQueue> queue_;
};

}  // namespace runtime
