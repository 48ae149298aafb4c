// tarvenel-bridge: the core and the shell's plugins without any window, serving the built
// user interface on loopback so that a browser runs it. Calls arrive as HTTP requests that
// end at once; their answers and all events leave over the calling page's event stream.
//
//   tarvenel-bridge [--port N] [--root DIR] [--service NAME=URL]... [--opener PROGRAM]
//                   [--sign-in-origin URL] [--sign-in-opener PROGRAM]
//                   [--update-endpoint URL --update-key KEY] [--engine-handshake SECONDS]
//                   [FILE]
//
// Prints the address that opens the interface ("http://127.0.0.1:40123/?key=K") as the first
// line on standard output and serves until SIGINT or SIGTERM. FILE is what the command line's
// "file" argument holds. K is a random key of this run: every request carries it, as the
// parameter "key" or as the cookie "tarvenel-bridge-<port>" that an answer to such a request
// sets (a browser that opened the address carries it from then on); every request names
// 127.0.0.1:<port> as its host, and one from a page of another origin is refused. Bodies
// beyond 64 MiB are refused (413).
//
//   GET  /events               text/event-stream; first {"stream": id, "services": {NAME: URL}},
//                              then {"event", "payload"} for every event and {"call", "ok" |
//                              "error"} for each answer to a call made with this stream's id;
//                              16 open at most (503 beyond)
//   POST /invoke/<command>?stream=S&call=C
//                              body: the arguments as JSON, or raw bytes as
//                              application/octet-stream; answers {"call": C} at once. Plugin
//                              commands ("plugin:fs|read_file") pass the capability table as
//                              calls of the window "main". S is an open stream of this page.
//   GET  /test/calls           the call log, the newest calls (the header Calls-Dropped counts
//                              those that left it); DELETE clears it
//   POST /test/dialog/<command> body: one answer for the dialog command, queued
//   GET  /test/menu            the installed menu's items, or null
//   POST /test/menu            body: {"id"}; the menu event for that item
//   GET  /test/state           {"window": {...}, "exits": [codes], "restarts": n}
//   GET  /asset/<path>         the local file at the percent-encoded absolute path, within the
//                              asset scope: what the window serves as asset://localhost/<path>
//   GET  anything else         the interface's files, unknown paths falling back to index.html,
//                              under the configuration's Content-Security-Policy
//
// Stand-ins take the place of what needs a window or ends the process: dialogs answer what
// the test queued, the menu is kept for reading, window calls change a recorded state, exit
// and restart are recorded, and the opener runs PROGRAM (default: true(1), so the call is
// only recorded). The updater is the real one, installing into a file in the data folder;
// the keyring is the real one, in the secret store of the session's D-Bus.
// --sign-in-origin points the sign-in at another service (a provider on loopback), and
// --sign-in-opener names the program that opens its authorisation page in place of the opener.
// --engine-handshake gives engines that long for their start-up exchange (streaming and the
// discovery of their options) instead of the window's limit (0: no limit), so that tests
// never race a clock on a loaded machine.

#include <csignal>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "app/known_folders.h"
#include "app/log.h"
#include "chess/engine_table.h"
#include "core/core.h"
#include "shell/call_log.h"
#include "shell/capabilities.h"
#include "shell/config.h"
#include "shell/plugins/plugins.h"
#include "wire/wire.h"

#ifndef TARVENEL_UI_DIST
#define TARVENEL_UI_DIST ""
#endif

namespace tarvenel::core::embedded {
extern const std::string_view configuration;
extern const std::string_view capabilities;
}  // namespace tarvenel::core::embedded

namespace fs = std::filesystem;
using tarvenel::wire::Json;
using PluginJson = shell::Json;

namespace {

constexpr std::string_view kWindow = "main";

/// `count` bytes from the system's random source, as hexadecimal text.
std::string random_hex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes for the bridge's key");
    std::string text;
    for (unsigned char byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

/// Fans events out to every open event stream and answers to the stream that asked; each
/// stream drains its own queue. A stream's id is random, so that no other page can guess it,
/// and it belongs to the origin that opened it.
class EventHub : public tarvenel::EventSink {
public:
    /// Streams open at once at most: each holds one of the server's workers while it is open.
    static constexpr std::size_t kMaxListeners = 16;

    struct Listener {
        std::string id;
        std::string origin;
        std::deque<std::string> queue;
    };

    std::optional<std::string> emit(std::string_view event, std::string payload_json) override {
        auto line = event_line(event, payload_json);
        std::lock_guard lock(mutex_);
        for (auto& listener : listeners_) listener->queue.push_back(line);
        changed_.notify_all();
        return std::nullopt;
    }

    /// Sends one line to the stream `id` only; false when it is closed.
    bool send_to(const std::string& id, std::string line) {
        std::lock_guard lock(mutex_);
        for (auto& listener : listeners_) {
            if (listener->id != id) continue;
            listener->queue.push_back(std::move(line));
            changed_.notify_all();
            return true;
        }
        return false;
    }

    static std::string event_line(std::string_view event, std::string_view payload_json) {
        return fmt::format(R"({{"event":{},"payload":{}}})",
                           tarvenel::wire::dump(Json(std::string(event))), payload_json);
    }

    /// A new stream for a page of `origin`; none while kMaxListeners are open.
    std::shared_ptr<Listener> subscribe(std::string origin) {
        auto listener = std::make_shared<Listener>();
        listener->id = random_hex(16);
        listener->origin = std::move(origin);
        std::lock_guard lock(mutex_);
        if (listeners_.size() >= kMaxListeners) return nullptr;
        listeners_.push_back(listener);
        return listener;
    }

    /// Whether the stream `id` is open and was opened by a page of `origin`.
    bool opened_by(const std::string& id, const std::string& origin) {
        std::lock_guard lock(mutex_);
        for (const auto& listener : listeners_)
            if (listener->id == id) return listener->origin == origin;
        return false;
    }

    void unsubscribe(const std::shared_ptr<Listener>& listener) {
        std::lock_guard lock(mutex_);
        listeners_.remove(listener);
    }

    /// Waits up to `timeout` for lines; returns them (possibly none), or nothing once the
    /// hub is closing.
    std::optional<std::vector<std::string>> next(Listener& listener,
                                                 std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return closing_ || !listener.queue.empty(); });
        if (closing_) return std::nullopt;
        std::vector<std::string> out(std::make_move_iterator(listener.queue.begin()),
                                     std::make_move_iterator(listener.queue.end()));
        listener.queue.clear();
        return out;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<std::shared_ptr<Listener>> listeners_;
    bool closing_ = false;
};

std::string content_type(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
        {".svg", "image/svg+xml"},     {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
        {".png", "image/png"},         {".ico", "image/x-icon"},   {".mp3", "audio/mpeg"},
        {".json", "application/json"}, {".woff2", "font/woff2"},   {".webp", "image/webp"},
        {".gif", "image/gif"},         {".bmp", "image/bmp"},
    };
    auto it = types.find(file.extension().string());
    return it == types.end() ? "application/octet-stream" : it->second;
}

/// The file a request path names under `root`, by the same rules as the embedded assets:
/// one trailing "/" dropped, then the name, the name + ".html", the name + "/index.html",
/// and "index.html". Names that leave the root are never looked up.
std::optional<fs::path> resolve(const fs::path& root, std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::string name = path.empty() ? "index.html" : path.substr(1);
    auto inside = [&](const fs::path& candidate) {
        auto normal = candidate.lexically_normal();
        auto relative = normal.lexically_relative(root);
        return !relative.empty() && *relative.begin() != ".." && fs::is_regular_file(normal);
    };
    for (const auto& candidate :
         {name, name + ".html", name + "/index.html", std::string("index.html")}) {
        if (candidate.find('\0') != std::string::npos) continue;
        auto file = root / candidate;
        if (inside(file)) return file.lexically_normal();
    }
    return std::nullopt;
}

/// The file an asset address names: an absolute path, within the configured asset scope, of
/// a regular file; none otherwise.
std::optional<fs::path> local_asset(const shell::AppConfig& config, const std::string& path) {
    if (!config.asset_protocol || !path.starts_with("/") || path.find('\0') != std::string::npos)
        return std::nullopt;
    auto file = fs::path(path).lexically_normal();
    bool allowed = false;
    for (const auto& pattern : config.asset_scope)
        allowed = allowed || shell::path_matches(pattern, file.string());
    std::error_code error;
    if (!allowed || !fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using Answer = std::function<void(bool ok, std::string json)>;

std::string error_text(std::string_view text) {
    return tarvenel::wire::dump(Json(std::string(text)));
}

/// Dialog answers queued by the test, per command; each call takes the oldest.
class DialogAnswers {
public:
    static bool known(std::string_view command) {
        return command == "open" || command == "save" || command == "ask" || command == "confirm" ||
               command == "message";
    }
    void queue(const std::string& command, PluginJson answer) {
        std::lock_guard lock(mutex_);
        queued_[command].push_back(std::move(answer));
    }
    shell::Checked<PluginJson> take(std::string_view command) {
        std::lock_guard lock(mutex_);
        auto& answers = queued_[std::string(command)];
        if (answers.empty())
            return shell::Failure{"no answer is queued for the dialog " + std::string(command)};
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<PluginJson>> queued_;
};

/// The menus the interface describes, and the one installed as the window's menu.
class MenuStandIn {
public:
    shell::Checked<PluginJson> call(std::string_view command, const PluginJson& args) {
        std::lock_guard lock(mutex_);
        if (command == "new") {
            auto rid = next_rid_++;
            menus_[rid] = args.contains("items") && args["items"].is_array() ? args["items"]
                                                                             : PluginJson::array();
            return PluginJson(rid);
        }
        if (command != "append" && command != "set_as_app_menu")
            return shell::Failure{std::string(shell::kNotSupported)};
        auto menu = args.contains("rid") && args["rid"].is_number_integer() &&
                            args["rid"].get<std::int64_t>() > 0
                        ? menus_.find(args["rid"].get<std::uint64_t>())
                        : menus_.end();
        if (menu == menus_.end()) return shell::Failure{"menu not found"};
        if (command == "append") {
            const PluginJson& items = args.contains("items") ? args["items"] : PluginJson::array();
            for (const auto& item : items.is_array() ? items : PluginJson::array({items}))
                menu->second.push_back(item);
        } else {
            installed_ = menu->second;
        }
        return PluginJson();
    }
    /// The installed menu's items; null before any is installed.
    PluginJson installed() const {
        std::lock_guard lock(mutex_);
        return installed_.value_or(PluginJson());
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, PluginJson> menus_;
    std::optional<PluginJson> installed_;
};

/// The window as its calls leave it: size, flags and title.
class WindowStandIn {
public:
    explicit WindowStandIn(const shell::WindowConfig& config)
        : state_{{"width", config.width}, {"height", config.height},
                 {"title", config.title}, {"visible", config.visible},
                 {"maximized", false},    {"minimized", false},
                 {"alwaysOnTop", false},  {"decorations", config.decorated},
                 {"focused", false},      {"closed", false}} {}

    shell::Checked<PluginJson> call(std::string_view command, const PluginJson& args) {
        std::lock_guard lock(mutex_);
        const PluginJson& value =
            args.is_object() && args.contains("value") ? args["value"] : null_;
        auto flag = [&](const char* key) -> shell::Checked<PluginJson> {
            if (!value.is_boolean())
                return shell::Failure{"invalid args `value` for command `" + std::string(command) +
                                      "`: expected a boolean"};
            state_[key] = value.get<bool>();
            return PluginJson();
        };
        auto set = [&](const char* key, bool on) {
            state_[key] = on;
            return PluginJson();
        };
        if (command == "set_size") {
            const PluginJson& inner =
                value.is_object() && value.contains("Logical")    ? value["Logical"]
                : value.is_object() && value.contains("Physical") ? value["Physical"]
                                                                  : value;
            if (!inner.is_object() || !inner.contains("width") || !inner.contains("height") ||
                !inner["width"].is_number() || !inner["height"].is_number())
                return shell::Failure{
                    "invalid args `value` for command `set_size`: expected {width, height}"};
            state_["width"] = static_cast<int>(inner["width"].get<double>());
            state_["height"] = static_cast<int>(inner["height"].get<double>());
            return PluginJson();
        }
        if (command == "set_always_on_top") return flag("alwaysOnTop");
        if (command == "set_decorations") return flag("decorations");
        if (command == "show") return set("visible", true);
        if (command == "hide") return set("visible", false);
        if (command == "minimize") return set("minimized", true);
        if (command == "unminimize") return set("minimized", false);
        if (command == "set_focus") return set("focused", true);
        if (command == "close") return set("closed", true);
        if (command == "toggle_maximize" || command == "internal_toggle_maximize")
            return set("maximized", !state_["maximized"].get<bool>());
        if (command == "start_dragging") return PluginJson();
        if (command == "is_visible") return state_["visible"];
        if (command == "is_maximized") return state_["maximized"];
        if (command == "inner_size")
            return PluginJson{{"width", state_["width"]}, {"height", state_["height"]}};
        if (command == "title") return state_["title"];
        return shell::Failure{std::string(shell::kNotSupported)};
    }
    PluginJson state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    mutable std::mutex mutex_;
    PluginJson state_;
    const PluginJson null_;
};

/// Process exit and restart, recorded instead of done.
struct ProcessRecord {
    std::mutex mutex;
    std::vector<int> exits;
    int restarts = 0;
};

/// A plugin call's origin from the request: the bridge's own pages are local, a request
/// that names another Origin comes from a remote page.
shell::CallOrigin origin_of(const httplib::Request& request, const std::string& own) {
    shell::CallOrigin origin;
    origin.window = std::string(kWindow);
    origin.url = request.has_header("Origin") ? request.get_header_value("Origin") : own;
    origin.local = origin.url == own;
    return origin;
}

struct Options {
    int port = 0;
    fs::path root = TARVENEL_UI_DIST;
    std::optional<std::string> file;
    std::vector<std::pair<std::string, std::string>> services;
    std::string opener = "true";
    std::optional<std::string> update_endpoint;
    std::string update_key;
    /// Seconds an engine has for its start-up exchange; 0 for no limit.
    std::optional<int> engine_handshake;
    std::optional<std::string> sign_in_origin;
    std::optional<std::string> sign_in_opener;
};

/// Routes every call: the core's commands to the dispatcher, plugin commands through the
/// capability table to the real plugins or their stand-ins; each call is logged.
class Bridge : public tarvenel::WindowHost {
public:
    Bridge(tarvenel::core::Core& core, EventHub& hub, const shell::AppConfig& config,
           shell::CapabilityTable table, const Options& options)
        : core_(core),
          hub_(hub),
          table_(std::move(table)),
          opener_(options.opener),
          sign_in_opener_(options.sign_in_opener),
          window_(config.windows.empty() ? shell::WindowConfig{} : config.windows.front()) {
        auto known = tarvenel::known_folders(core.app().folders());
        std::vector<std::string> arguments = {"tarvenel-bridge"};
        if (options.file) arguments.push_back(*options.file);
        add(shell::make_fs_plugin(known));
        add(shell::make_path_plugin(known));
        add(shell::make_os_plugin());
        add(shell::make_app_plugin(config.product_name, config.version_text));
        add(shell::make_cli_plugin(config.command_line, arguments));
        add(shell::make_log_plugin(tarvenel::write_interface_log));
        add(shell::make_http_plugin());
        add(shell::make_opener_plugin(tarvenel::plugin_opener(core.app())));
        add(shell::make_keyring_plugin());
        add(shell::make_process_plugin(
            [this](int code) {
                std::lock_guard lock(process_.mutex);
                process_.exits.push_back(code);
            },
            [this] {
                std::lock_guard lock(process_.mutex);
                ++process_.restarts;
            }));
        shell::UpdaterSettings updates;
        if (options.update_endpoint) updates.endpoints = {*options.update_endpoint};
        updates.public_key = options.update_key;
        updates.current_version = config.version_text;
        if (auto data = core.app().folders().data)
            updates.install_target = *data / "installed-update";
        updater_ = std::make_unique<shell::Updater>(std::move(updates));
    }

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    ~Bridge() override {
        // Calls still running on their own threads finish before the bridge goes.
        std::unique_lock lock(running_mutex_);
        running_done_.wait_for(lock, std::chrono::seconds(10), [&] { return running_ == 0; });
    }

    /// Starts a call; `answer` gets its outcome exactly once, from any thread.
    void call(const std::string& name, tarvenel::commands::Payload payload,
              const shell::CallOrigin& origin, const std::string& stream, Answer answer) {
        PluginJson logged =
            payload.bytes ? PluginJson{{"bytes", payload.bytes->size()}} : payload.args;
        auto id = log_.begin(name, std::move(logged));
        Answer logged_answer = [this, id, answer = std::move(answer)](bool ok, std::string json) {
            log_.end_with_text(id, ok, json);
            answer(ok, std::move(json));
        };
        if (name.starts_with("plugin:"))
            return call_plugin(name, payload.args, origin, stream, logged_answer);
        // The core's commands answer the application's own pages only, as in the window.
        if (!origin.local)
            return logged_answer(false,
                                 error_text("Command " + name + " not allowed from " + origin.url));
        bool handled = core_.dispatcher().dispatch(core_.app(), name, std::move(payload),
                                                   [logged_answer](tarvenel::commands::Answer a) {
                                                       logged_answer(a.ok, std::move(a.json));
                                                   });
        if (!handled) logged_answer(false, error_text(tarvenel::commands::not_found_message(name)));
    }

    /// The core shows the window once the interface has started (close_splashscreen).
    std::optional<std::string> show(std::string_view label) override {
        if (label != kWindow) return fmt::format("no window labeled '{}' found", label);
        (void)window_.call("show", PluginJson::object());
        return std::nullopt;
    }

    /// No window opens anything here: the opener program runs, as App::open_url runs it
    /// without a window, so that a test can make it fail or follow the address. The sign-in's
    /// authorisation page goes to the sign-in opener when there is one.
    void open_url(std::string url, std::function<void(std::optional<std::string>)> done) override {
        bool sign_in =
            sign_in_opener_ && url.starts_with(core_.state().auth.settings().origin + "/oauth?");
        core_.app().spawn(open_with_program(std::move(url), sign_in ? *sign_in_opener_ : opener_,
                                            std::move(done)));
    }

    shell::CallLog& log() { return log_; }
    DialogAnswers& dialogs() { return dialogs_; }
    MenuStandIn& menu() { return menu_; }
    PluginJson state() {
        std::lock_guard lock(process_.mutex);
        return {{"window", window_.state()},
                {"exits", process_.exits},
                {"restarts", process_.restarts}};
    }

private:
    void add(std::unique_ptr<shell::TablePlugin> plugin) {
        std::string name(plugin->name());
        tables_.emplace(std::move(name), std::move(plugin));
    }

    /// Runs `work` on a thread of its own, as the window runs plugins that touch files or
    /// the network.
    void detach(std::function<void()> work) {
        {
            std::lock_guard lock(running_mutex_);
            ++running_;
        }
        std::thread([this, work = std::move(work)] {
            work();
            std::lock_guard lock(running_mutex_);
            if (--running_ == 0) running_done_.notify_all();
        }).detach();
    }

    static asio::awaitable<void> open_with_program(
        std::string url, std::string program,
        std::function<void(std::optional<std::string>)> done) {
        auto opened = co_await tarvenel::run_opener_program(std::move(url), std::move(program));
        done(opened ? std::nullopt : std::optional(opened.error().display()));
    }

    static void settle(const Answer& answer, const shell::Checked<PluginJson>& result) {
        if (result)
            answer(true, result->dump(-1, ' ', false, PluginJson::error_handler_t::replace));
        else answer(false, error_text(result.error()));
    }

    void call_plugin(const std::string& name, const Json& core_args,
                     const shell::CallOrigin& origin, const std::string& stream,
                     const Answer& answer) {
        const shell::Capability* allowed = table_.allow(name, origin.window, origin.local);
        if (!allowed) return answer(false, error_text(shell::not_allowed_message(name)));
        auto bar = name.find('|');
        if (bar == std::string::npos)
            return answer(false, error_text("Command " + name + " not found"));
        std::string plugin = name.substr(7, bar - 7);
        std::string command = name.substr(bar + 1);
        const shell::Scope* scope = allowed->scope ? table_.scope(*allowed->scope) : nullptr;
        PluginJson args = core_args.is_object() ? core_args : PluginJson::object();

        if (auto table = tables_.find(plugin); table != tables_.end()) {
            auto* target = table->second.get();
            return detach([target, command, args, scope, origin, answer] {
                settle(answer, target->invoke(command, args, scope, origin));
            });
        }
        if (plugin == "event") return settle(answer, event(command, args));
        if (plugin == "dialog") {
            if (!DialogAnswers::known(command))
                return answer(false, error_text(shell::kNotSupported));
            return settle(answer, dialogs_.take(command));
        }
        if (plugin == "menu") return settle(answer, menu_.call(command, args));
        if (plugin == "window") return settle(answer, window_.call(command, args));
        if (plugin == "updater") return update(command, args, stream, answer);
        answer(false, error_text("plugin " + plugin + " not found"));
    }

    /// As the shell's own event plugin; every page of the bridge is the window "main".
    shell::Checked<PluginJson> event(const std::string& command, const PluginJson& args) {
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
            return args[key].get<std::string>();
        };
        auto payload = [&] {
            return args.contains("payload") ? args["payload"].dump() : std::string("null");
        };
        if (command == "emit" || command == "emit_to") {
            auto name = text("event");
            std::optional<std::string> target =
                command == "emit" ? std::optional<std::string>(kWindow) : text("target");
            if (!target && args.contains("target") && args["target"].is_object() &&
                args["target"].contains("label") && args["target"]["label"].is_string())
                target = args["target"]["label"].get<std::string>();
            if (!name || !target)
                return shell::Failure{"invalid args `event` or `target` for command `" + command +
                                      "`"};
            if (*target != kWindow)
                return shell::Failure{"no window labeled '" + *target + "' found"};
            hub_.emit(*name, payload());
            return PluginJson();
        }
        if (command == "listen") return PluginJson(++next_listener_);
        if (command == "unlisten") return PluginJson();
        return shell::Failure{std::string(shell::kNotSupported)};
    }

    /// The real updater; the download's events go to the calling page, under its name.
    void update(const std::string& command, const PluginJson& args, const std::string& stream,
                const Answer& answer) {
        if (command == "check")
            return detach([this, answer] { settle(answer, updater_->check()); });
        if (command != "download_and_install")
            return answer(false, error_text(shell::kNotSupported));
        std::string channel = args.contains("onEvent") && args["onEvent"].is_string()
                                  ? args["onEvent"].get<std::string>()
                                  : "";
        detach([this, answer, channel, stream] {
            auto installed = updater_->download_and_install([&](const PluginJson& event) {
                if (!channel.empty())
                    hub_.send_to(stream, EventHub::event_line(channel, event.dump()));
            });
            if (installed) answer(true, "null");
            else answer(false, error_text(installed.error()));
        });
    }

    tarvenel::core::Core& core_;
    EventHub& hub_;
    shell::CapabilityTable table_;
    std::string opener_;
    std::optional<std::string> sign_in_opener_;
    std::map<std::string, std::unique_ptr<shell::TablePlugin>> tables_;
    shell::CallLog log_;
    DialogAnswers dialogs_;
    MenuStandIn menu_;
    WindowStandIn window_;
    ProcessRecord process_;
    std::unique_ptr<shell::Updater> updater_;
    std::atomic<std::uint64_t> next_listener_{0};
    std::mutex running_mutex_;
    std::condition_variable running_done_;
    int running_ = 0;
};

/// `text` as a whole number from 0 to `most`.
std::optional<int> whole_number(const std::string& text, int most) {
    try {
        std::size_t used = 0;
        int value = std::stoi(text, &used);
        if (used != text.size() || value < 0 || value > most) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool takes_value = arg == "--port" || arg == "--root" || arg == "--service" ||
                           arg == "--opener" || arg == "--update-endpoint" ||
                           arg == "--update-key" || arg == "--engine-handshake" ||
                           arg == "--sign-in-origin" || arg == "--sign-in-opener";
        if (takes_value) {
            if (i + 1 >= argc) return std::nullopt;
            std::string value = argv[++i];
            if (arg == "--root") {
                options.root = value;
            } else if (arg == "--service") {
                auto equals = value.find('=');
                if (equals == std::string::npos || equals == 0) return std::nullopt;
                options.services.emplace_back(value.substr(0, equals), value.substr(equals + 1));
            } else if (arg == "--opener") {
                options.opener = value;
            } else if (arg == "--sign-in-origin") {
                if (!value.starts_with("http://") && !value.starts_with("https://"))
                    return std::nullopt;
                while (value.ends_with("/")) value.pop_back();
                options.sign_in_origin = value;
            } else if (arg == "--sign-in-opener") {
                options.sign_in_opener = value;
            } else if (arg == "--update-endpoint") {
                options.update_endpoint = value;
            } else if (arg == "--update-key") {
                options.update_key = value;
            } else if (arg == "--engine-handshake") {
                options.engine_handshake = whole_number(value, 24 * 3600);
                if (!options.engine_handshake) return std::nullopt;
            } else {
                auto port = whole_number(value, 65535);
                if (!port) return std::nullopt;
                options.port = *port;
            }
        } else if (arg.rfind("--", 0) == 0 || options.file) {
            return std::nullopt;
        } else {
            options.file = arg;
        }
    }
    return options;
}

/// Reads a JSON request body as calls are read (so never nested too deep); an empty body is null.
std::optional<PluginJson> json_body(const httplib::Request& request) {
    if (request.body.empty()) return PluginJson();
    auto body = tarvenel::wire::parse_call_text(request.body);
    if (body.is_discarded() || tarvenel::wire::call_refusal(body)) return std::nullopt;
    return body;
}

/// Who may talk to the bridge: a client that names the bridge's own address as the host (a
/// name that another resolver maps to loopback is refused) and holds this run's key, given
/// as the parameter `key` (the address printed at start, which the browser opens) or as the
/// cookie that the answer to it sets, which the page's own requests (calls, scripts,
/// pictures) then carry. Pages of other origins are refused on every route, by their Origin
/// or, for what such a page embeds without one, by the browser's Sec-Fetch-Site.
class Gate {
public:
    Gate(int port, std::string key)
        : host_("127.0.0.1:" + std::to_string(port)),
          origin_("http://" + host_),
          cookie_("tarvenel-bridge-" + std::to_string(port)),
          key_(std::move(key)) {}

    const std::string& origin() const { return origin_; }
    /// The address that opens the interface.
    std::string address() const { return origin_ + "/?key=" + key_; }

    /// Answers the refusal and returns false when `request` may not go on.
    bool admit(const httplib::Request& request, httplib::Response& response) const {
        auto refuse = [&](int status, const char* why) {
            response.status = status;
            response.set_header("Cache-Control", "no-store");
            response.set_content(why, "text/plain");
            return false;
        };
        if (request.get_header_value("Host") != host_)
            return refuse(421, "this bridge answers only at its own address");
        const std::string site = request.get_header_value("Sec-Fetch-Site");
        if ((request.has_header("Origin") && request.get_header_value("Origin") != origin_) ||
            site == "cross-site" || site == "same-site")
            return refuse(403, "requests of other pages are refused");
        const std::string given =
            request.has_param("key") ? request.get_param_value("key") : cookie(request);
        if (!same(given, key_)) return refuse(403, "this bridge answers only with its key");
        if (request.has_param("key"))
            response.set_header("Set-Cookie",
                                cookie_ + "=" + key_ + "; Path=/; HttpOnly; SameSite=Strict");
        return true;
    }

private:
    std::string cookie(const httplib::Request& request) const {
        const std::string header = request.get_header_value("Cookie");
        for (std::size_t at = 0; at < header.size();) {
            std::size_t end = std::min(header.find(';', at), header.size());
            std::string_view pair = std::string_view(header).substr(at, end - at);
            while (pair.starts_with(' ')) pair.remove_prefix(1);
            if (pair.starts_with(cookie_ + "="))
                return std::string(pair.substr(cookie_.size() + 1));
            at = end + 1;
        }
        return "";
    }
    static bool same(const std::string& given, const std::string& key) {
        return given.size() == key.size() &&
               CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
    }

    std::string host_;
    std::string origin_;
    std::string cookie_;
    std::string key_;
};

/// Sets a body that goes out as it is. The HTTP library compresses every text body that the
/// client accepts compressed, at its slowest setting, whenever it is sent: on loopback that
/// costs far more than it saves, and most of the bridge's time went to it (the page's script
/// on every load, the call log on every poll). A body of known length from a provider is
/// never compressed.
void set_body(httplib::Response& response, std::string body, const std::string& type) {
    if (body.empty()) return response.set_content(body, type);
    auto shared = std::make_shared<const std::string>(std::move(body));
    response.set_content_provider(
        shared->size(), type,
        [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(shared->data() + offset, length);
        });
}

void send_json(httplib::Response& response, const PluginJson& value) {
    response.set_header("Cache-Control", "no-store");
    set_body(response, value.dump(-1, ' ', false, PluginJson::error_handler_t::replace),
             "application/json");
}

int run(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr
            << "usage: tarvenel-bridge [--port N] [--root DIR] [--service NAME=URL]... [--opener PROGRAM]\n"
               "                       [--sign-in-origin URL] [--sign-in-opener PROGRAM]\n"
               "                       [--update-endpoint URL --update-key KEY] [--engine-handshake SECONDS]\n"
               "                       [FILE]\n";
        return 2;
    }
    std::error_code error;
    options->root = fs::weakly_canonical(options->root, error);
    if (error || !fs::is_regular_file(options->root / "index.html")) {
        std::cerr << "tarvenel-bridge: no index.html in " << options->root << "\n";
        return 2;
    }
    auto config = shell::parse_app_config(tarvenel::core::embedded::configuration);
    auto table = shell::CapabilityTable::parse(tarvenel::core::embedded::capabilities);
    if (!config || !table) {
        std::cerr << "tarvenel-bridge: " << (config ? table.error() : config.error()) << "\n";
        return 1;
    }

    // Signals are taken by one waiting thread; block them before any other thread starts.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    EventHub hub;
    // Standard output carries the address, so the log's console copy goes to standard error.
    tarvenel::core::Core core(hub, {.console = tarvenel::log::Config::Console::Stderr});
    if (auto prepared = core.setup(); !prepared) {
        std::cerr << "tarvenel-bridge: " << prepared.error().display() << "\n";
        return 1;
    }
    if (options->engine_handshake) {
        tarvenel::chess::StartLimits limits;
        if (*options->engine_handshake == 0) limits.handshake = limits.handshake.max();
        else limits.handshake = std::chrono::seconds(*options->engine_handshake);
        core.state().engines.set_start_limits(limits);
    }
    if (options->sign_in_origin) {
        auto settings = core.state().auth.settings();
        settings.origin = *options->sign_in_origin;
        core.state().auth.use(std::move(settings));
    }
    Bridge bridge(core, hub, *config, std::move(*table), *options);
    core.app().set_windows(&bridge);
    PluginJson services = PluginJson::object();
    for (const auto& [name, url] : options->services) services[name] = url;

    httplib::Server server;
    // Every open event stream holds a worker for its whole life: a third of them at most, so
    // that calls and pages always find one.
    server.new_task_queue = [] { return new httplib::ThreadPool(3 * EventHub::kMaxListeners); };
    // Small answers go out at once instead of waiting for the peer's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    // Bodies beyond it are refused (413) before they are read.
    server.set_payload_max_length(std::size_t{64} << 20);
    std::optional<Gate> gate;
    std::string own_origin;
    // Before any route, and before a body is read.
    server.set_pre_routing_handler(
        [&](const httplib::Request& request, httplib::Response& response) {
            return gate->admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                                  : httplib::Server::HandlerResponse::Handled;
        });

    server.Post(R"(/invoke/(.+))", [&](const httplib::Request& request,
                                       httplib::Response& response) {
        auto stream_id = request.get_param_value("stream");
        auto call = request.get_param_value("call");
        auto origin = origin_of(request, own_origin);
        // Answers go to the stream named, so only to one that this page opened.
        if (!hub.opened_by(stream_id, origin.url)) {
            response.status = 400;
            response.set_content("open /events first and name its stream: ?stream=S&call=C",
                                 "text/plain");
            return;
        }
        tarvenel::commands::Payload payload;
        if (request.get_header_value("Content-Type") == "application/octet-stream") {
            payload.bytes = std::vector<std::uint8_t>(request.body.begin(), request.body.end());
        } else if (!request.body.empty()) {
            payload.args = tarvenel::wire::parse_call_text(request.body);
            if (payload.args.is_discarded()) {
                response.status = 400;
                response.set_content("the body is not JSON", "text/plain");
                return;
            }
            if (const std::string* refusal = tarvenel::wire::call_refusal(payload.args)) {
                response.status = 400;
                response.set_content(*refusal, "text/plain");
                return;
            }
        }
        std::string call_json = tarvenel::wire::dump(Json(call));
        bridge.call(request.matches[1].str(), std::move(payload), origin, stream_id,
                    [&hub, stream_id, call_json](bool ok, std::string json) {
                        hub.send_to(stream_id, fmt::format(R"({{"call":{},"{}":{}}})", call_json,
                                                           ok ? "ok" : "error", json));
                    });
        set_body(response, fmt::format(R"({{"call":{}}})", call_json), "application/json");
    });

    server.Get("/events", [&](const httplib::Request& request, httplib::Response& response) {
        auto listener = hub.subscribe(origin_of(request, own_origin).url);
        response.set_header("Cache-Control", "no-store");
        if (!listener) {
            response.status = 503;
            response.set_content("too many event streams are open", "text/plain");
            return;
        }
        std::string hello =
            "data: " + PluginJson{{"stream", listener->id}, {"services", services}}.dump() + "\n\n";
        response.set_chunked_content_provider(
            "text/event-stream",
            [&hub, listener, hello, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
                if (!greeted) {
                    // Tells the listener its stream: events and answers from now on reach it.
                    greeted = true;
                    return sink.write(hello.data(), hello.size());
                }
                auto lines = hub.next(*listener, std::chrono::milliseconds(500));
                if (!lines) {
                    sink.done();
                    return true;
                }
                // A comment line when idle finds closed connections.
                std::string chunk = lines->empty() ? ":\n\n" : "";
                for (const auto& line : *lines) chunk += "data: " + line + "\n\n";
                return sink.is_writable() && sink.write(chunk.data(), chunk.size());
            },
            [&hub, listener](bool) { hub.unsubscribe(listener); });
    });

    server.Get("/test/calls", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Calls-Dropped", std::to_string(bridge.log().dropped()));
        send_json(response, bridge.log().entries());
    });
    server.Delete("/test/calls", [&](const httplib::Request&, httplib::Response& response) {
        bridge.log().clear();
        send_json(response, nullptr);
    });
    server.Post(R"(/test/dialog/([a-z]+))",
                [&](const httplib::Request& request, httplib::Response& response) {
                    auto answer = json_body(request);
                    if (!answer || !DialogAnswers::known(request.matches[1].str())) {
                        response.status = 400;
                        return;
                    }
                    bridge.dialogs().queue(request.matches[1], std::move(*answer));
                    send_json(response, nullptr);
                });
    server.Get("/test/menu", [&](const httplib::Request&, httplib::Response& response) {
        send_json(response, bridge.menu().installed());
    });
    server.Post("/test/menu", [&](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body || !body->is_object() || !body->contains("id") || !(*body)["id"].is_string()) {
            response.status = 400;
            return;
        }
        hub.emit(shell::kMenuEvent, (*body)["id"].dump());
        send_json(response, nullptr);
    });
    server.Get("/test/state", [&](const httplib::Request&, httplib::Response& response) {
        send_json(response, bridge.state());
    });

    // Local files, as the window's asset scheme serves them; the path arrives decoded.
    server.Get(R"(/asset(/.*))", [&](const httplib::Request& request, httplib::Response& response) {
        auto file = local_asset(*config, request.matches[1].str());
        if (!file) {
            response.status = 404;
            return;
        }
        response.set_header("Cache-Control", "no-store");
        set_body(response, read_file(*file), content_type(*file));
    });

    server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
        auto file = resolve(options->root, request.path);
        if (!file) {
            response.status = 404;
            return;
        }
        response.set_header("Cache-Control", "no-store");
        // The pages run the program's own scripts and styles only.
        if (config->content_security_policy)
            response.set_header("Content-Security-Policy", *config->content_security_policy);
        set_body(response, read_file(*file), content_type(*file));
    });

    int port = options->port == 0
                   ? server.bind_to_any_port("127.0.0.1")
                   : (server.bind_to_port("127.0.0.1", options->port) ? options->port : -1);
    if (port <= 0) {
        std::cerr << "tarvenel-bridge: cannot listen on 127.0.0.1:" << options->port << "\n";
        return 1;
    }
    gate.emplace(port, random_hex(32));
    own_origin = gate->origin();
    std::cout << gate->address() << std::endl;

    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        hub.close();
        server.stop();
    });
    server.listen_after_bind();
    hub.close();
    if (stopper.joinable()) {
        // The server can also end on its own; wake the waiting thread so it can be joined.
        // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): blocked here, taken by its sigwait
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    // The engines still running end with the bridge, and no task answers into it after.
    core.exit_requested();
    core.runtime().stop();
    core.app().set_windows(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "tarvenel-bridge: " << failure.what() << "\n";
    } catch (...) {
        std::cerr << "tarvenel-bridge: an unknown failure\n";
    }
    return 1;
}
