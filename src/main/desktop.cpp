/*
 * Runs the desktop application: it builds the core and a webview shell, joins them, and stays in
 * the shell's event loop until that returns. Calls from the page go through command_handler to the
 * dispatcher, whose answer goes back through the shell's reply. Events travel the other way
 * through ShellWindows, which reaches the shell only while one is attached. The core is created
 * first and outlives the shell, so teardown has to cut the links between them before the shell is
 * destroyed.
 */
#include "main/desktop.h"

#include <cstdlib>
#include <mutex>

#include "commands/dispatcher.h"
#include "main/context.h"
#include "main/core.h"
#include "main/fatal.h"
#include "main/log.h"
#include "shell/shell.h"

namespace tarvenel::main {
namespace {

constexpr std::string_view kTarget = "tarvenel";

// An empty variable counts as unset. With XDG_CACHE_HOME empty and HOME=/home/u, the result is
// /home/u/.cache/ plus kAppIdentifier. With neither set, the path is empty, which run_desktop
// treats as fatal.
std::filesystem::path cache_folder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::filesystem::path(cache) / kAppIdentifier;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".cache" / kAppIdentifier;
    return {};
}

// The shell's plugins, in their fixed order. Registered by main before the application is
// built: process exit and restart, logging, opening URLs and programs, HTTP fetch, file
// access, file dialogs, operating-system facts. Added by the set-up hook once the window
// exists: the command line, then updates. Each joins its list when it is built.
std::vector<std::unique_ptr<shell::Plugin>> startup_plugins() { return {}; }
std::vector<std::unique_ptr<shell::Plugin>> setup_plugins() { return {}; }

// Adds in list order and stops at the first failure; plugins already added stay in the shell, and
// the rest are destroyed with the list.
shell::Checked<void> add_all(shell::Shell& shell, std::vector<std::unique_ptr<shell::Plugin>> plugins) {
    for (auto& plugin : plugins)
        if (auto added = shell.add_plugin(std::move(plugin)); !added) return added;
    return {};
}

}  // namespace

// Returns nullopt on success and a message on failure. The lock covers the shell call as well as
// the null test, so both see the same pointer.
std::optional<std::string> ShellWindows::emit(std::string_view event, std::string payload) {
    std::lock_guard lock(mutex_);
    if (!shell_) return "the window is closed";
    shell_->emit(event, std::move(payload));
    return std::nullopt;
}

std::optional<std::string> ShellWindows::show(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (!shell_) return fmt::format("no window labeled '{}' found", label);
    auto shown = shell_->show_window(label);
    if (!shown) return shown.error();
    return std::nullopt;
}

// The handler keeps references, so dispatcher and app must outlive the shell that holds it. The
// callback has its own copy of reply, so an answer can arrive after the handler has returned.
shell::CommandHandler command_handler(const commands::Dispatcher& dispatcher, App& app) {
    return [&dispatcher, &app](const shell::CallOrigin&, std::string_view name, shell::Json args,
                               shell::Reply reply) {
        commands::Payload payload{std::move(args), std::nullopt};
        return dispatcher.dispatch(app, name, std::move(payload), [reply](commands::Answer answer) {
            if (answer.ok) reply.ok(std::move(answer.json));
            else reply.error(std::move(answer.json));
        });
    };
}

int run_desktop(int argc, char** argv) {
    // Declared before core, which holds on to it, so it is destroyed after core.
    ShellWindows windows;
    Core core(windows, {});
    core.app().set_windows(&windows);
    AppContext context = build_context_on_helper_thread();

    auto data = core.app().folders().data;
    auto cache = cache_folder();
    // fatal must not return: data is dereferenced below.
    if (!data || cache.empty()) fatal("error while building the application: no home folder");
    shell::ShellOptions options;
    options.config = std::move(context.config);
    options.capabilities = std::move(context.capabilities);
    options.assets = context.assets;
    options.window_icon = context.window_icon;
    options.data_dir = *data / "webview";
    options.cache_dir = cache / "webview";
    options.arguments.assign(argv, argv + argc);
    options.log = [](shell::LogLevel level, std::string_view text) {
        if (level == shell::LogLevel::Warn) log::warn("tarvenel::shell", "{}", text);
        else log::info("tarvenel::shell", "{}", text);
    };

    int status = 0;
    {
        shell::Shell shell(std::move(options));
        if (auto added = add_all(shell, startup_plugins()); !added)
            fatal("error while building the application: " + added.error());
        shell.states().manage(core.app().state());
        shell.set_command_handler(command_handler(core.dispatcher(), core.app()));
        windows.attach(&shell);

        // A core failure ends the program here, while a plugin failure is returned to the shell.
        auto setup = [&core](shell::Shell& shell) -> shell::Checked<void> {
            if (auto prepared = core.setup(); !prepared) fatal(prepared.error().display());
            return add_all(shell, setup_plugins());
        };
        auto on_event = [&core](shell::Shell&, shell::RunEvent event) {
            if (event == shell::RunEvent::ExitRequested) core.exit_requested();
        };
        auto ran = shell.run(setup, on_event);
        if (!ran) fatal(ran.error());
        log::info(kTarget, "Window closed; exiting");
        // Detached first, so a task still running gets "the window is closed" from emit instead of
        // reaching the shell.
        windows.attach(nullptr);
        // No task may answer into a shell that is going away.
        core.runtime().stop();
    }
    return status;
}

}  // namespace tarvenel::main
