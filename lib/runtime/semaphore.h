#pragma once

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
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
    /// One permit, returned when destroyed or release()d. Moves, never copies.
    class [[nodiscard]] Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : queue_(std::move(other.queue_)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                queue_ = std::move(other.queue_);
            }
            return *this;
        }
        ~Permit() { release(); }

        bool held() const noexcept { return queue_ != nullptr; }
        explicit operator bool() const noexcept { return held(); }

        void release() {
            if (auto queue = std::move(queue_)) queue->give_back();
        }

    private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<detail::PermitQueue> queue) : queue_(std::move(queue)) {}
        std::shared_ptr<detail::PermitQueue> queue_;
    };

    explicit Semaphore(std::size_t permits)
        : queue_(std::make_shared<detail::PermitQueue>(permits)) {}

    /// Waits for a permit. Cancellation ends the wait with asio's operation_aborted.
    asio::awaitable<Permit> acquire() const {
        if (queue_->try_take()) co_return Permit(queue_);
        co_await queue_->async_take(asio::use_awaitable);
        Permit permit(queue_);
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

private:
    std::shared_ptr<detail::PermitQueue> queue_;
};

}  // namespace runtime
