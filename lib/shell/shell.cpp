/*
 * Runs a GTK application whose windows are WebKit views, and carries calls and events between
 * their pages and native code. Shell::run starts the plugins, creates the windows, loads their
 * pages and enters the GTK loop. A page's message passes through handle_message to route, which
 * hands it to a plugin or to the core's command handler; the answer returns through a Reply. Other
 * threads reach GTK by posting to the MainQueue. Page resources and local files come through two
 * custom schemes, read on worker threads and finished on the loop.
 */
#include "shell/shell.h"

#include <atomic>
#include <fstream>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "shell/base64.h"
#include "shell/main_queue.h"

namespace shell {

using detail::MainQueue;
using Json = nlohmann::ordered_json;

namespace {
/// JSON text that never throws: bytes that are not UTF-8 become U+FFFD.
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace

// Matching the prefix alone would also accept a longer host name that begins with the origin, so
// the origin must be the whole URL or be followed by "/". A shorter URL fails the first
// comparison, which keeps the index below in range.
bool is_app_url(std::string_view url) {
    if (url.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
    return url.size() == kAppOrigin.size() || url[kAppOrigin.size()] == '/';
}

// ---- Replies ---------------------------------------------------------------------------

struct Reply::State {
    std::shared_ptr<MainQueue> queue;
    WebKitScriptMessageReply* reply;  // owned reference
    JSCContext* context;              // owned reference
    // Set by the first answer; later ones are dropped, from whichever thread they come.
    std::atomic<bool> answered{false};

    // Takes its own references to the reply and its context, since the answer may come long after
    // the message callback has returned.
    State(std::shared_ptr<MainQueue> q, WebKitScriptMessageReply* r, JSCContext* c)
        : queue(std::move(q)),
          reply(webkit_script_message_reply_ref(r)),
          context(JSC_CONTEXT(g_object_ref(c))) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void send(std::string text) {
        // The exchange is atomic, so when two threads answer at once exactly one goes on and takes
        // the references.
        if (answered.exchange(true)) return;
        auto* r = reply;
        auto* c = context;
        reply = nullptr;
        context = nullptr;
        // Once the event loop has ended nobody waits for the answer: the references stay.
        queue->post([r, c, text = std::move(text)] {
            // Script values and the reply are touched only in this task, on the loop's thread. The
            // task captures the two pointers and not the State, which may be gone by the time it
            // runs.
            JSCValue* value = jsc_value_new_string(c, text.c_str());
            webkit_script_message_reply_return_value(r, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }
    // Runs when the last copy of the Reply is dropped. A handler that forgets to answer, or loses
    // its Reply on an early exit, thus still settles the page's call with an error.
    ~State() {
        if (!answered.load()) send(R"({"error":"the call ended without an answer"})");
    }
};

// The text is spliced in unchecked, so it must already be valid JSON: "null" gives {"ok":null},
// whereas plain words would break the envelope. error_text() does the quoting for plain messages.
void Reply::ok(std::string json) const { state_->send(R"({"ok":)" + std::move(json) + "}"); }
void Reply::error(std::string json) const { state_->send(R"({"error":)" + std::move(json) + "}"); }
void Reply::error_text(std::string_view text) const { error(json_text(Json(std::string(text)))); }

// ---- Built-in plugin: the event channel ------------------------------------------------

namespace {

// Lets pages send events to each window or to one by label. Returning true means the call has been
// answered; false leaves the answer to route.
class EventPlugin : public Plugin {
public:
    std::string_view name() const override { return "event"; }
    bool call(Shell& shell, const PluginCall& call, Reply reply) override {
        const auto& args = call.args;
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (!args.is_object() || !args.contains(key) || !args[key].is_string())
                return std::nullopt;
            return args[key].get<std::string>();
        };
        // A missing payload is sent as JSON null; any other is serialised again, so the script
        // built from it holds well-formed JSON.
        auto payload = [&] {
            return args.is_object() && args.contains("payload") ? json_text(args["payload"])
                                                                : "null";
        };
        if (call.command == "emit") {
            auto event = text("event");
            if (!event) return reply.error_text("invalid args `event` for command `emit`"), true;
            shell.emit(*event, payload());
            reply.ok("null");
        } else if (call.command == "emit_to") {
            auto event = text("event");
            // The target may be a plain string or an object with a "label" string; both forms end
            // up as one window label.
            std::optional<std::string> label = text("target");
            if (!label && args.is_object() && args.contains("target") &&
                args["target"].is_object() && args["target"].contains("label") &&
                args["target"]["label"].is_string())
                label = args["target"]["label"].get<std::string>();
            if (!event || !label)
                return reply.error_text("invalid args `event` or `target` for command `emit_to`"),
                       true;
            auto sent = shell.emit_to(*label, *event, payload());
            if (sent) reply.ok("null");
            else reply.error_text(sent.error());
        } else if (call.command == "listen") {
            // Listeners live in the page; the id lets it tell them apart.
            reply.ok(std::to_string(++next_listener_));
        } else if (call.command == "unlisten") {
            // Nothing is kept per listener on this side, so there is nothing to release.
            reply.ok("null");
        } else {
            // An unknown command leaves the reply unused, and route answers "not found".
            return false;
        }
        return true;
    }

private:
    // Incremented before use, so the first id is 1.
    std::atomic<std::uint64_t> next_listener_{0};
};

}  // namespace

// ---- The shell -------------------------------------------------------------------------

struct WindowState {
    // Signal callbacks receive a WindowState as their data and reach the shell through this
    // pointer.
    Shell::Impl* impl = nullptr;
    WindowConfig config;
    // The toplevel is destroyed in ~Shell, and the view goes with it as its child.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // An owned reference, released in ~Shell after the window is destroyed.
    WebKitUserContentManager* content = nullptr;
};

// Everything the shell owns, behind the public class. Windows and the web context belong to the
// GTK thread; other threads go through `queue`, and the atomics are what they may read directly.
struct Shell::Impl {
    Shell* self = nullptr;
    ShellOptions options;
    StateStore states;
    CommandHandler handler;
    std::vector<std::unique_ptr<Plugin>> plugins;
    // Plugins below this index have finished init(); route looks no further, so a page cannot
    // reach one that is not ready.
    std::size_t initialised = 0;
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    std::vector<std::unique_ptr<WindowState>> windows;  // fixed once run() created them
    // Set once the window list is complete. Until then find_window finds nothing, so no thread
    // reads the vector while it grows.
    std::atomic<bool> windows_ready{false};
    std::atomic<bool> running{false};
    // Makes the exit happen once, and tells run() not to enter the loop if the request came first.
    std::atomic<bool> exit_requested{false};
    RunEventHook on_event;
    WebKitWebContext* context = nullptr;
    std::vector<guint> signal_sources;

    void log(LogLevel level, std::string_view text) const {
        if (options.log) options.log(level, text);
    }

    // The first window with the label wins. The pointer stays good until ~Shell, because the list
    // holds each state through its own unique_ptr.
    const WindowState* find_window(std::string_view label) const {
        if (!windows_ready.load()) return nullptr;
        for (const auto& w : windows)
            if (w->config.label == label) return w.get();
        return nullptr;
    }

    // Continues where the last call stopped, so no plugin is initialised twice. On failure the
    // index stays at the failing plugin, which keeps it and those after it out of route's reach.
    Checked<void> init_pending_plugins() {
        for (; initialised < plugins.size(); ++initialised) {
            auto done = plugins[initialised]->init(*self);
            if (!done)
                return Failure{std::string(plugins[initialised]->name()) + ": " + done.error()};
        }
        return {};
    }

    void create_context();
    void create_window(const WindowConfig& config);
    void load_start_pages();
    void exit_now();
    void handle_message(WindowState& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void route(WindowState& window, JSCValue* value, const Reply& reply);
    void deliver(WindowState& window, const std::string& script);
    void open_externally(const std::string& uri, OpenDone done = {});
};

namespace {

// Builds the script that raises the event in a page. The name is quoted here, but the payload goes
// in as it is and must be JSON: event "moved" with payload 3 gives
// detail:{event:"moved",payload:3}.
std::string event_script(std::string_view event, const std::string& payload_json) {
    return "window.dispatchEvent(new CustomEvent(" + json_text(Json(std::string(kEventName))) +
           ",{detail:{event:" + json_text(Json(std::string(event))) + ",payload:" + payload_json +
           "}}))";
}

bool scope_allows(const std::vector<std::string>& scope, const std::string& path) {
    for (const auto& pattern : scope) {
        if (pattern == "**") return true;
        if (pattern.size() > 3 && pattern.ends_with("/**") &&
            path.starts_with(pattern.substr(0, pattern.size() - 2)))
            return true;
        if (pattern == path) return true;
    }
    return false;
}

struct Served {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
    /// The configuration's Content-Security-Policy, for the program's own pages; none for files.
    std::optional<std::string> policy;
};

// What the worker needs from the request, with the path copied so that the thread never touches
// WebKit objects.
struct SchemeJob {
    Shell::Impl* impl;
    std::string path;
    bool app_scheme;
};

// Runs on the loop's thread after serve_in_thread has returned, as WebKit's objects require.
// Propagating the pointer makes this function the owner of `served`, hence the delete at the end.
void finish_served(GObject* source, GAsyncResult* result, gpointer) {
    auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
    GError* error = nullptr;
    auto* served = static_cast<Served*>(g_task_propagate_pointer(G_TASK(result), &error));
    if (!served) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Read before the move below, which empties the vector.
    auto size = static_cast<gint64>(served->bytes.size());
    // The bytes move to a heap vector that the GBytes frees with its last reference. WebKit can go
    // on reading the stream after this function returns, and the content is not copied.
    auto* holder = new std::vector<std::uint8_t>(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        holder->data(), holder->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // The interface fetches local files through the asset scheme, a cross-origin request.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(kAppOrigin).c_str());
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    delete served;
}

/// Runs off the window thread: decompressing the script or reading a file takes a while.
void serve_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<SchemeJob*>(data);
    // The options are only read here, since several requests can be served at once on different
    // threads.
    const ShellOptions& options = job->impl->options;
    if (job->app_scheme) {
        auto resolved = options.assets.resolve(job->path);
        if (!resolved) {
            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s",
                                    job->path.c_str());
            return;
        }
        // The function passed last frees the result if the task ends without finish_served taking
        // it.
        g_task_return_pointer(
            task,
            new Served{std::move(resolved->bytes), std::string(mime_type(resolved->key)),
                       options.config.content_security_policy},
            [](gpointer p) { delete static_cast<Served*>(p); });
        return;
    }
    // Decoded before the scope check, so that the path checked is the same text as the path
    // opened.
    std::string path = percent_decode(job->path);
    if (!options.config.asset_protocol || !scope_allows(options.config.asset_scope, path)) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                "%s is outside the asset scope", path.c_str());
        return;
    }
    std::error_code code;
    std::ifstream in;
    // With the error code argument a missing or unreadable path gives false instead of throwing.
    // Folders and devices are not opened either, and all of them end in the "cannot read" answer.
    if (std::filesystem::is_regular_file(path, code)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "cannot read %s",
                                path.c_str());
        return;
    }
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    gboolean uncertain = FALSE;
    // Guesses from both the name and the content. The two strings returned are ours to free, so
    // the type is copied out first.
    gchar* type = g_content_type_guess(path.c_str(), bytes.data(), bytes.size(), &uncertain);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    std::string content_type = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
    g_task_return_pointer(task, new Served{std::move(bytes), std::move(content_type), {}},
                          [](gpointer p) { delete static_cast<Served*>(p); });
}

// The task holds a reference to the request as its source object, and the running thread holds the
// task, so the local reference can be dropped at once.
void serve_scheme(WebKitURISchemeRequest* request, Shell::Impl* impl, bool app_scheme) {
    GTask* task = g_task_new(request, nullptr, finish_served, nullptr);
    g_task_set_task_data(
        task, new SchemeJob{impl, webkit_uri_scheme_request_get_path(request), app_scheme},
        [](gpointer p) { delete static_cast<SchemeJob*>(p); });
    g_task_run_in_thread(task, serve_in_thread);
    g_object_unref(task);
}

// FALSE leaves the decision to WebKit, which loads the page; TRUE says it was settled here. A
// clicked https link opens in the browser and the view stays put, while a script that redirects to
// the same address is only logged.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    // Has to come first: a response decision is not a navigation decision, and the cast below
    // would not fit it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* window = static_cast<WindowState*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool own = is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc";
    // Pages of the application load in the view itself; asking for a new window with one is
    // refused below.
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    bool user_link =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    bool web =
        uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
    if (!own && user_link && web) {
        window->impl->open_externally(uri);
    } else {
        window->impl->log(LogLevel::Warn, "blocked navigation to " + uri);
    }
    return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<WindowState*>(data);
    window->impl->handle_message(*window, value, reply);
    return TRUE;  // answered, now or later, through the reply
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<WindowState*>(data);
    // The last window closing is the exit request; another one just hides.
    std::size_t visible = 0;
    for (const auto& w : window->impl->windows)
        if (gtk_widget_get_visible(w->window)) ++visible;
    // With two windows visible the closed one hides and can be shown again; with one left the
    // shell exits.
    if (visible <= 1) window->impl->self->request_exit();
    else gtk_widget_hide(window->window);
    // TRUE stops GTK from destroying the window, which must live until ~Shell because WindowState
    // still points to it.
    return TRUE;
}

}  // namespace

void Shell::Impl::open_externally(const std::string& uri, OpenDone done) {
    log(LogLevel::Info, "opening " + uri + " in the browser");
    // A configured hook replaces the desktop's launcher, and its outcome counts as success.
    if (options.open_url) {
        options.open_url(uri);
        if (done) done(std::nullopt);
        return;
    }
    // A local path goes to the opener as the file: address it stands for.
    std::string address = uri;
    if (uri.starts_with("/")) {
        if (gchar* file = g_filename_to_uri(uri.c_str(), nullptr, nullptr)) {
            address = file;
            g_free(file);
        }
    }
    // Keeps the call's values until the launch finishes, long after this function has returned;
    // the callback takes ownership and frees them on each path.
    struct Pending {
        Impl* impl;
        std::string uri;
        OpenDone done;
    };
    g_app_info_launch_default_for_uri_async(
        address.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            std::optional<std::string> failure;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                failure = "cannot open " + pending->uri + ": " + error->message;
                // The warning is logged only while run() is active, but `done` is called either
                // way.
                if (pending->impl->running.load()) pending->impl->log(LogLevel::Warn, *failure);
                g_error_free(error);
            }
            if (pending->done) pending->done(std::move(failure));
        },
        new Pending{this, uri, std::move(done)});
}

void Shell::Impl::create_context() {
    std::filesystem::create_directories(options.data_dir);
    std::filesystem::create_directories(options.cache_dir);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", options.data_dir.c_str(),
                                        "base-cache-directory", options.cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure lets pages of these schemes use what browsers reserve for secure origins; CORS lets a
    // page of one scheme fetch from the other. The copy to std::string supplies the terminating
    // NUL that a string_view does not promise.
    for (auto scheme : {kAppScheme, kAssetScheme}) {
        std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    webkit_web_context_register_uri_scheme(
        context, std::string(kAppScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            serve_scheme(request, static_cast<Impl*>(data), true);
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, std::string(kAssetScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            serve_scheme(request, static_cast<Impl*>(data), false);
        },
        this, nullptr);
}

// Signals are connected with state.get(). That address stays valid when the unique_ptr moves into
// `windows`, since the object itself does not move.
void Shell::Impl::create_window(const WindowConfig& config) {
    auto state = std::make_unique<WindowState>();
    state->impl = this;
    state->config = config;
    state->content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        state->content, std::string(kBridgeName).c_str(), nullptr);
    // The signal's detail names the bridge, so only messages posted to that handler arrive.
    // Answers go through the reply object passed along.
    g_signal_connect(state->content,
                     ("script-message-with-reply-received::" + std::string(kBridgeName)).c_str(),
                     G_CALLBACK(on_script_message), state.get());

    // Context and content manager can be given only at construction, hence g_object_new with both
    // properties.
    state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", state->content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(state->view);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                options.console_to_stdout);
    g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
    // The web view accepts drops by default; unless the window wants files, it stops being a drop
    // target.
    if (!config.file_drop) gtk_drag_dest_unset(GTK_WIDGET(state->view));

    state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(state->window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorated);
    if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    int side = options.window_icon_size;
    // Four bytes a pixel: a side of 32 needs 32 * 32 * 4 = 4096 bytes. Any other length would make
    // the pixbuf read past the data, so the icon is left out. The cast first makes the product a
    // size_t, which an int could overflow.
    if (side > 0 && options.window_icon.size() == static_cast<std::size_t>(side) * side * 4) {
        // The pixels are borrowed, not copied; they live in `options`, which outlasts the windows.
        GBytes* pixels = g_bytes_new_static(options.window_icon.data(), options.window_icon.size());
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
        g_bytes_unref(pixels);
    }
    // The container takes over the view's floating reference, so the view needs no unref of its
    // own.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
    // Showing a window does not show its children, so the view is shown even if the window starts
    // hidden.
    gtk_widget_show(GTK_WIDGET(state->view));
    g_signal_connect(state->window, "delete-event", G_CALLBACK(on_delete), state.get());
    if (config.visible) gtk_widget_show(state->window);
    windows.push_back(std::move(state));
}

void Shell::Impl::load_start_pages() {
    for (auto& w : windows) {
        // Leading slashes are removed because one is added below: "/index.html" and "index.html"
        // load the same address, and an empty page loads the origin's root.
        std::string page = w->config.start_page;
        while (!page.empty() && page.front() == '/') page.erase(0, 1);
        webkit_web_view_load_uri(w->view, (std::string(kAppOrigin) + "/" + page).c_str());
    }
}

// Must run on the GTK thread. No callback is given, so a script that fails in the page goes
// unnoticed here.
void Shell::Impl::deliver(WindowState& window, const std::string& script) {
    webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Shell::Impl::handle_message(WindowState& window, JSCValue* value,
                                 WebKitScriptMessageReply* raw_reply) {
    // Built before routing, so that even a message that cannot be parsed gets an answer. If route
    // has already answered when something throws, the second answer is dropped by Reply::State.
    Reply reply(std::make_shared<Reply::State>(queue, raw_reply, jsc_value_get_context(value)));
    // Nothing thrown may cross into GTK: a failure becomes the call's answer.
    try {
        route(window, value, reply);
    } catch (const std::exception& e) {
        reply.error_text(std::string("the call failed: ") + e.what());
    } catch (...) {
        reply.error_text("the call failed");
    }
}

// Turns one page message into a call: works out its origin, parses name and arguments, then picks
// the plugin or the core handler. Each early return answers first, so the page learns why its call
// failed.
void Shell::Impl::route(WindowState& window, JSCValue* value, const Reply& reply) {
    CallOrigin origin;
    origin.window = window.config.label;
    // The address is null before the first load; the origin then stays empty and does not count as
    // local.
    if (const char* uri = webkit_web_view_get_uri(window.view)) origin.url = uri;
    origin.local = is_app_url(origin.url);

    char* text =
        jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    Json message = options.parse_call(text ? text : "");
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
        return reply.error_text("invalid call: expected {\"cmd\": name, \"args\": {...}}");
    std::string name = message["cmd"].get<std::string>();
    Json args = message.contains("args") && !message["args"].is_null() ? std::move(message["args"])
                                                                       : Json::object();
    // Raw bytes travel as base64 text, a third above their size, where a list of numbers
    // would be three to four times it; they reach the handler as a binary value.
    if (auto bytes = message.find("bytes"); bytes != message.end()) {
        auto decoded =
            bytes->is_string() ? decode_base64(bytes->get_ref<const std::string&>()) : std::nullopt;
        if (!decoded) return reply.error_text("invalid call: \"bytes\" must be base64 text");
        args = Json::binary(std::move(*decoded));
    }

    if (name.starts_with("plugin:")) {
        // The permission check comes before the lookup, so a command that is not permitted gets
        // the same refusal whether or not its plugin exists.
        const Capability* allowed = options.capabilities.allow(name, origin.window, origin.local);
        if (!allowed) return reply.error_text(not_allowed_message(name));
        auto bar = name.find('|');
        if (bar == std::string::npos) return reply.error_text("Command " + name + " not found");
        // "plugin:" has 7 characters. In "plugin:fs|read_text_file" the bar is at 9, so the plugin
        // is the 2 characters from 7, "fs", and the command starts at 10. Both are views into
        // `name`, valid only during this call; a plugin that answers later must copy them.
        std::string_view plugin_name = std::string_view(name).substr(7, bar - 7);
        std::string_view command = std::string_view(name).substr(bar + 1);
        const Scope* scope = allowed->scope ? options.capabilities.scope(*allowed->scope) : nullptr;
        for (std::size_t i = 0; i < initialised; ++i) {
            if (plugins[i]->name() != plugin_name) continue;
            PluginCall call{command, args, origin, scope};
            if (!plugins[i]->call(*self, call, reply))
                reply.error_text("Command " + name + " not found");
            return;
        }
        return reply.error_text("plugin " + std::string(plugin_name) + " not found");
    }
    // The core's commands answer pages of the application only.
    if (!origin.local)
        return reply.error_text("Command " + name + " not allowed from " + origin.url);
    // The handler may keep the reply and answer later; returning false means it does not know the
    // command.
    if (!handler || !handler(origin, name, std::move(args), reply))
        reply.error_text("Command " + name + " not found");
}

// Runs on the loop's thread. Two signals, or a signal and a closed window, still raise
// ExitRequested once, and the hook runs before the loop is told to stop.
void Shell::Impl::exit_now() {
    if (exit_requested.exchange(true)) return;
    if (on_event) on_event(*self, RunEvent::ExitRequested);
    gtk_main_quit();
}

Shell::Shell(ShellOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->options = std::move(options);
    // Registered first, which also reserves the name: add_plugin refuses another plugin called
    // "event".
    impl_->plugins.push_back(std::make_unique<EventPlugin>());
}

Shell::~Shell() {
    // Closed before anything is torn down, so no queued task can run against a window that is
    // being destroyed.
    impl_->queue->close();
    // The signal sources carry a pointer to this Shell and must not fire after it is gone.
    for (auto source : impl_->signal_sources) g_source_remove(source);
    for (auto& w : impl_->windows) {
        // Disconnected first, so no callback reaches a window being destroyed.
        g_signal_handlers_disconnect_by_data(w->content, w.get());
        g_signal_handlers_disconnect_by_data(w->view, w.get());
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        webkit_user_content_manager_unregister_script_message_handler(
            w->content, std::string(kBridgeName).c_str());
        // Takes the view down with the window, so the content manager's reference is released only
        // afterwards.
        gtk_widget_destroy(w->window);
        g_object_unref(w->content);
    }
    impl_->windows_ready = false;
    impl_->windows.clear();
    if (impl_->context) g_object_unref(impl_->context);
    // Let the web processes see their views go before the process ends; bounded, in case a
    // source stays ready for ever.
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i)
        g_main_context_iteration(nullptr, FALSE);
}

const AppConfig& Shell::config() const { return impl_->options.config; }
const std::vector<std::string>& Shell::arguments() const { return impl_->options.arguments; }
StateStore& Shell::states() { return impl_->states; }
void Shell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

// Names must be unique because route stops at the first match. Before run() the plugin only joins
// the list; while running it is initialised at once.
Checked<void> Shell::add_plugin(std::unique_ptr<Plugin> plugin) {
    for (const auto& p : impl_->plugins)
        if (p->name() == plugin->name())
            return Failure{"plugin " + std::string(plugin->name()) + " is already registered"};
    impl_->plugins.push_back(std::move(plugin));
    if (impl_->running.load()) return impl_->init_pending_plugins();
    return {};
}

// The order of the steps matters: plugins are ready before any window exists, setup sees the
// windows but no page has loaded yet, and pages load last, so their first calls find everything in
// place. Blocks until exit_now ends the loop.
Checked<void> Shell::run(const SetupHook& setup, RunEventHook on_event) {
    // Unlike gtk_init, this reports a missing display instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) return Failure{"cannot open the display"};
    impl_->on_event = std::move(on_event);
    impl_->running = true;
    if (auto plugins = impl_->init_pending_plugins(); !plugins)
        return Failure{"error while building the application: " + plugins.error()};
    impl_->create_context();
    for (const auto& window : impl_->options.config.windows) impl_->create_window(window);
    impl_->windows_ready = true;
    if (setup)
        if (auto done = setup(*this); !done) return Failure{"Failed to setup app: " + done.error()};
    // GLib runs these callbacks from the main loop, not inside the signal handler, so they may
    // lock and allocate. Keeping the source installed means a second Ctrl+C is caught as well.
    for (int signal : {SIGINT, SIGTERM})
        impl_->signal_sources.push_back(g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<Shell*>(data)->request_exit();
                return G_SOURCE_CONTINUE;
            },
            this));
    impl_->load_start_pages();
    if (impl_->on_event) impl_->on_event(*this, RunEvent::Ready);
    // gtk_main_quit cannot stop a loop that has not begun, so an exit already requested skips it.
    if (!impl_->exit_requested.load()) gtk_main();
    impl_->running = false;
    return {};
}

// May be called from any thread: the script is built here, and the windows are touched only in the
// posted task. One shared string serves them all. An event sent after the queue has closed is lost
// without notice.
void Shell::emit(std::string_view event, const std::string& payload_json) {
    auto script = std::make_shared<std::string>(event_script(event, payload_json));
    Impl* impl = impl_.get();
    impl_->queue->post([impl, script] {
        for (auto& w : impl->windows) impl->deliver(*w, *script);
    });
}

// Success means the script was queued, not that the page has handled it. An unknown label fails at
// once, as does any label before run() has created the windows.
Checked<void> Shell::emit_to(std::string_view label, std::string_view event,
                             const std::string& payload_json) {
    auto* target = const_cast<WindowState*>(impl_->find_window(label));
    if (!target) return Failure{"no window labeled '" + std::string(label) + "' found"};
    auto script = std::make_shared<std::string>(event_script(event, payload_json));
    Impl* impl = impl_.get();
    if (!impl_->queue->post([impl, target, script] { impl->deliver(*target, *script); }))
        return Failure{"the event loop has ended"};
    return {};
}

Checked<void> Shell::show_window(std::string_view label) {
    auto* target = const_cast<WindowState*>(impl_->find_window(label));
    if (!target) return Failure{"no window labeled '" + std::string(label) + "' found"};
    // Presenting shows a hidden window and asks for it to be brought to the front.
    if (!impl_->queue->post([target] { gtk_window_present(GTK_WINDOW(target->window)); }))
        return Failure{"the event loop has ended"};
    return {};
}

bool Shell::post(std::function<void()> task) { return impl_->queue->post(std::move(task)); }

void Shell::open_url(std::string uri, OpenDone done) {
    Impl* impl = impl_.get();
    // The lambda is mutable so that `done` can be moved on to the launch when the task runs.
    impl_->queue->post([impl, uri = std::move(uri), done = std::move(done)]() mutable {
        impl->open_externally(uri, std::move(done));
    });
}

// Only posts the exit, so it may be called from any thread; a caller on the loop gets control back
// before the loop ends.
void Shell::request_exit() {
    Impl* impl = impl_.get();
    impl_->queue->post([impl] { impl->exit_now(); });
}

// The pointer is borrowed and null for an unknown label. Whoever uses it must be on the GTK thread
// and not keep it past the Shell.
void* Shell::web_view(std::string_view label) const {
    auto* w = impl_->find_window(label);
    return w ? w->view : nullptr;
}

void* Shell::window(std::string_view label) const {
    auto* w = impl_->find_window(label);
    return w ? w->window : nullptr;
}

}  // namespace shell
