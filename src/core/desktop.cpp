/*
 * Runs the core inside a desktop window. run_desktop() builds the Core, then the shell with its
 * plugins, and joins them in both directions: command_handler() carries calls from the interface
 * to the Dispatcher, and ShellWindows carries events and window requests from the core to the
 * shell. ShellWindows works only while a shell is attached, and reports an error otherwise. The
 * order of construction and shutdown matters, because tasks of the core can outlast the window's
 * event loop and must not reach a destroyed shell.
 */
#include "core/desktop.h"

#include <mutex>

#include "commands/dispatcher.h"
#include "core/context.h"
#include "core/core.h"
#include "app/fatal.h"
#include "app/known_folders.h"
#include "app/log.h"
#include "shell/plugins/plugins.h"
#include "shell/shell.h"

namespace tarvenel::core {
namespace {

constexpr std::string_view kTarget = "tarvenel";

// The shell's plugins, in their fixed order. The shell's own (window, menu, path, app)
// first; then, registered by main before the application is built: process exit and
// restart, logging, opening URLs and programs, HTTP fetch, file access, file dialogs,
// operating-system facts, the keyring. Added by the set-up hook once the window exists: the command
// line, then updates.
std::vector<std::unique_ptr<shell::Plugin>> startup_plugins(shell::Shell& shell, App& app) {
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    // Worked out once and given to both the path and the file plugin, so the two agree on the
    // folders.
    auto known = known_folders(app.folders());
    plugins.push_back(shell::make_window_plugin());
    plugins.push_back(shell::make_menu_plugin());
    plugins.push_back(shell::make_path_plugin(known));
    plugins.push_back(
        shell::make_app_plugin(shell.config().product_name, shell.config().version_text));
    plugins.push_back(shell::make_process_plugin(
        [&shell](int) { shell.request_exit(); },
        [&shell] {
            // A new instance with the same arguments, then this one ends.
            auto arguments = shell.arguments();
            // The first argument is the program's own path, which launch_detached already receives
            // separately. With "app game.pgn" only "game.pgn" is passed on; the check for an empty
            // list protects erase.
            if (!arguments.empty()) arguments.erase(arguments.begin());
            if (auto failed = shell::launch_detached(executable_path().string(), arguments))
                log::warn(kTarget, "restart failed: {}", *failed);
            shell.request_exit();
        }));
    plugins.push_back(shell::make_log_plugin(write_interface_log));
    plugins.push_back(shell::make_opener_plugin(plugin_opener(app)));
    plugins.push_back(shell::make_http_plugin());
    plugins.push_back(shell::make_fs_plugin(known));
    plugins.push_back(shell::make_dialog_plugin());
    plugins.push_back(shell::make_os_plugin());
    plugins.push_back(shell::make_keyring_plugin());
    return plugins;
}

std::vector<std::unique_ptr<shell::Plugin>> setup_plugins(shell::Shell& shell) {
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    const auto& config = shell.config();
    plugins.push_back(shell::make_cli_plugin(config.command_line, shell.arguments()));
    shell::UpdaterSettings updates;
    updates.endpoints = config.updater_endpoints;
    updates.public_key = config.updater_public_key;
    updates.current_version = config.version_text;
    // The same path that the restart action launches.
    updates.install_target = executable_path();
    plugins.push_back(shell::make_updater_plugin(std::move(updates)));
    return plugins;
}

shell::Checked<void> add_all(shell::Shell& shell,
                             std::vector<std::unique_ptr<shell::Plugin>> plugins) {
    // Stops at the first plugin that is refused and returns its error. Those added before it stay
    // with the shell; the remaining ones are destroyed with the vector.
    for (auto& plugin : plugins)
        if (auto added = shell.add_plugin(std::move(plugin)); !added) return added;
    return {};
}

}  // namespace

// An empty optional means success. The lock covers both the check and the call, so the pointer
// that was tested is the one used.
std::optional<std::string> ShellWindows::emit(std::string_view event, std::string payload) {
    std::lock_guard lock(mutex_);
    if (!shell_) return "the window is closed";
    shell_->emit(event, payload);
    return std::nullopt;
}

std::optional<std::string> ShellWindows::show(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (!shell_) return fmt::format("no window labeled '{}' found", label);
    auto shown = shell_->show_window(label);
    if (!shown) return shown.error();
    return std::nullopt;
}

void ShellWindows::open_url(std::string url, std::function<void(std::optional<std::string>)> done) {
    std::lock_guard lock(mutex_);
    // Without a shell, done is called at once on this thread, while the lock is still held;
    // otherwise it is handed to the shell.
    if (!shell_) return done("the window is closed");
    shell_->open_url(std::move(url), std::move(done));
}

// Holds the dispatcher and the app by reference, so both must outlive the handler; run_desktop()
// sees to this by declaring the core before the shell. The reply is copied into the responder
// instead, because an asynchronous command answers after this function has returned. The result is
// false when no command has the name.
shell::CommandHandler command_handler(const commands::Dispatcher& dispatcher, App& app) {
    return [&dispatcher, &app](const shell::CallOrigin&, std::string_view name, shell::Json args,
                               const shell::Reply& reply) {
        commands::Payload payload;
        // The shell hands a call's raw bytes over as a binary value in place of the arguments.
        if (args.is_binary()) payload.bytes = std::move(args.get_binary());
        else payload.args = std::move(args);
        return dispatcher.dispatch(app, name, std::move(payload), [reply](commands::Answer answer) {
            if (answer.ok) reply.ok(std::move(answer.json));
            else reply.error(std::move(answer.json));
        });
    };
}

int run_desktop(int argc, char** argv, const std::function<void(shell::Shell&)>& on_ready) {
    // Declared before the core so that it is destroyed after it: the core keeps it as its event
    // sink and may still emit while shutting down.
    ShellWindows windows;
    Core core(windows, {});
    core.app().set_windows(&windows);
    AppContext context = build_context_on_helper_thread();

    auto data = core.app().folders().data;
    auto cache = cache_folder();
    if (!data || cache.empty()) fatal("error while building the application: no home folder");
    shell::ShellOptions options;
    options.config = std::move(context.config);
    options.capabilities = std::move(context.capabilities);
    options.assets = context.assets;
    options.window_icon = context.window_icon;
    options.data_dir = *data / "webview";
    options.cache_dir = cache / "webview";
    options.arguments.assign(argv, argv + argc);
    options.parse_call = [](std::string_view text) { return wire::parse_call_text(text); };
    options.log = [](shell::LogLevel level, std::string_view text) {
        if (level == shell::LogLevel::Warn) log::warn("tarvenel::shell", "{}", text);
        else log::info("tarvenel::shell", "{}", text);
    };

    int status = 0;
    {
        // The inner block ends the shell's life before the core's, whose state, dispatcher and app
        // the shell refers to.
        shell::Shell shell(std::move(options));
        if (auto added = add_all(shell, startup_plugins(shell, core.app())); !added)
            fatal("error while building the application: " + added.error());
        shell.states().manage(core.state());
        shell.set_command_handler(command_handler(core.dispatcher(), core.app()));
        windows.attach(&shell);

        // The user folders are prepared before the last plugins are added. A failure there ends
        // the process at once, while a refused plugin is returned to the shell.
        auto setup = [&core](shell::Shell& shell) -> shell::Checked<void> {
            if (auto prepared = core.setup(); !prepared) fatal(prepared.error().display());
            return add_all(shell, setup_plugins(shell));
        };
        // on_ready may be an empty function, hence the test before the call. The exit request is
        // where engines still running are reaped.
        auto on_event = [&core, &on_ready](shell::Shell& shell, shell::RunEvent event) {
            if (event == shell::RunEvent::Ready && on_ready) on_ready(shell);
            if (event == shell::RunEvent::ExitRequested) core.exit_requested();
        };
        auto ran = shell.run(setup, on_event);
        if (!ran) fatal(ran.error());
        log::info(kTarget, "Window closed; exiting");
        // Detached first, while the shell still exists, so a task that emits from now on gets "the
        // window is closed". The runtime is then stopped inside the block; Core's destructor calls
        // stop() again, so a second stop has to remain harmless.
        windows.attach(nullptr);
        // No task may answer into a shell that is going away.
        core.runtime().stop();
    }
    return status;
}

}  // namespace tarvenel::core
