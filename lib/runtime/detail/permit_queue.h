#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace runtime::detail {

/// Ends a cancelled wait the way asio ends its own cancelled operations in a coroutine.
[[noreturn]] inline void throw_cancelled() {
    throw std::system_error(asio::error::operation_aborted);
}

/// A parked request for a permit. Completed exactly once, by whoever removed it from the queue.
class PermitWaiter {
public:
    virtual ~PermitWaiter() = default;
    /// Success hands the waiter a permit; operation_aborted means it got none.
    virtual void complete(std::error_code result) = 0;
    std::uint64_t id = 0;
    std::size_t wanted = 1;  // permits it takes at once
};

/// The counting core shared by AsyncMutex (one permit) and Semaphore: permits go to waiters in
/// the order they asked, each taking the number it wants at once. Released permits are handed
/// straight to the oldest waiter once there are enough for it, so a newcomer's try_take() can
/// never overtake a queue, nor a small request one that waits for many. Waiters are asynchronous
/// operations (completed on their own executor, never inline) or threads blocked with a time limit.
class PermitQueue : public std::enable_shared_from_this<PermitQueue> {
public:
    explicit PermitQueue(std::size_t permits) : free_(permits), available_(permits) {}

    /// Aborts the operations still waiting; blocked threads cannot remain (they hold a reference).
    ~PermitQueue() {
        for (auto* waiter : waiters_) waiter->complete(asio::error::operation_aborted);
    }

    PermitQueue(const PermitQueue&) = delete;
    PermitQueue& operator=(const PermitQueue&) = delete;

    bool try_take(std::size_t wanted = 1) {
        std::lock_guard lock(mutex_);
        if (free_ < wanted || !waiters_.empty()) return false;
        set_free(free_ - wanted);
        return true;
    }

    void give_back(std::size_t count = 1) {
        std::vector<PermitWaiter*> granted;
        {
            std::lock_guard lock(mutex_);
            set_free(free_ + count);
            granted = grant_in_order();
        }
        for (auto* waiter : granted) waiter->complete({});
    }

    /// Free permits now. Lock-free: meant to be polled from hot loops on any thread.
    std::size_t available() const noexcept { return available_.load(std::memory_order_acquire); }

    /// Requests waiting now (tasks and blocked threads).
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

    /// Asynchronous wait for `wanted` permits; completion signature void(std::error_code). A
    /// cancelled wait completes with operation_aborted and takes no permit. More permits than the
    /// queue has in all are never granted.
    template <class Token>
    auto async_take(Token&& token, std::size_t wanted = 1) {
        // A raw pointer: the waiting coroutine keeps the initiation alive until it resumes, and a
        // strong reference there would keep an abandoned queue and its waiters alive forever.
        return asio::async_initiate<Token, void(std::error_code)>(
            [queue = this, wanted](auto handler) { queue->park(std::move(handler), wanted); },
            token);
    }

    /// Blocks the calling thread until a permit is free or the limit passes. Needs no running
    /// io_context. Returns true with a permit taken.
    bool take_blocking_for(std::chrono::nanoseconds limit) {
        const auto keep_alive = shared_from_this();
        BlockedThread waiter;
        {
            std::lock_guard lock(mutex_);
            if (free_ > 0 && waiters_.empty()) {
                set_free(free_ - 1);
                return true;
            }
            waiter.id = ++last_id_;
            waiters_.push_back(&waiter);
        }
        if (waiter.wait_for(limit)) return true;
        {
            // It wanted one permit: none were free, so none wait for its leaving.
            std::lock_guard lock(mutex_);
            if (remove(waiter.id)) return false;
        }
        // A releaser popped us just as the time ran out: the permit is ours once it says so.
        waiter.wait_for(std::chrono::nanoseconds::max());
        return true;
    }

private:
    template <class Handler>
    class ParkedOperation final : public PermitWaiter {
    public:
        explicit ParkedOperation(Handler handler)
            : handler_(std::move(handler)), work_(asio::make_work_guard(handler_)) {}

        void complete(std::error_code result) override {
            auto executor = work_.get_executor();
            asio::post(executor, [handler = std::move(handler_), result]() mutable {
                std::move(handler)(result);
            });
            delete this;
        }

    private:
        Handler handler_;
        asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
    };

    class BlockedThread final : public PermitWaiter {
    public:
        void complete(std::error_code) override {
            // Notify under the lock: the waiting thread may destroy us as soon as it sees done_.
            std::lock_guard lock(mutex_);
            done_ = true;
            wake_.notify_one();
        }

        bool wait_for(std::chrono::nanoseconds limit) {
            std::unique_lock lock(mutex_);
            if (limit == std::chrono::nanoseconds::max()) {
                wake_.wait(lock, [this] { return done_; });
                return true;
            }
            return wake_.wait_for(lock, limit, [this] { return done_; });
        }

    private:
        std::mutex mutex_;
        std::condition_variable wake_;
        bool done_ = false;
    };

    template <class Handler>
    void park(Handler handler, std::size_t wanted) {
        std::unique_lock lock(mutex_);
        if (free_ >= wanted && waiters_.empty()) {
            set_free(free_ - wanted);
            lock.unlock();
            ParkedOperation<Handler>* granted = new ParkedOperation<Handler>(std::move(handler));
            granted->complete({});
            return;
        }
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto* waiter = new ParkedOperation<Handler>(std::move(handler));
        waiter->id = ++last_id_;
        waiter->wanted = wanted;
        waiters_.push_back(waiter);
        // Installed under the lock, before anyone can complete the waiter. The slot handler may
        // outlive both the waiter and this queue, hence the weak reference and the look-up by id.
        if (slot.is_connected()) {
            slot.assign([queue = weak_from_this(), id = waiter->id](asio::cancellation_type) {
                if (auto self = queue.lock()) self->cancel(id);
            });
        }
    }

    void cancel(std::uint64_t id) {
        PermitWaiter* waiter = nullptr;
        std::vector<PermitWaiter*> granted;
        {
            std::lock_guard lock(mutex_);
            waiter = remove(id);
            // A waiter for many that leaves may let the smaller requests behind it go.
            if (waiter) granted = grant_in_order();
        }
        if (waiter) waiter->complete(asio::error::operation_aborted);
        for (auto* next : granted) next->complete({});
    }

    /// Takes the oldest waiters off the queue while the free permits cover each in turn; the
    /// caller holds the lock and completes them after it.
    std::vector<PermitWaiter*> grant_in_order() {
        std::vector<PermitWaiter*> granted;
        while (!waiters_.empty() && waiters_.front()->wanted <= free_) {
            set_free(free_ - waiters_.front()->wanted);
            granted.push_back(waiters_.front());
            waiters_.pop_front();
        }
        return granted;
    }

    PermitWaiter* remove(std::uint64_t id) {
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if ((*it)->id == id) {
                PermitWaiter* found = *it;
                waiters_.erase(it);
                return found;
            }
        }
        return nullptr;
    }

    void set_free(std::size_t count) {
        free_ = count;
        available_.store(count, std::memory_order_release);
    }

    mutable std::mutex mutex_;
    std::size_t free_;
    std::atomic<std::size_t> available_;
    std::deque<PermitWaiter*> waiters_;
    std::uint64_t last_id_ = 0;
};

}  // namespace runtime::detail
