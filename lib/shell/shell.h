#pragma once
// The desktop shell: the configured windows, each a GTK window holding one web view, the
// application's own URL scheme serving the embedded assets, the asset-file scheme serving
// local files, the command bridge, the event channel to every window, the plugins and
// their capability check, and the managed-state store.
//
// Bridge protocol, as the page sees it:
//   await window.webkit.messageHandlers.tarvenel.postMessage(JSON.stringify({cmd, args}))
// resolves exactly once with a JSON text, {"ok": <answer>} or {"error": <error value>}.
// Events reach every window as the DOM event "tarvenel:event" on `window`, whose detail is
// {event, payload}.
//
// Threads: run() and everything it calls back run on the window thread (the one that
// called run()). Replies, emit(), show_window(), post() and request_exit() may be called
// from any thread; their effects reach the window thread in the order they were made.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/capabilities.h"
#include "shell/checked.h"
#include "shell/config.h"
#include "shell/state_store.h"

namespace shell {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kAppScheme = "tarvenel";
inline constexpr std::string_view kAppOrigin = "tarvenel://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kBridgeName = "tarvenel";
inline constexpr std::string_view kEventName = "tarvenel:event";

/// Where a call came from.
struct CallOrigin {
    std::string window;  ///< the window's label
    std::string url;     ///< the page's address
    bool local = false;  ///< served from the application's own scheme
};

/// Answers one bridge call. Copies share the call; the first answer wins and later ones
/// are dropped. A call whose last copy goes away unanswered is answered with an error, so
/// every call gets exactly one reply.
class Reply {
public:
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    /// `json`: the answer as JSON text.
    void ok(std::string json) const;
    /// `json`: the error value as JSON text (a string for every error of the core).
    void error(std::string json) const;
    /// An error whose value is this text.
    void error_text(std::string_view text) const;

private:
    std::shared_ptr<State> state_;
};

class Shell;

/// One call of a plugin command, after the capability check allowed it.
struct PluginCall {
    std::string_view command;  ///< "read_file" of "plugin:fs|read_file"
    const nlohmann::ordered_json& args;
    const CallOrigin& origin;
    const Scope* scope;  ///< the allowing entry's scope, if it names one
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    /// Called once, on the window thread, when the plugin joins a shell.
    virtual Checked<void> init(Shell&) { return {}; }
    /// Runs one command; returns false, leaving `reply` unused, when it has no such command.
    virtual bool call(Shell&, const PluginCall& call, Reply reply) = 0;
};

/// Handles a call of the core's commands; returns false when no command has this name.
using CommandHandler = std::function<bool(const CallOrigin&, std::string_view name,
                                          nlohmann::ordered_json args, Reply)>;

enum class LogLevel { Info, Warn };
using Logger = std::function<void(LogLevel, std::string_view)>;

enum class RunEvent { Ready, ExitRequested };

/// Learns how an opening ended: the failure's text, or none.
using OpenDone = std::function<void(std::optional<std::string> failure)>;

struct ShellOptions {
    AppConfig config;
    CapabilityTable capabilities;
    AssetTable assets;
    std::span<const std::uint8_t> window_icon;  ///< RGBA pixels, window_icon_size squared
    int window_icon_size = 32;
    std::filesystem::path data_dir;   ///< the web view's persistent storage
    std::filesystem::path cache_dir;  ///< the web view's caches
    Logger log;
    bool console_to_stdout = false;      ///< the pages' console messages, for tests
    std::vector<std::string> arguments;  ///< the process's command line, program name first
    /// Reads a call's JSON text; a discarded value for text that is not JSON. The core's own
    /// reader notes repeated keys and keeps long byte arrays compact.
    std::function<Json(std::string_view)> parse_call = [](std::string_view text) {
        return Json::parse(text, nullptr, false);
    };
    /// Opens what the user follows out of the application and what open_url() is given, in
    /// place of the system's opener (a test's recorder); default: the user's default program.
    std::function<void(const std::string& url)> open_url;
};

class Shell {
public:
    explicit Shell(ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const AppConfig& config() const;
    const std::vector<std::string>& arguments() const;
    StateStore& states();
    void set_command_handler(CommandHandler handler);

    /// Before run(): joins and is initialised, in order, when run() starts. During run() (on
    /// the window thread): initialised at once. A name already present is refused.
    Checked<void> add_plugin(std::unique_ptr<Plugin> plugin);

    using SetupHook = std::function<Checked<void>(Shell&)>;
    using RunEventHook = std::function<void(Shell&, RunEvent)>;
    /// Opens the display, initialises the plugins, creates the configured windows (hidden
    /// unless configured visible), runs `setup` once, loads every window's start page, sends
    /// Ready, and runs the event loop until the exit request, which `on_event` sees before
    /// the loop ends. Fails, before the loop, with the text of what stopped it.
    Checked<void> run(const SetupHook& setup, RunEventHook on_event);

    // Any thread.

    /// Sends an event to every window.
    void emit(std::string_view event, const std::string& payload_json);
    /// Sends an event to the window `label` only.
    Checked<void> emit_to(std::string_view label, std::string_view event,
                          const std::string& payload_json);
    /// Makes a window visible (a request handed to the window thread).
    Checked<void> show_window(std::string_view label);
    /// Runs `task` on the window thread, after everything posted before it. False when the
    /// event loop has ended; `task` is then dropped.
    bool post(std::function<void()> task);
    /// Opens `uri` (a web address, a mail link, a file: address or an absolute path) with the
    /// user's default program for it, as a link the user follows out of the application is.
    /// `done` gets, on the window thread, the failure's text or none once the system has
    /// answered; it is dropped uncalled when the event loop has ended.
    void open_url(std::string uri, OpenDone done = {});
    /// Asks the event loop to end, as when the last window closes.
    void request_exit();

    // Window thread only, while run() runs; null for an unknown label.
    void* web_view(std::string_view label) const;  ///< WebKitWebView*
    void* window(std::string_view label) const;    ///< GtkWindow*

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// Whether a URL belongs to the application's own origin.
bool is_app_url(std::string_view url);

}  // namespace shell
