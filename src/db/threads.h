#pragma once
// Database work off the runtime's threads: a runtime worker never waits on SQLite (for a
// connection of a pool, a busy file or a long statement), so that the tasks that would free
// what it waits for can always run.

#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <type_traits>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app.h"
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

/// A blocking routine bound to its arguments (pass a reference as std::ref).
template <auto Routine, class... A>
struct BoundCall {
    std::tuple<A...> args;
    auto operator()() { return std::apply(Routine, args); }
};

/// Runs Routine(args...) on the runtime's blocking pool and resumes the awaiting task with
/// its result: for the short database routines that a command runs often.
template <auto Routine, class... A>
asio::awaitable<std::invoke_result_t<decltype(Routine), std::unwrap_reference_t<A>&...>>
on_blocking_pool(App& app, A... args) {
    BoundCall<Routine, A...> call{{std::move(args)...}};
    co_return co_await app.run_blocking(std::move(call));
}

}  // namespace tarvenel::db
