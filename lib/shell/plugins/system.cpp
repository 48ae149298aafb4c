// The small plugins: os, app, cli, log, process and the opener.

#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <thread>

#include "shell/plugins/plugins.h"

// POSIX leaves this declaration to the program; launch_detached passes it on, so the child
// inherits this process's environment.
extern char** environ;

namespace shell {

std::unique_ptr<TablePlugin> make_os_plugin() {
    auto plugin = std::make_unique<TablePlugin>("os", TablePlugin::Where::window_thread);
    // The value is captured by copy because the temporary Json made from each literal is gone
    // before the handler is ever called.
    auto fixed = [](const Json& value) {
        return [value](const PluginCall&) -> Checked<Json> { return value; };
    };
    plugin->add("platform", fixed("linux"));
    plugin->add("family", fixed("unix"));
    plugin->add("os_type", fixed("linux"));
    plugin->add("exe_extension", fixed(""));
    plugin->add("arch", [](const PluginCall&) -> Checked<Json> {
        utsname name{};
        if (::uname(&name) != 0) return Failure{"uname failed"};
        std::string machine = name.machine;
        // Two names for the same processor are folded into one, so a machine reporting "arm64"
        // answers "aarch64"; other names pass through unchanged.
        if (machine == "amd64") machine = "x86_64";
        if (machine == "arm64") machine = "aarch64";
        return Json(machine);
    });
    plugin->add("version", [](const PluginCall&) -> Checked<Json> {
        utsname name{};
        if (::uname(&name) != 0) return Failure{"uname failed"};
        // On Linux the release field is the kernel's version, not the distribution's.
        return Json(std::string(name.release));
    });
    plugin->add("locale", [](const PluginCall&) -> Checked<Json> {
        // LC_ALL, then LC_MESSAGES, then LANG, as POSIX orders them; "en_GB.UTF-8" -> "en-GB".
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(variable);
            // An unset or empty variable, or one naming the plain C locale, says nothing about the
            // user's language, so the next one is tried.
            if (!value || !*value || std::string_view(value) == "C" ||
                std::string_view(value) == "POSIX")
                continue;
            std::string tag(value);
            // Cuts the encoding and the modifier: "sr_RS@latin" becomes "sr_RS" here and "sr-RS"
            // after the loop. With neither present, find_first_of gives npos and the whole text
            // stays.
            tag = tag.substr(0, tag.find_first_of(".@"));
            for (char& c : tag)
                if (c == '_') c = '-';
            return Json(tag);
        }
        // JSON null tells the caller that no variable named a language.
        return Json();
    });
    return plugin;
}

std::unique_ptr<TablePlugin> make_app_plugin(std::string name, std::string version) {
    auto plugin = std::make_unique<TablePlugin>("app", TablePlugin::Where::window_thread);
    plugin->add("name", [name = std::move(name)](const PluginCall&) -> Checked<Json> {
        return Json(name);
    });
    plugin->add("version", [version = std::move(version)](const PluginCall&) -> Checked<Json> {
        return Json(version);
    });
    plugin->add("shell_version", [](const PluginCall&) -> Checked<Json> {
        return Json(std::string(kShellVersion));
    });
    return plugin;
}

// Both lists are moved into the handler, so each call computes its answer from the same fixed
// input.
std::unique_ptr<TablePlugin> make_cli_plugin(std::vector<CommandLineArg> definition,
                                             std::vector<std::string> arguments) {
    auto plugin = std::make_unique<TablePlugin>("cli", TablePlugin::Where::window_thread);
    plugin->add(
        "cli_matches",
        [definition = std::move(definition),
         arguments = std::move(arguments)](const PluginCall&) -> Checked<Json> {
            std::vector<std::string> positional;
            // Starts at 1 because the first entry is the program itself. With {"app", "-v",
            // "game.pgn"} only "game.pgn" is positional.
            for (std::size_t i = 1; i < arguments.size(); ++i)
                if (!arguments[i].starts_with("-")) positional.push_back(arguments[i]);
            Json args = Json::object();
            for (const auto& arg : definition) {
                Json match = {{"value", arg.takes_value ? Json(false) : Json(nullptr)},
                              {"occurrences", 0}};
                // Positions count from 1, so index 1 reads positional[0]. An index of 0 or less
                // never matches, and one past the end leaves the defaults with occurrences 0.
                if (arg.index > 0 && static_cast<std::size_t>(arg.index) <= positional.size()) {
                    match["value"] = positional[static_cast<std::size_t>(arg.index) - 1];
                    match["occurrences"] = 1;
                }
                args[arg.name] = match;
            }
            return Json{{"args", args}, {"subcommand", nullptr}};
        });
    return plugin;
}

std::unique_ptr<TablePlugin> make_log_plugin(
    std::function<void(int level, std::string_view target, std::string_view message)> write) {
    auto plugin = std::make_unique<TablePlugin>("log", TablePlugin::Where::window_thread);
    plugin->add("log", [write = std::move(write)](const PluginCall& call) -> Checked<Json> {
        Args args(call.command, call.args);
        auto message = args.text("message");
        // Reading through value() records no problem, so a missing level is no failure.
        const Json& level = args.value("level");
        if (!message) return args.failure();
        // An absent or non-integer level is logged as 3; an integer outside 1 to 5 is refused
        // below, so `write` sees only that range.
        int severity = level.is_number_integer() ? level.get<int>() : 3;
        if (severity < 1 || severity > 5)
            return Failure{"invalid args `level`: expected 1 (trace) to 5 (error)"};
        // The record's location names its origin in the interface ("webview:info@http://...").
        std::string target = "webview";
        if (const Json& location = args.value("location"); location.is_string())
            target += ":" + location.get<std::string>();
        write(severity, target, *message);
        return Json();
    });
    return plugin;
}

std::unique_ptr<TablePlugin> make_process_plugin(std::function<void(int code)> exit,
                                                 std::function<void()> restart) {
    auto plugin = std::make_unique<TablePlugin>("process", TablePlugin::Where::window_thread);
    plugin->add("exit", [exit = std::move(exit)](const PluginCall& call) -> Checked<Json> {
        // The contains() check has to come first, since operator[] on a const Json must not be
        // given a missing key. The conditional yields a temporary, which the reference keeps alive
        // to the end of the handler.
        const Json& code =
            call.args.is_object() && call.args.contains("code") ? call.args["code"] : Json(0);
        // A code that is not an integer exits with 0. The JSON answer is reached only if the
        // callback returns.
        exit(code.is_number_integer() ? code.get<int>() : 0);
        return Json();
    });
    plugin->add("restart", [restart = std::move(restart)](const PluginCall&) -> Checked<Json> {
        restart();
        return Json();
    });
    return plugin;
}

std::optional<std::string> launch_detached(const std::string& program,
                                           const std::vector<std::string>& arguments) {
    // The pointers borrow from `program` and `arguments`, which outlive the spawn call; the array
    // must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Signal masks and ignored signals pass to a child by default. These flags start it with
    // nothing blocked and default actions instead, whatever this process has set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = 0;
    // Searches PATH when the name has no slash. The error number is the return value, not errno,
    // hence strerror(failed) below.
    int failed = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed) return std::string("failed to run ") + program + ": " + std::strerror(failed);
    // Reaped in the background, so no zombie stays behind.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return std::nullopt;
}

// The plugin runs on its own thread, so `open` may block until the desktop has answered without
// freezing the window.
std::unique_ptr<TablePlugin> make_opener_plugin(Opener open) {
    auto plugin = std::make_unique<TablePlugin>("shell", TablePlugin::Where::own_thread);
    plugin->add("open", [open = std::move(open)](const PluginCall& call) -> Checked<Json> {
        Args args(call.command, call.args);
        auto target = args.text("path");
        if (!target) return args.failure();
        // A std::string can hold a NUL, but a C interface would stop reading there and see a
        // shorter target than the one checked here.
        if (target->find('\0') != std::string::npos)
            return Failure{"invalid args `path`: a path holds no NUL character"};
        // Only web addresses, mail links and local paths; never an option for the opener.
        bool web = target->starts_with("https://") || target->starts_with("http://") ||
                   target->starts_with("mailto:");
        // Relative names match neither list: "notes.txt" and "-x" are both refused before `open`
        // is called.
        bool local = target->starts_with("/") || target->starts_with("file://");
        if (!web && !local)
            return Failure{"only web addresses, mail links and absolute paths can be opened: " +
                           *target};
        if (auto failed = open(*target)) return Failure{*failed};
        return Json();
    });
    return plugin;
}

}  // namespace shell
