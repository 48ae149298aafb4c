#include "core/core.h"

#include "commands/table.h"
#include "app/fatal.h"
#include "core/reaper.h"
#include "core/setup.h"

namespace tarvenel::core {
namespace {

log::Config log_config(const Folders& folders, Core::Options options) {
    log::Config config;
    config.console = options.console;
    if (folders.log) config.file = *folders.log / "tarvenel.log";
    return config;
}

runtime::RuntimeOptions runtime_options() {
    runtime::RuntimeOptions options;
    options.on_task_failure = [](const runtime::TaskFailure& failure) {
        log::warn("tarvenel", "task {} failed: {}", failure.task_id, failure.message);
    };
    return options;
}

}  // namespace

Core::Core(EventSink& events, Options options)
    : dispatcher_(commands::command_table()),
      runtime_(runtime_options()),
      app_(
          Folders::from_environment(), events, event_types_, state_.parts(),
          [this](asio::awaitable<void> task) { runtime_.spawn(std::move(task)); }, nullptr,
          &runtime_) {
    commands::register_events(event_types_, types_);
    if (auto started = log::init(log_config(app_.folders(), options)); !started)
        fatal(fmt::format("error while building the application: {}", started.error().display()));
}

Result<void> Core::setup() { return prepare_user_folders(app_.folders()); }

void Core::exit_requested() {
    state_.engines.close();
    reap_on_exit(state_.engines, runtime_);
}

Core::~Core() {
    try {
        // Threads outside the runtime hand over their last results while it can still take
        // them.
        state_.auth.end_all();
        state_.transfers.stop_all();
        // Engines the exit hook did not see (the harness has none) go here.
        exit_requested();
        // What holds pipes or processes goes while the runtime that serves them still runs.
        state_.engines.clear();
    } catch (...) {
        // At exit: what could not be ended ends with the process.
    }
    try {
        runtime_.stop();
        log::shutdown();
    } catch (...) {
        // The runtime's own destructor stops it; the log's last lines may be lost.
    }
}

}  // namespace tarvenel::core
