// The exit reaper over a table of real child processes that record what they are sent.
#include <gtest/gtest.h>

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

namespace tarvenel::main {
namespace {

namespace fs = std::filesystem;

struct RecordingEngine {
    runtime::AsyncMutex mutex;
    std::optional<runtime::ChildProcess> child;
    std::optional<runtime::PipeWriter> input;
    std::vector<std::string> log;
    bool running = true;

    auto lock_for(std::chrono::milliseconds limit) { return mutex.lock_for(limit); }
    asio::awaitable<bool> quit(runtime::AsyncMutex::Guard&) {
        auto written = co_await input->write_all("quit\n");
        if (!written) co_return false;
        log.push_back("quit\n");
        running = false;
        co_return true;
    }
};

struct EngineTable {
    using Key = std::pair<std::string, std::string>;
    std::mutex mutex;
    std::map<Key, std::shared_ptr<RecordingEngine>> engines;

    std::vector<Key> keys() {
        std::lock_guard lock(mutex);
        std::vector<Key> out;
        for (const auto& [key, engine] : engines) out.push_back(key);
        return out;
    }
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
    runtime::Runtime runtime{runtime::RuntimeOptions{.worker_threads = 2}};
    EngineTable table;
    fs::path folder = fs::temp_directory_path() / fmt::format("tarvenel-reaper-{}", getpid());

    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    fs::path received(const std::string& tab) const { return folder / (tab + ".txt"); }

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
    auto first = start("tab1", "cat > tab1.txt; touch tab1.done");
    auto second = start("tab2", "cat > tab2.txt; touch tab2.done");
    reap_on_exit(table, runtime);
    EXPECT_TRUE(table.engines.empty());
    for (const auto& engine : {first, second}) {
        EXPECT_EQ(engine->log, std::vector<std::string>{"quit\n"});
        EXPECT_FALSE(engine->running);
    }
    // Dropping the last handles closes the engines' input.
    first.reset();
    second.reset();
    EXPECT_EQ(wait_for_file("tab1"), "quit\n");
    EXPECT_EQ(wait_for_file("tab2"), "quit\n");
}

TEST_F(Reaper, AClosedInputFailsSilentlyAndTheKeyIsStillRemoved) {
    auto engine = start("tab1", "exec 0<&-; touch tab1.done; sleep 5");
    wait_for_file("tab1");
    reap_on_exit(table, runtime);
    EXPECT_TRUE(table.engines.empty());
    EXPECT_TRUE(engine->log.empty());
    EXPECT_TRUE(engine->running);
    engine->child->kill();
}

TEST_F(Reaper, ABusyEngineDoesNotHangTheExit) {
    auto busy = start("busy", "cat > busy.txt; touch busy.done");
    auto idle = start("idle", "cat > idle.txt; touch idle.done");
    auto held = busy->mutex.try_lock();
    ASSERT_TRUE(held);
    auto began = std::chrono::steady_clock::now();
    reap_on_exit(table, runtime, std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_TRUE(table.engines.empty());
    EXPECT_TRUE(busy->log.empty());
    EXPECT_EQ(idle->log, std::vector<std::string>{"quit\n"});
}

TEST_F(Reaper, AnEmptyTableSendsNothing) {
    reap_on_exit(table, runtime);
    EXPECT_TRUE(table.engines.empty());
}

}  // namespace
}  // namespace tarvenel::main
