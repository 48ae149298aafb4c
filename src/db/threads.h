#pragma once
// Long database work off the runtime's threads.

#include <memory>
#include <thread>
#include <type_traits>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.h"

namespace tarvenel::db {

/// Runs fn on a thread of its own and resumes the awaiting task with its result (or its
/// exception), so that a long import or export holds none of the runtime's threads.
/// `work` is held on the heap: the thread may outlive the awaiting frame's copy of it.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_own_thread(std::shared_ptr<F> work) {
    using R = std::invoke_result_t<F&>;
    auto run = [work] { return (*work)(); };
    auto outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                 void(runtime::detail::Outcome<R>)>(
        [&run](auto handler) {
            std::thread(runtime::detail::BlockingJob<decltype(run), decltype(handler)>(
                            run, std::move(handler)))
                .detach();
        },
        asio::use_awaitable);
    co_return outcome.take();
}

}  // namespace tarvenel::db
