#pragma once

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/expected.h"
#include "runtime/line_reader.h"
#include "runtime/pipe_writer.h"

namespace runtime {

/// Where a child's standard stream goes.
enum class Stdio {
    pipe,     ///< a new pipe to this process
    inherit,  ///< this process's own stream
    null,     ///< /dev/null
};

/// What to start. The program is looked up in PATH when it holds no "/". The child inherits the
/// environment; signal dispositions and the signal mask are reset to their defaults.
struct Command {
    std::string program;
    std::vector<std::string> args{};  ///< after the program name
    std::optional<std::filesystem::path> working_directory{};
    Stdio stdin_mode = Stdio::pipe;
    Stdio stdout_mode = Stdio::pipe;
    Stdio stderr_mode = Stdio::pipe;
    /// The child leads a process group of its own: kill() signals the whole group, and what is
    /// left of the group when the child ends is killed as the child is reaped, so nothing the
    /// child started (a wrapper script's program) outlives it.
    bool own_process_group = false;
};

/// How a child ended.
struct ExitStatus {
    std::optional<int> code{};    ///< the exit code, when the child exited
    std::optional<int> signal{};  ///< the signal that ended it, otherwise
    bool success() const { return code == 0; }
};

namespace detail {
struct ChildState;
}

/// A running child process. Releasing the handle neither kills nor waits for the child: its exit
/// status is collected in the background so that no zombie is left. Pipes are taken out of the
/// handle and live on their own. The handle and its pipes must not outlive the runtime's
/// io_context.
class ChildProcess {
public:
    /// Starts `command`. Fails with the system's error when the program or the working directory
    /// cannot be used (no such file, no permission, ...).
    static Expected<ChildProcess> spawn(const asio::any_io_executor& executor,
                                        const Command& command);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t id() const;

    /// The child's pipes, each handed out once; nullopt when not piped or already taken.
    std::optional<PipeWriter> take_stdin();
    std::optional<LineReader> take_stdout(LineReader::Options options = {});
    std::optional<LineReader> take_stderr(LineReader::Options options = {});

    /// Sends `signal`, to the child's whole group when it leads one. Once the child has been
    /// reaped this does nothing and succeeds: the pid may already belong to another process.
    std::error_code kill(int signal = SIGKILL);

    /// Waits for the child to end without blocking a thread.
    asio::awaitable<Expected<ExitStatus>> wait();

    /// The exit status if the child has ended, nullopt while it runs.
    Expected<std::optional<ExitStatus>> try_wait();

private:
    ChildProcess(asio::any_io_executor executor, std::shared_ptr<detail::ChildState> state);
    void release() noexcept;

    asio::any_io_executor executor_;
    std::shared_ptr<detail::ChildState> state_;
    std::optional<asio::posix::stream_descriptor> stdin_;
    std::optional<asio::posix::stream_descriptor> stdout_;
    std::optional<asio::posix::stream_descriptor> stderr_;
};

}  // namespace runtime
