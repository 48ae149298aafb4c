/*
 * Starts an opener program and waits up to five seconds to learn whether it failed. A failing exit
 * in that time becomes a Shell error naming the opener; a successful exit or a timeout counts as
 * opened.
 */
#include "oauth/browser.h"

#include <fmt/format.h>

#include <asio/this_coro.hpp>

#include "runtime/process.h"
#include "runtime/timer.h"

namespace tarvenel::oauth {

asio::awaitable<Result<void>> open_url(std::string url, std::string opener) {
    runtime::Command command{opener, {url}};
    // With all three streams on null, the opener neither takes input meant for this process nor
    // writes into its output.
    command.stdin_mode = runtime::Stdio::null;
    command.stdout_mode = runtime::Stdio::null;
    command.stderr_mode = runtime::Stdio::null;
    auto child = runtime::ChildProcess::spawn(co_await asio::this_coro::executor, command);
    if (!child)
        co_return Error(ErrorKind::Shell,
                        fmt::format("Failed to run {}: {}", opener, child.error().message()));
    // The outer optional is empty on a timeout; the inner result holds an error when the wait
    // itself failed.
    auto ended = co_await runtime::with_timeout(child->wait(), std::chrono::seconds(5));
    if (!ended) co_return Result<void>{};  // still running: the browser has it
    if (!*ended)
        co_return Error(ErrorKind::Shell,
                        fmt::format("Failed to run {}: {}", opener, ended->error().message()));
    const auto& status = **ended;
    if (!status.success()) {
        if (status.code)
            co_return Error(ErrorKind::Shell,
                            fmt::format("{} exited with status {}", opener, *status.code));
        co_return Error(ErrorKind::Shell, fmt::format("{} was ended by signal {}", opener,
                                                      status.signal.value_or(0)));
    }
    co_return Result<void>{};
}

}  // namespace tarvenel::oauth
