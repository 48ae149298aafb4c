#pragma once
// Long blocking work (a transfer, an unpacking) on a thread of its own, awaited by a task
// without holding a runtime thread.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <asio/awaitable.hpp>

#include "runtime/oneshot.h"

namespace tarvenel::fs {

/// Set when the awaiting task is gone; long work checks it and gives up early.
using StopFlag = std::atomic<bool>;

/// Runs `work(stop)` on a new thread and returns its result. If the awaiting task is destroyed
/// first (the runtime stops), the flag is raised and the thread joined before the task's
/// frame goes, so the work never outlives what it borrowed from the task.
template <class R, class F>
asio::awaitable<R> run_on_own_thread(F work) {
    struct Joiner {
        std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>(false);
        std::thread thread;
        ~Joiner() {
            stop->store(true);
            if (thread.joinable()) thread.join();
        }
    } joiner;
    auto [sender, receiver] = runtime::oneshot<R>();
    joiner.thread = std::thread(
        [work = std::move(work), sender = std::move(sender), stop = joiner.stop]() mutable {
            try {
                sender.send(work(*stop));
            } catch (...) {
                // The sender goes unsent, which the awaiting task learns below.
            }
        });
    auto result = co_await receiver.receive();
    if (!result) throw std::runtime_error("the work on its own thread failed");
    co_return std::move(*result);
}

}  // namespace tarvenel::fs
