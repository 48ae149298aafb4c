// Opening addresses: through the shell's opener in the window, by running the opener
// program elsewhere.

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <memory>

#include "app/app.h"
#include "runtime/oneshot.h"
#include "runtime/process.h"
#include "runtime/timer.h"

namespace tarvenel {

// Runs `program` with the address as its one argument and gives it five seconds to fail. An early
// exit with a non-zero status, an end by signal, and a spawn or wait error all become Shell errors
// naming the program; a clean exit or a program still running is success.
asio::awaitable<Result<void>> run_opener_program(std::string url, std::string program) {
    runtime::Command command{program, {url}};
    // All three streams go to null, so the opener neither reads the application's input nor mixes
    // its own output into the application's.
    command.stdin_mode = runtime::Stdio::null;
    command.stdout_mode = runtime::Stdio::null;
    command.stderr_mode = runtime::Stdio::null;
    auto child = runtime::ChildProcess::spawn(co_await asio::this_coro::executor, command);
    if (!child)
        co_return Error(ErrorKind::Shell,
                        fmt::format("Failed to run {}: {}", program, child.error().message()));
    // Two results are nested here: the outer one fails when the time limit passes first, the inner
    // one when waiting for the process itself fails.
    auto ended = co_await runtime::with_timeout(child->wait(), std::chrono::seconds(5));
    if (!ended) co_return Result<void>{};  // still running: the browser has it
    if (!*ended)
        co_return Error(ErrorKind::Shell,
                        fmt::format("Failed to run {}: {}", program, ended->error().message()));
    const auto& status = **ended;
    if (!status.success()) {
        // A process ended by a signal has no exit code, so the code is tested before it is read.
        // Status 3 gives "... exited with status 3".
        if (status.code)
            co_return Error(ErrorKind::Shell,
                            fmt::format("{} exited with status {}", program, *status.code));
        co_return Error(ErrorKind::Shell, fmt::format("{} was ended by signal {}", program,
                                                      status.signal.value_or(0)));
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> App::open_url(std::string url) {
    if (!windows_) co_return co_await run_opener_program(std::move(url), opener_program_);
    // The value sent is the failure text, or nullopt when the address opened. A channel that ends
    // without any value is the third case, told apart below.
    auto channel = runtime::oneshot<std::optional<std::string>>();
    // Shared, as the shell's callback is copied; dropped unsent when the window has closed.
    auto sender = std::make_shared<runtime::OneshotSender<std::optional<std::string>>>(
        std::move(channel.first));
    windows_->open_url(std::move(url), [sender](std::optional<std::string> failure) {
        sender->send(std::move(failure));
    });
    auto answer = co_await channel.second.receive();
    if (!answer) co_return Error(ErrorKind::Shell, "the window closed before the address opened");
    if (*answer) co_return Error(ErrorKind::Shell, std::move(**answer));
    co_return Result<void>{};
}

}  // namespace tarvenel
