#pragma once
// Start-up and shutdown of the core, shared by the application and the command harness.

#include <memory>

#include "commands/dispatcher.h"
#include "wire/types.h"
#include "app/app.h"
#include "commands/state.h"
#include "app/events.h"
#include "app/log.h"
#include "runtime/runtime.h"

namespace tarvenel::core {

class Core {
public:
    struct Options {
        log::Config::Console console = log::Config::Console::Stdout;
    };

    /// Registers the commands and typed events, starts the log, builds the shared state and
    /// the runtime. A failure here ends the process.
    Core(EventSink& events, Options options);
    /// The set-up of the per-user folders and files, once before the first command.
    Result<void> setup();
    /// The exit request: reaps the engines still running, on the calling thread.
    void exit_requested();
    /// Stops the runtime and flushes the log.
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    App& app() { return app_; }
    AppState& state() { return state_; }
    const commands::Dispatcher& dispatcher() const { return dispatcher_; }
    runtime::Runtime& runtime() { return runtime_; }
    const EventRegistry& event_types() const { return event_types_; }

private:
    wire::TypeCollection types_;
    EventRegistry event_types_;
    commands::Dispatcher dispatcher_;
    AppState state_;
    runtime::Runtime runtime_;
    App app_;
};

}  // namespace tarvenel::core
