// The exit reaper over a table of real child processes that record what they are sent.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/reaper.h"
#include "runtime/async_mutex.h"
#include "runtime/process.h"
#include "runtime/runtime.h"
#include "runtime/timer.h"

namespace tarvenel::core {
namespace {

namespace fs = std::filesystem;

// Stands in for an engine in the reaper's table. The log holds only input that was really written,
// so the tests can tell a quit that arrived from one that failed or was never tried.
struct RecordingEngine {
    runtime::AsyncMutex mutex;
    std::optional<runtime::ChildProcess> child;
    std::optional<runtime::PipeWriter> input;
    std::vector<std::string> log;
    bool running = true;

    auto lock_for(std::chrono::milliseconds limit) { return mutex.lock_for(limit); }
    // Takes the guard only to make the caller prove that it holds the engine's lock. On a failed
    // write neither the log nor the running flag changes.
    asio::awaitable<bool> quit(runtime::AsyncMutex::Guard&) {
        auto written = co_await input->write_all("quit\n");
        if (!written) co_return false;
        log.push_back("quit\n");
        running = false;
        co_return true;
    }
    // Closes the input, then kills the child if it has not ended by the deadline.
    asio::awaitable<bool> end_by(std::chrono::steady_clock::time_point deadline) {
        input->close();
        // An empty status means the child still runs, so this polls every 5 ms until the child
        // ends or the deadline passes.
        while (!child->try_wait().value()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // The wait after the kill collects the exit status, which a test reads later
                // through try_wait. The result is true only when a kill was needed.
                child->kill();
                (void)co_await child->wait();
                co_return true;
            }
            co_await runtime::sleep_for(std::chrono::milliseconds(5));
        }
        co_return false;
    }
};

// Offers keys, find and remove, each under its own short lock, so no lock on the table is held
// between calls.
struct EngineTable {
    using Key = std::pair<std::string, std::string>;
    std::mutex mutex;
    std::map<Key, std::shared_ptr<RecordingEngine>> engines;

    // Returns a copy of the keys, so a caller can remove entries while walking the list.
    std::vector<Key> keys() {
        std::lock_guard lock(mutex);
        std::vector<Key> out;
        for (const auto& [key, engine] : engines) out.push_back(key);
        return out;
    }
    // Gives null for a key that is no longer there. The shared pointer keeps a found engine alive
    // even if it is removed right afterwards.
    std::shared_ptr<RecordingEngine> find(const Key& key) {
        std::lock_guard lock(mutex);
        auto it = engines.find(key);
        return it == engines.end() ? nullptr : it->second;
    }
    void remove(const Key& key) {
        std::lock_guard lock(mutex);
        engines.erase(key);
    }
};

class Reaper : public ::testing::Test {
protected:
    // Declared before the table and so destroyed after it: the children were spawned on this
    // runtime's executor.
    runtime::Runtime runtime{runtime::RuntimeOptions{.worker_threads = 2}};
    EngineTable table;
    fs::path folder = fs::temp_directory_path() / fmt::format("tarvenel-reaper-{}", getpid());

    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    fs::path received(const std::string& tab) const { return folder / (tab + ".txt"); }

    // Runs the script with the test folder as working directory, so its relative file names land
    // where received() looks. The returned pointer lets a test inspect the engine after the reaper
    // has taken it out of the table.
    std::shared_ptr<RecordingEngine> start(const std::string& tab, const char* script) {
        runtime::Command command{"/bin/sh", {"-c", script}, folder};
        command.stdout_mode = runtime::Stdio::null;
        command.stderr_mode = runtime::Stdio::null;
        auto child = runtime::ChildProcess::spawn(runtime.executor(), command);
        EXPECT_TRUE(child);
        auto engine = std::make_shared<RecordingEngine>();
        engine->input = child->take_stdin();
        engine->child = std::move(*child);
        table.engines[{tab, "/engines/cat"}] = engine;
        return engine;
    }

    // Polls for the marker file for about five seconds (500 rounds of 10 ms), then returns a text
    // that no expected input equals.
    std::string wait_for_file(const std::string& tab) {
        // The child writes its file when its input closes; give it a moment.
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(received(tab));
            std::stringstream text;
            text << in.rdbuf();
            if (fs::exists(folder / (tab + ".done"))) return text.str();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "<child did not finish>";
    }
};

TEST_F(Reaper, EachEngineGetsOneQuitAndLeavesTheTable) {
    // The marker is touched only after cat has seen the end of its input, so it also proves that
    // the pipe was closed.
    auto first = start("tab1", "cat > tab1.txt; touch tab1.done");
    auto second = start("tab2", "cat > tab2.txt; touch tab2.done");
    reap_on_exit(table, runtime);
    EXPECT_TRUE(table.engines.empty());
    for (const auto& engine : {first, second}) {
        EXPECT_EQ(engine->log, std::vector<std::string>{"quit\n"});
        EXPECT_FALSE(engine->running);
    }
    // Ending the engines closed their input.
    EXPECT_EQ(wait_for_file("tab1"), "quit\n");
    EXPECT_EQ(wait_for_file("tab2"), "quit\n");
}

TEST_F(Reaper, AClosedInputFailsSilentlyAndTheEngineIsStillEnded) {
    // The shell closes its own input before it touches the marker. Waiting for the marker
    // therefore ensures that the pipe has no reader when quit is written.
    auto engine = start("tab1", "exec 0<&-; touch tab1.done; sleep 30");
    wait_for_file("tab1");
    reap_on_exit(table, runtime, std::chrono::milliseconds(200));
    EXPECT_TRUE(table.engines.empty());
    EXPECT_TRUE(engine->log.empty());
    EXPECT_TRUE(engine->running);
    // It heard nothing and would have slept on: killed after the grace period.
    auto status = engine->child->try_wait();
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->signal, SIGKILL);
}

TEST_F(Reaper, ABusyEngineDoesNotHangTheExit) {
    auto busy = start("busy", "cat > busy.txt; touch busy.done");
    auto idle = start("idle", "cat > idle.txt; touch idle.done");
    // The guard lives to the end of the test, so the reaper can never get this engine's lock.
    auto held = busy->mutex.try_lock();
    ASSERT_TRUE(held);
    auto began = std::chrono::steady_clock::now();
    reap_on_exit(table, runtime, std::chrono::milliseconds(200));
    // Without the lock limit the held lock would keep the exit waiting for ever; only a hang
    // comes near this bound, however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    EXPECT_TRUE(table.engines.empty());
    EXPECT_TRUE(busy->log.empty());
    // One stuck engine must not cost the others their quit.
    EXPECT_EQ(idle->log, std::vector<std::string>{"quit\n"});
}

TEST_F(Reaper, AnEmptyTableSendsNothing) {
    reap_on_exit(table, runtime);
    EXPECT_TRUE(table.engines.empty());
}

}  // namespace
}  // namespace tarvenel::core
