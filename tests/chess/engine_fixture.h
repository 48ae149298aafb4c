#pragma once
// Engines for the tests: Debian's stockfish, and small scripted engines of our own for the
// behaviours a real engine will not show on demand. Both run as real child processes.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../core/test_core.h"
#include "chess/process.h"
#include "commands/dispatcher.h"
#include "commands/table.h"
#include "core/core.h"

namespace tarvenel::testing {

inline constexpr const char* kStockfish = "/usr/games/stockfish";
inline constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
/// Engine starts without the window's time limit on the handshake: a real engine on a loaded
/// machine (or under a sanitizer) may need longer, and ctest's limit is what ends a hang.
/// Tests of the limit itself set their own.
inline constexpr chess::StartLimits kPatientStart{.handshake =
                                                      std::chrono::steady_clock::duration::max()};

/// A temporary folder for scripted engines, removed at the end.
class EngineFolder {
public:
    EngineFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("tarvenel-engines-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter()++))) {
        std::filesystem::create_directories(path_);
    }
    EngineFolder(const EngineFolder&) = delete;
    EngineFolder& operator=(const EngineFolder&) = delete;
    EngineFolder(EngineFolder&&) = delete;
    EngineFolder& operator=(EngineFolder&&) = delete;
    ~EngineFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

    /// A shell engine: `handlers` defines the functions on_go, on_stop and on_isready (and
    /// may redefine on_uci); the loop below calls them for each command read.
    std::string scripted(const std::string& name, const std::string& handlers) const {
        const std::string script = R"(#!/bin/sh
on_uci() { printf 'id name Scripted\nid author Tests\nuciok\n'; }
on_isready() { echo readyok; }
on_go() { :; }
on_stop() { :; }
)" + handlers + R"(
while IFS= read -r line; do
  case "$line" in
    uci) on_uci ;;
    isready) on_isready ;;
    go*) on_go "$line" ;;
    stop) on_stop ;;
    quit) exit 0 ;;
  esac
done
)";
        return write(name, script, 0755);
    }

    std::string write(const std::string& name, const std::string& text, mode_t mode) const {
        const auto file = path_ / name;
        {
            std::ofstream out(file, std::ios::binary);
            out << text;
        }
        ::chmod(file.c_str(), mode);
        return file.string();
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

/// Waits until `done` holds; false only once kAnswerGuard has passed (a hang, reported).
template <class Predicate>
bool eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// True while `pid` names a process that has not ended (a zombie has ended).
inline bool process_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto state = text.rfind(") ");
    return state != std::string::npos && text.compare(state + 2, 1, "Z") != 0;
}

/// The windowless core with the command table and the typed events registered.
struct EngineCore : TestCore {
    wire::TypeCollection types;
    commands::Dispatcher dispatcher{commands::command_table()};

    EngineCore() {
        commands::register_events(event_types, types);
        state.engines.set_start_limits(kPatientStart);
    }
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;
    EngineCore(EngineCore&&) = delete;
    EngineCore& operator=(EngineCore&&) = delete;
    ~EngineCore() {
        // No engine may outlive the test: quit them all and let their loops end.
        call("kill_engines", R"({"tab":""})");
    }

    std::optional<commands::Answer> call(std::string_view name, std::string_view args) {
        return TestCore::call(dispatcher, name, args);
    }

    /// Starts a call and returns its future answer.
    std::future<commands::Answer> start(std::string_view name, std::string_view args) {
        auto promise = std::make_shared<std::promise<commands::Answer>>();
        auto answer = promise->get_future();
        dispatcher.dispatch(app, name, commands::Payload{wire::Json::parse(args), std::nullopt},
                            [promise](commands::Answer a) { promise->set_value(std::move(a)); });
        return answer;
    }

    /// Payloads of `event`, parsed, in the order sent.
    std::vector<wire::Json> events_named(std::string_view event) const {
        std::vector<wire::Json> out;
        for (const auto& [name, payload] : sink.events())
            if (name == event) out.push_back(wire::Json::parse(payload));
        return out;
    }

    template <class Predicate>
    bool wait_until(Predicate done) const {
        return eventually(std::move(done));
    }
};

inline commands::Answer wait(std::future<commands::Answer>& answer) {
    if (answer.wait_for(kAnswerGuard) != std::future_status::ready)
        return {false, "\"no answer: the test hung\""};
    return answer.get();
}

}  // namespace tarvenel::testing
