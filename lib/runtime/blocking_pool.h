#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/detail/unique_function.h"

namespace runtime {

/// Threads for work that blocks (file and image work, system calls without an asynchronous form),
/// kept apart from the workers that run coroutines so that such work never stalls them.
/// Threads are started on demand up to a maximum and end after they sat idle for a while.
class BlockingPool {
public:
    struct Options {
        std::size_t max_threads = 64;
        std::chrono::milliseconds keep_alive{10'000};
    };

    explicit BlockingPool(Options options);
    ~BlockingPool();

    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    /// Queues a job. Returns false, and destroys the job unrun, once shutdown() has begun.
    bool submit(detail::UniqueFunction job);

    /// Stops taking jobs, drops the queued ones, waits for the running ones and joins every
    /// thread. Idempotent.
    void shutdown();

    /// Threads alive now (busy or idle).
    std::size_t thread_count() const;

private:
    using ThreadList = std::list<std::thread>;

    void work(ThreadList::iterator self);
    void join_finished(std::unique_lock<std::mutex>& lock);

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<detail::UniqueFunction> queue_;
    ThreadList threads_;
    std::vector<std::thread> finished_;  // idle threads that ended; joined by the next caller
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace runtime
