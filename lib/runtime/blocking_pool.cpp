#include "runtime/blocking_pool.h"

namespace runtime {

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(detail::UniqueFunction job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        return false;  // the job is destroyed here, outside the lock
    }
    queue_.push_back(std::move(job));
    if (idle_ > 0) {
        wake_.notify_one();
    } else if (threads_.size() < options_.max_threads) {
        threads_.emplace_back();
        auto self = std::prev(threads_.end());
        // The worker touches `self` only under the lock, which we hold until it is assigned.
        *self = std::thread([this, self] { work(self); });
    }
    join_finished(lock);
    return true;
}

void BlockingPool::shutdown() {
    std::deque<detail::UniqueFunction> dropped;
    ThreadList threads;
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        wake_.notify_all();
    }
    dropped.clear();
    // Threads still listed are running or about to notice the stop; they stay in the list
    // because an idle exit moves a thread only while stopping_ is false.
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
        finished.swap(finished_);
    }
    for (auto& thread : threads) thread.join();
    for (auto& thread : finished) thread.join();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void BlockingPool::work(ThreadList::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // Jobs report their own failures; one that throws anyway must not end the process.
            }
            job = {};  // release the job's captures before taking the lock again
            lock.lock();
            continue;
        }
        ++idle_;
        const bool woken = wake_.wait_for(lock, options_.keep_alive,
                                          [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woken) {
            // Idle too long: leave the pool. Someone else joins this thread.
            finished_.push_back(std::move(*self));
            threads_.erase(self);
            return;
        }
    }
}

void BlockingPool::join_finished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    std::vector<std::thread> finished;
    finished.swap(finished_);
    lock.unlock();
    for (auto& thread : finished) thread.join();
    lock.lock();
}

}  // namespace runtime
