#pragma once
// A core without any window for tests: a runtime, the shared state, and an event sink that
// keeps what it is sent.

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "app/app.h"
#include "runtime/runtime.h"

namespace tarvenel::testing {

/// How long a test waits for an answer or a condition before it reports a hang. Only a hung
/// test reaches it: a command's work (a quarter of a million games marked, an engine's start)
/// grows with the machine's load, so this is no measure of speed.
inline constexpr auto kAnswerGuard = std::chrono::minutes(10);

class RecordingSink : public EventSink {
public:
    std::optional<std::string> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload));
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

struct TestCore {
    TestCore() = default;
    explicit TestCore(Folders with_folders) : folders(std::move(with_folders)) {}

    runtime::Runtime runtime{runtime::RuntimeOptions{.worker_threads = 2}};
    AppState state;
    EventRegistry event_types;
    RecordingSink sink;
    Folders folders{};
    App app{folders,
            sink,
            event_types,
            state.parts(),
            [this](asio::awaitable<void> task) { runtime.spawn(std::move(task)); },
            nullptr,
            &runtime};

    /// Dispatches and waits for the answer; none when the name is not handled.
    std::optional<commands::Answer> call(const commands::Dispatcher& dispatcher,
                                         std::string_view name, commands::Payload payload) {
        auto promise = std::make_shared<std::promise<commands::Answer>>();
        auto answer = promise->get_future();
        bool handled = dispatcher.dispatch(
            app, name, std::move(payload),
            [promise](commands::Answer a) { promise->set_value(std::move(a)); });
        if (!handled) return std::nullopt;
        if (answer.wait_for(kAnswerGuard) != std::future_status::ready)
            return commands::Answer{false, "\"no answer: the test hung\""};
        return answer.get();
    }
    std::optional<commands::Answer> call(const commands::Dispatcher& dispatcher,
                                         std::string_view name, std::string_view args_json) {
        return call(dispatcher, name,
                    commands::Payload{wire::parse_call_text(args_json), std::nullopt});
    }
};

}  // namespace tarvenel::testing
