#pragma once
// Long blocking work (a transfer, an unpacking) on a thread of its own, awaited by a task
// without holding a runtime thread.

#include <asio/awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "runtime/oneshot.h"

namespace tarvenel::fs {

/// Set when the work should give up early; long work checks it between steps.
using StopFlag = std::atomic<bool>;

/// The threads of work in progress. At exit they are stopped and waited for while the
/// runtime still runs, so that no thread hands a result to a runtime that is gone.
class WorkThreads {
public:
    WorkThreads() = default;
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;
    ~WorkThreads() { stop_all(); }

    /// Raises every stop flag and returns once each thread has handed over its result.
    void stop_all() {
        std::unique_lock lock(mutex_);
        for (const auto& flag : flags_) flag->store(true);
        idle_.wait(lock, [this] { return flags_.empty(); });
    }

    void enter(const std::shared_ptr<StopFlag>& flag) {
        std::lock_guard lock(mutex_);
        flags_.insert(flag);
    }
    void leave(const std::shared_ptr<StopFlag>& flag) {
        std::lock_guard lock(mutex_);
        flags_.erase(flag);
        idle_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::set<std::shared_ptr<StopFlag>> flags_;
};

/// Runs `work(stop)` on a new thread and returns its result. If the awaiting task is destroyed
/// first, the flag is raised and the thread joined before the task's frame goes, so the work
/// never outlives what it borrowed from the task.
template <class R, class F>
asio::awaitable<R> run_on_own_thread(WorkThreads& threads, F work) {
    struct Joiner {
        std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>(false);
        std::thread thread;
        ~Joiner() {
            stop->store(true);
            if (thread.joinable()) thread.join();
        }
    } joiner;
    auto [sender, receiver] = runtime::oneshot<R>();
    threads.enter(joiner.stop);
    joiner.thread = std::thread([work = std::move(work), sender = std::move(sender),
                                 stop = joiner.stop, &threads]() mutable {
        try {
            sender.send(work(*stop));
        } catch (...) {
            // Left unsent, which the awaiting task learns below.
        }
        { auto closed = std::move(sender); }
        threads.leave(stop);
    });
    auto result = co_await receiver.receive();
    if (!result) throw std::runtime_error("the work on its own thread failed");
    co_return std::move(*result);
}

}  // namespace tarvenel::fs
