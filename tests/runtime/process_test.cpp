/*
 * Runs real child processes and checks their pipes, exit status, signals and cleanup. A test
 * describes a child with a Command, spawns it through the fixture, takes the pipe ends it needs,
 * and drives reads, writes and waits as coroutines on the fixture's Runtime. Small shell scripts
 * give the children exact output, timing and exit codes. The helpers that read lines turn the
 * layered results of read_line() into simple values, so the tests can compare whole lists.
 */
#include "runtime/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/timer.h"
#include "test_support.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::kGuard;

// Passes the script as one argument to sh -c, so quoting and redirection in it are handled by the
// child shell.
Command shell(std::string script) {
    return Command{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

// Reads lines until the end of the stream (or an error, which ends the list with "<error: ...>").
asio::awaitable<std::vector<std::string>> read_all(LineReader& reader) {
    std::vector<std::string> lines;
    for (;;) {
        // There are three outcomes: an error in the outer result, an empty optional at the end of
        // the stream, or a line. An empty line is still a line, so it is stored and does not end
        // the loop.
        auto line = co_await reader.read_line();
        if (!line) {
            lines.push_back("<error: " + line.error().message() + ">");
            co_return lines;
        }
        if (!*line) co_return lines;
        lines.push_back(std::move(**line));
    }
}

// Each test gets its own Runtime; start() spawns children on its executor and run() blocks the
// test thread until a coroutine has finished.
class Process : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> task) {
        return runtime_.block_on(std::move(task));
    }

    ChildProcess start(const Command& command) {
        auto child = ChildProcess::spawn(runtime_.executor(), command);
        // ASSERT macros return without a value and so cannot be used in a function that returns a
        // ChildProcess; ADD_FAILURE records the failure instead.
        if (!child) ADD_FAILURE() << command.program << ": " << child.error().message();
        return std::move(*child);
    }

    // As a member it outlives the children, which are locals of the test bodies.
    Runtime runtime_;
};

TEST_F(Process, CatEchoesLinesBackAndEndsWhenStdinCloses) {
    auto child = start(Command{.program = "/bin/cat"});
    auto input = child.take_stdin();
    auto output = child.take_stdout();
    ASSERT_TRUE(input && output);
    EXPECT_FALSE(child.take_stdin());  // handed out once

    auto lines =
        run([](PipeWriter& input, LineReader& output) -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> lines;
            for (std::string_view sent : {"uci\n", "isready\n"}) {
                EXPECT_TRUE(co_await input.write_all(sent));
                auto echoed = co_await with_timeout(output.read_line(), kGuard);
                // Three layers are unwrapped: the time limit, the read result and the optional
                // line. If one is empty, "<missing>" is stored and the comparison after the
                // coroutine reports it.
                lines.push_back(echoed && *echoed && **echoed ? ***echoed : "<missing>");
            }
            // Has to precede the next read, which has no time limit: while its input stays open,
            // cat keeps running and the read would not finish.
            input.close();
            auto end = co_await output.read_line();  // cat ends its output when its input ends
            EXPECT_TRUE(end && !end->has_value());
            co_return lines;
        }(*input, *output));
    EXPECT_EQ(lines, (std::vector<std::string>{"uci", "isready"}));
    auto status = run(child.wait());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

TEST_F(Process, LinesSplitAcrossWritesAndCrlfAreReassembled) {
    // Pieces arrive in separate writes; the reader sees whole lines without terminators.
    auto child = start(shell(
        "printf 'id na'; sleep 0.01; printf 'me X\\r'; sleep 0.01; printf '\\nuciok\\r\\n\\n'; "
        "printf 'last'"));
    // The buffer of 4 bytes is shorter than most of the lines, so they span several reads as well
    // as several writes. The script also sends "\r" and "\n" of the first line apart, and leaves
    // "last" without a terminator; it must still be delivered at the end of the stream.
    auto output = child.take_stdout(LineReader::Options{.buffer_size = 4});
    auto lines = run(read_all(*output));
    EXPECT_EQ(lines, (std::vector<std::string>{"id name X", "uciok", "", "last"}));
}

TEST_F(Process, StderrIsReadSeparatelyFromStdout) {
    auto child = start(shell("echo out; echo err >&2; echo out2; echo err2 >&2"));
    auto output = child.take_stdout();
    auto errors = child.take_stderr();
    // stdout is read to its end first; the few bytes on stderr fit in its pipe meanwhile, so the
    // child does not block on them.
    auto out_lines = run(read_all(*output));
    auto err_lines = run(read_all(*errors));
    EXPECT_EQ(out_lines, (std::vector<std::string>{"out", "out2"}));
    EXPECT_EQ(err_lines, (std::vector<std::string>{"err", "err2"}));
}

TEST_F(Process, WriteToExitedChildFailsWithBrokenPipe) {
    auto child = start(shell("exit 3"));
    auto input = child.take_stdin();
    // Waiting first makes sure that the child has gone and its end of the pipe is closed. An
    // earlier write could still land in the pipe buffer and succeed.
    auto status = run(child.wait());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3);
    auto written = run(input->write_all("quit\n"));  // no SIGPIPE: the process lives on
    EXPECT_EQ(written.error(), std::errc::broken_pipe);
    input->close();
    // After close() the failure comes from the writer's own descriptor, so the code differs from
    // the broken pipe above.
    EXPECT_EQ(run(input->write_all("quit\n")).error(), std::errc::bad_file_descriptor);
}

TEST_F(Process, KillEndsTheChildWithTheSignal) {
    auto child = start(Command{.program = "sleep", .args = {"30"}});  // found through PATH
    // The outer result is a success and the inner optional is empty, which means that the child is
    // still running.
    EXPECT_FALSE(child.try_wait()->has_value());
    // kill() returns an error code, so false means that the signal was sent.
    EXPECT_FALSE(child.kill(SIGTERM));
    auto status = run(child.wait());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_FALSE(status->success());
    EXPECT_FALSE(child.kill());  // reaped: no signal goes to a recycled pid
}

TEST_F(Process, WorkingDirectoryAndArguments) {
    // With sh -c, the first argument after the script becomes $0 and the next one $1. "two words"
    // comes back as one line only if the arguments reach the child separately, without being split
    // at blanks.
    auto child = start(Command{.program = "/bin/sh",
                               .args = {"-c", "pwd; echo \"$1\"", "sh", "two words"},
                               .working_directory = "/tmp"});
    auto output = child.take_stdout();
    EXPECT_EQ(run(read_all(*output)), (std::vector<std::string>{"/tmp", "two words"}));
}

TEST_F(Process, SpawnFailuresAreErrorCodes) {
    // The process id in the name keeps test runs in parallel from sharing a file.
    const auto not_executable = std::filesystem::temp_directory_path() /
                                ("runtime-test-" + std::to_string(::getpid()) + ".txt");
    { std::ofstream(not_executable) << "uciok\n"; }
    // The file exists and can be read but has no execute permission, so the spawn must fail with
    // permission_denied and not with a missing file.
    std::filesystem::permissions(
        not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct Case {
        Command command;
        std::errc expected;
    };
    const Case cases[] = {
        {Command{.program = "/nonexistent/engine"}, std::errc::no_such_file_or_directory},
        {Command{.program = not_executable.string()}, std::errc::permission_denied},
        {Command{.program = "/bin/cat", .working_directory = "/nonexistent"},
         std::errc::no_such_file_or_directory},
    };
    // A missing working directory is reported with the same code as a missing program, although
    // /bin/cat itself exists.
    for (const auto& c : cases) {
        auto child = ChildProcess::spawn(runtime_.executor(), c.command);
        ASSERT_FALSE(child) << c.command.program;
        EXPECT_EQ(child.error(), c.expected) << c.command.program;
    }
    std::filesystem::remove(not_executable);
}

TEST_F(Process, OverlongLineIsAnErrorAndTheReaderGoesOn) {
    auto child = start(shell("head -c 100 /dev/zero | tr '\\0' x; echo; echo next"));
    // The line has 100 characters against a limit of 40, and the 16-byte buffer cannot hold it at
    // once, so the limit has to apply across reads. "next" is well below it.
    auto output = child.take_stdout(LineReader::Options{.buffer_size = 16, .max_line_length = 40});
    auto lines = run(read_all(*output));
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "<error: line too long>");
    // read_all stops at the error; reading on skips the rest of the long line.
    auto rest = run(read_all(*output));
    EXPECT_EQ(rest, (std::vector<std::string>{"next"}));
}

TEST_F(Process, ReleasedChildIsReapedNotKilled) {
    pid_t pid;
    {
        auto child = start(shell("sleep 0.05"));
        // Copied out because the ChildProcess is destroyed at the end of this block.
        pid = child.id();
    }  // released while running
    // The background reaper collects it: the pid stops existing, no zombie remains.
    EXPECT_TRUE(testing::eventually([&] { return ::kill(pid, 0) != 0; }));
}

// True while `pid` names a process that has not ended (a zombie has ended).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the program name, which stands in parentheses and may itself
    // contain ") ", hence the search from the end. In "123 (sleep) S 1" the match is at index 10
    // and the state at 12. If the process is gone, the file cannot be read, the text is empty and
    // the result is false.
    const auto state = text.rfind(") ");
    return state != std::string::npos && text.compare(state + 2, 1, "Z") != 0;
}

TEST_F(Process, AChildLeadingItsOwnGroupTakesWhatItStartedWithIt) {
    // A wrapper shell that starts a program and prints its pid: the shell ends (killed, or on
    // its own), the program must not stay behind.
    struct Case {
        std::string name;
        std::string script;
        bool kill;
    };
    // In the first script, wait keeps the shell alive until it is killed; in the second, the shell
    // exits right after printing the pid while its sleep goes on.
    const Case cases[] = {
        {"killed", "sleep 300 & echo $!; wait", true},
        {"ends on its own", "sleep 300 & echo $!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = shell(c.script);
        command.own_process_group = true;
        auto child = start(command);
        auto output = child.take_stdout();
        // Only one line is read: the sleep inherits stdout and holds it open, so reading to the
        // end would wait for the sleep too.
        auto line = run(output->read_line());
        ASSERT_TRUE(line && *line);
        const pid_t program = std::stoi(**line);
        // The shell leads its group, so the group id equals the shell's pid, and the program it
        // started has inherited that group.
        EXPECT_EQ(::getpgid(program), child.id());
        if (c.kill) {
            EXPECT_FALSE(child.kill(SIGKILL));
        }
        ASSERT_TRUE(run(child.wait()));
        // The program is the shell's child, not this process's, so it may remain a zombie until
        // something else reaps it. running() counts a zombie as ended, which a plain kill(pid, 0)
        // would not.
        EXPECT_TRUE(testing::eventually([&] { return !running(program); }));
    }
}

// Reads lines until one equals `wanted`; false at the end of output or on an error.
asio::awaitable<bool> read_until(LineReader& reader, std::string_view wanted) {
    // Other lines are skipped, so an engine may print its name and options before the awaited
    // word.
    for (;;) {
        auto line = co_await reader.read_line();
        if (!line || !*line) co_return false;
        if (**line == wanted) co_return true;
    }
}

TEST_F(Process, EngineHandshakeWithTimeLimit) {
    if (!std::filesystem::exists("/usr/games/stockfish")) GTEST_SKIP() << "no stockfish";
    auto engine =
        start(Command{.program = "/usr/games/stockfish", .working_directory = "/usr/games"});
    auto input = engine.take_stdin();
    auto output = engine.take_stdout();
    // Each command waits for the answer to the one before it, and a failed write or an early end
    // of output gives false.
    auto handshake = [](PipeWriter& input, LineReader& output) -> asio::awaitable<bool> {
        if (!co_await input.write_all("uci\n")) co_return false;
        if (!co_await read_until(output, "uciok")) co_return false;
        if (!co_await input.write_all("isready\n")) co_return false;
        co_return co_await read_until(output, "readyok");
    };
    // One time limit covers the whole exchange. The outer result tells whether it ran out, the
    // inner bool whether both answers came.
    auto done = run(with_timeout(handshake(*input, *output), kGuard));
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
    // The wait below has no time limit, so the engine must first be told to quit.
    EXPECT_TRUE(run(input->write_all("quit\n")));
    auto status = run(engine.wait());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

TEST_F(Process, SilentEngineHandshakeTimesOutAndTheReaderStaysUsable) {
    // The script prints nothing until it has read a line, so the first wait is bound to run out,
    // and the same child can then be made to answer.
    auto silent = start(shell("read reply; echo \"$reply\""));
    auto input = silent.take_stdin();
    auto output = silent.take_stdout();
    auto waited = run(with_timeout(read_until(*output, "uciok"), 20ms));
    EXPECT_EQ(waited.error(), errc::timed_out);
    // The cancelled read lost nothing: the next line still arrives whole.
    EXPECT_TRUE(run(input->write_all("late line\n")));
    auto line = run(output->read_line());
    ASSERT_TRUE(line && *line);
    EXPECT_EQ(**line, "late line");
    silent.kill();
}

}  // namespace
}  // namespace runtime
