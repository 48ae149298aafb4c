/*
 * Starts child processes with posix_spawn and collects their exit status without blocking a
 * thread. spawn() plans the child's streams, directory, signals and group, starts it, and puts its
 * pid in a shared ChildState. Waiting, polling, and the background task started when a handle is
 * released all go through try_reap(), which reaps the child at most once and stores the result.
 * The state's mutex covers both reaping and kill(), so a signal is not sent to a pid that has just
 * been given up.
 */
#include "runtime/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include "base/file.h"
#include "runtime/errors.h"
#include "runtime/timer.h"

extern char** environ;

namespace runtime {

namespace detail {

// Shared by the handle and the coroutines that wait for the child, so it lives until the last of
// them is done. spawn() fills in the first three fields before sharing it; the mutex guards reaped
// and status. A set status implies reaped, while reaped without a status means that waitpid
// failed.
struct ChildState {
    pid_t pid = -1;
    bool group_leader = false;
    std::optional<asio::posix::stream_descriptor> exit_notice;  // pidfd: readable once it ends
    std::mutex mutex;
    bool reaped = false;
    std::optional<ExitStatus> status;
};

}  // namespace detail

namespace {

// Call this directly after the failed call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

struct Pipe {
    base::UniqueFd read;
    base::UniqueFd write;
};

// Close-on-exec is set as the pipe is created, so a child started by another thread at the same
// moment does not inherit these ends and hold the pipe open.
Expected<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Unexpected{last_error()};
    return Pipe{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

// Owns the C object that lists what the child does before exec. It is destroyed only if its init
// succeeded, and cannot be copied because it must be destroyed once.
class SpawnActions {
public:
    SpawnActions() { error_ = posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() {
        if (error_ == 0) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    posix_spawn_file_actions_t* get() { return &actions_; }
    int init_error() const { return error_; }

private:
    posix_spawn_file_actions_t actions_;
    int error_;
};

// Follows the same ownership rule as SpawnActions.
class SpawnAttributes {
public:
    SpawnAttributes() { error_ = posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() {
        if (error_ == 0) posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawnattr_t* get() { return &attributes_; }
    int init_error() const { return error_; }

private:
    posix_spawnattr_t attributes_;
    int error_;
};

// Sets up one standard stream of the child; returns the parent's end for a pipe.
int plan_stream(SpawnActions& actions, Stdio mode, int target, std::optional<Pipe>& pipe,
                Expected<void>& outcome) {
    // The result is 0 or an error number from posix_spawn's functions. A failed pipe is reported
    // through outcome instead, and its -1 is not an error number.
    switch (mode) {
        case Stdio::inherit: return 0;
        case Stdio::null:
            return posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                    target == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                                    0);
        case Stdio::pipe: {
            auto created = make_pipe();
            if (!created) {
                outcome = Unexpected{created.error()};
                return -1;
            }
            pipe = std::move(*created);
            // The child reads its standard input and writes the other two, so it gets the opposite
            // end from this process.
            const int child_end = target == STDIN_FILENO ? pipe->read.get() : pipe->write.get();
            // dup2 onto 0/1/2 clears close-on-exec for the copy only; the originals close at exec.
            return posix_spawn_file_actions_adddup2(actions.get(), child_end, target);
        }
    }
    return 0;
}

// At most one field is set: exit(3) gives code 3 and no signal, death by SIGKILL gives signal 9
// and no code, so success() is false.
ExitStatus decode(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    return status;
}

// Collects the status if the child has ended. Never blocks.
Expected<std::optional<ExitStatus>> try_reap(detail::ChildState& state) {
    std::lock_guard lock(state.mutex);
    // The kernel hands out a status once. Keeping it lets several waiters, or a wait() after
    // try_wait(), all get the same answer.
    if (state.status) return state.status;
    if (state.reaped) return Unexpected{std::make_error_code(std::errc::no_child_process)};
    if (state.group_leader) {
        // Look without reaping: while the ended leader is a zombie its pid still names the
        // group, so the rest of the group can be killed without hitting a stranger.
        siginfo_t info{};
        int looked;
        do {
            looked =
                ::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (looked < 0 && errno == EINTR);
        // With WNOHANG, waitid also returns 0 when the child is still running; the zeroed si_pid
        // tells the two apart. If waitid failed, waitpid below reports the error.
        if (looked == 0 && info.si_pid == 0) return std::optional<ExitStatus>{};
        if (looked == 0) ::kill(-state.pid, SIGKILL);
    }
    int raw = 0;
    pid_t result;
    do {
        result = ::waitpid(state.pid, &raw, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return std::optional<ExitStatus>{};
    if (result < 0) {
        state.reaped = true;  // someone else collected it; the pid is no longer ours
        return Unexpected{last_error()};
    }
    state.reaped = true;
    state.status = decode(raw);
    return state.status;
}

asio::awaitable<Expected<ExitStatus>> wait_for_exit(std::shared_ptr<detail::ChildState> state) {
    // Used only without a pidfd: the pauses are 1, 2, 4, 8, 16, 32 and then 50 ms.
    auto poll_delay = std::chrono::milliseconds(1);
    for (;;) {
        // Tried before each wait, so a child that has already ended is reported at once. A wake-up
        // is only a hint: the loop comes back here for the actual status.
        auto reaped = try_reap(*state);
        if (!reaped) co_return Unexpected{reaped.error()};
        if (*reaped) co_return **reaped;
        if (state->exit_notice) {
            std::error_code error;
            co_await state->exit_notice->async_wait(
                asio::posix::stream_descriptor::wait_read,
                asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return Unexpected{to_std_error(error)};
        } else {
            // No pidfd on this kernel: poll, backing off to a modest rate.
            co_await sleep_for(poll_delay);
            poll_delay = std::min(poll_delay * 2, std::chrono::milliseconds(50));
        }
    }
}

// Gives a negative value when the headers or the running kernel lack pidfds, or when the call
// fails; wait_for_exit() then polls.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
#else
    return -1;
#endif
}

}  // namespace

Expected<ChildProcess> ChildProcess::spawn(const asio::any_io_executor& executor,
                                           const Command& command) {
    SpawnActions actions;
    SpawnAttributes attributes;
    if (actions.init_error() != 0)
        return Unexpected{{actions.init_error(), std::system_category()}};
    if (attributes.init_error() != 0) {
        return Unexpected{{attributes.init_error(), std::system_category()}};
    }

    // The file actions store plain descriptor numbers, so these pipes must stay open until
    // posix_spawnp has returned.
    std::optional<Pipe> in, out, err;
    Expected<void> pipe_outcome;
    // The index in both arrays is the descriptor number in the child: 0, 1 and 2.
    const Stdio modes[] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
    std::optional<Pipe>* pipes[] = {&in, &out, &err};
    for (int target = 0; target < 3; ++target) {
        const int planned =
            plan_stream(actions, modes[target], target, *pipes[target], pipe_outcome);
        // Checked before planned, which is only -1 when the pipe could not be made.
        if (!pipe_outcome) return Unexpected{pipe_outcome.error()};
        if (planned != 0) return Unexpected{{planned, std::system_category()}};
    }
    if (command.working_directory) {
        const int planned =
            posix_spawn_file_actions_addchdir_np(actions.get(), command.working_directory->c_str());
        if (planned != 0) return Unexpected{{planned, std::system_category()}};
    }

    // This process ignores SIGPIPE and its threads may block signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    // Attributes set above take effect only if their flag is set here too.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (command.own_process_group) {
        posix_spawnattr_setpgroup(attributes.get(), 0);  // a new group, led by the child
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(attributes.get(), flags);

    // The pointers borrow the strings in command, which must not change until the spawn is done.
    // Two extra slots hold the program name and the closing null: "ls" with "-l" gives ls, -l,
    // null.
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, command.program.c_str(), actions.get(), attributes.get(),
                                     argv.data(), environ);
    // posix_spawnp returns its error number rather than setting errno.
    if (spawned != 0) return Unexpected{{spawned, std::system_category()}};

    auto state = std::make_shared<detail::ChildState>();
    state->pid = pid;
    state->group_leader = command.own_process_group;
    // The child has not been reaped yet, so pid still names it.
    if (const int pidfd = open_pidfd(pid); pidfd >= 0) state->exit_notice.emplace(executor, pidfd);

    ChildProcess child(executor, std::move(state));
    // Each stream descriptor takes over the parent's end. The child's ends must not stay open in
    // this process: with a write end of stdout left here, the reader would never see the end of
    // the stream.
    if (in) child.stdin_.emplace(executor, in->write.release());
    if (out) child.stdout_.emplace(executor, out->read.release());
    if (err) child.stderr_.emplace(executor, err->read.release());
    return child;  // the child's ends of the pipes close here, in `in`, `out` and `err`
}

ChildProcess::ChildProcess(asio::any_io_executor executor,
                           std::shared_ptr<detail::ChildState> state)
    : executor_(std::move(executor)), state_(std::move(state)) {}

// Moving empties the source's state_, so the source's destructor starts no background task.
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Must come first: it hands the old child to the background task before state_ is
        // overwritten.
        release();
        executor_ = std::move(other.executor_);
        state_ = std::move(other.state_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

// The task's lambda takes the state as a parameter, not a capture: parameters are kept in the
// coroutine's frame, while captures would go away with the temporary lambda. The catch is needed
// because an exception leaving a noexcept function ends the process.
void ChildProcess::release() noexcept {
    auto state = std::move(state_);
    if (!state) return;
    try {
        {
            // Locked only for this check, as the task takes the same mutex in try_reap().
            std::lock_guard lock(state->mutex);
            if (state->reaped) return;
        }
        // Collect the exit status whenever it comes; dropped unfinished if the runtime stops
        // first.
        asio::co_spawn(
            executor_,
            [](std::shared_ptr<detail::ChildState> state) -> asio::awaitable<void> {
                (void)co_await wait_for_exit(std::move(state));
            }(std::move(state)),
            asio::detached);
    } catch (...) {
        // No memory for the task: the status goes uncollected rather than ending the process.
    }
}

pid_t ChildProcess::id() const { return state_ ? state_->pid : -1; }

// Moving the descriptor out leaves the optional engaged, so the reset is what makes a second call
// return nullopt. The other two take functions work the same way.
std::optional<PipeWriter> ChildProcess::take_stdin() {
    if (!stdin_) return std::nullopt;
    PipeWriter writer(std::move(*stdin_));
    stdin_.reset();
    return writer;
}

std::optional<LineReader> ChildProcess::take_stdout(LineReader::Options options) {
    if (!stdout_) return std::nullopt;
    LineReader reader(std::move(*stdout_), options);
    stdout_.reset();
    return reader;
}

std::optional<LineReader> ChildProcess::take_stderr(LineReader::Options options) {
    if (!stderr_) return std::nullopt;
    LineReader reader(std::move(*stderr_), options);
    stderr_.reset();
    return reader;
}

std::error_code ChildProcess::kill(int signal) {
    if (!state_) return std::make_error_code(std::errc::no_child_process);
    // Held until the signal is sent, so that no waiter can reap the child between the check and
    // the call and free its pid for another process.
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return {};
    // Unreaped, the leader's pid still names its group.
    if (state_->group_leader)
        return ::kill(-state_->pid, signal) == 0 ? std::error_code{} : last_error();
#ifdef SYS_pidfd_send_signal
    // The pidfd refers to this very process, whatever happens to its number.
    if (state_->exit_notice) {
        if (::syscall(SYS_pidfd_send_signal, state_->exit_notice->native_handle(), signal, nullptr,
                      0) == 0) {
            return {};
        }
        return last_error();
    }
#endif
    if (::kill(state_->pid, signal) == 0) return {};
    return last_error();
}

// The inner coroutine gets its own reference to the state, so once it is running the handle may be
// moved or released. A moved-from handle fails with no_child_process.
asio::awaitable<Expected<ExitStatus>> ChildProcess::wait() {
    if (!state_) co_return Unexpected{std::make_error_code(std::errc::no_child_process)};
    co_return co_await wait_for_exit(state_);
}

// A status found here is stored, so a later wait() still returns it.
Expected<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (!state_) return Unexpected{std::make_error_code(std::errc::no_child_process)};
    return try_reap(*state_);
}

}  // namespace runtime
