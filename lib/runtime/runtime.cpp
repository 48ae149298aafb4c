/*
 * Starts the worker threads that run one shared io_context, launches detached tasks on it and
 * shuts everything down. Exceptions from tasks and from stray handlers both end in report(), which
 * passes them to the failure handler. stop() ends the workers first and the blocking pool after
 * them.
 */
#include "runtime/runtime.h"

#include <cstdio>

#include "runtime/signals.h"

namespace runtime {
namespace {

// hardware_concurrency() may return 0 when unknown, so 0 and 1 both become 2, while 8 stays 8.
unsigned worker_count_for(unsigned requested) {
    unsigned count = requested != 0 ? requested : std::thread::hardware_concurrency();
    return count < 2 ? 2 : count;
}

void print_failure(const TaskFailure& failure) {
    std::fprintf(stderr, "task %llu failed: %s\n", static_cast<unsigned long long>(failure.task_id),
                 failure.message.c_str());
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : on_task_failure_(options.on_task_failure ? std::move(options.on_task_failure)
                                               : TaskFailureHandler(print_failure)),
      blocking_(options.blocking),
      context_(static_cast<int>(worker_count_for(options.worker_threads))) {
    ignore_sigpipe();
    // Must precede the threads: without this guard run() would return at once on an idle context.
    keep_running_.emplace(context_.get_executor());
    const unsigned count = worker_count_for(options.worker_threads);
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

Runtime::~Runtime() { stop(); }

std::uint64_t Runtime::spawn(asio::awaitable<void> task) {
    const std::uint64_t id = next_task_id_.fetch_add(1, std::memory_order_relaxed);
    asio::co_spawn(context_, std::move(task), [this, id](std::exception_ptr error) {
        if (error) report(id, error);
    });
    return id;
}

void Runtime::stop() {
    keep_running_.reset();
    context_.stop();
    // This also skips the pool's shutdown; a later call from outside the workers finds the threads
    // still joinable and finishes the job.
    if (running_in_worker()) return;
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    blocking_.shutdown();
}

void Runtime::work() {
    for (;;) {
        try {
            context_.run();
            return;
        } catch (...) {
            // A handler outside any task threw; keep the worker alive and carry on.
            report(0, std::current_exception());
        }
    }
}

// Called from the catch block in work(), where an escaping exception would terminate the process,
// so the handler's own exceptions stop here.
void Runtime::report(std::uint64_t task_id, std::exception_ptr error) noexcept {
    TaskFailure failure{task_id, "unknown exception"};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        failure.message = e.what();
    } catch (...) {
    }
    try {
        on_task_failure_(failure);
    } catch (...) {
    }
}

}  // namespace runtime
