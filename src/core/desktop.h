#pragma once
// The windowed application: the core behind the shell's window "main".

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "app/app.h"
#include "shell/plugins/plugins.h"
#include "shell/shell.h"

namespace tarvenel::core {

/// The shell's windows as the core sees them: where events go and what close_splashscreen
/// shows. Empty, and failing, before a shell is attached and after it is detached.
class ShellWindows : public EventSink, public WindowHost {
public:
    void attach(shell::Shell* shell) {
        std::lock_guard lock(mutex_);
        shell_ = shell;
    }
    std::optional<std::string> emit(std::string_view event, std::string payload) override;
    std::optional<std::string> show(std::string_view label) override;
    void open_url(std::string url, std::function<void(std::optional<std::string>)> done) override;

private:
    std::mutex mutex_;
    shell::Shell* shell_ = nullptr;
};

/// Hands the bridge's calls of core commands to the dispatcher; the answer goes back as the
/// call's one reply.
shell::CommandHandler command_handler(const commands::Dispatcher& dispatcher, App& app);

/// Runs the application. Returns the process's exit status once the window has closed; a
/// failure at start-up ends the process. `on_ready`, when given, runs on the window's thread
/// once the window exists (a test drives the real window through it).
int run_desktop(int argc, char** argv, const std::function<void(shell::Shell&)>& on_ready = {});

}  // namespace tarvenel::core
