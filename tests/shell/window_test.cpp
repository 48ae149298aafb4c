// The shell with a real window and web view under a private X server: the bridge, events,
// capabilities, navigation and both URL schemes, driven from the page itself.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "commands/table.h"
#include "app/known_folders.h"
#include "core/context.h"
#include "core/desktop.h"
#include "system/system.h"
#include "runtime/runtime.h"
#include "shell/plugins/plugins.h"

namespace tarvenel {
namespace {

using Json = nlohmann::ordered_json;

// Sends `count` events whose payloads are their own index, so a receiver can prove order and
// completeness from the payloads alone: a count of 3 gives 0, 1, 2. The first failed send ends the
// loop and its error becomes the command's result; a count of 0 sends nothing and succeeds.
asio::awaitable<Result<void>> emit_sequence(App& app, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (auto sent = app.emit("tick", i); !sent) co_return sent;
    co_return Result<void>{};
}

// The gate between `hold` and `release`, atomic because the two may run on different threads. It
// is set once and not cleared again, so a later `hold` in the same process would return at once.
std::atomic<bool> released{false};

/// Holds its caller until `release` is called; its task waits without holding a thread.
asio::awaitable<Result<void>> hold() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!released.load()) {
        // Set anew in each round: a timer that has already expired would complete the next wait
        // immediately, and the loop would spin instead of sleeping.
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return Result<void>{};
}

// The exchange reads and sets in one step, so of several calls just the first, which finds the
// gate still closed, returns true.
bool release() { return released.exchange(true) == false; }

// Gives back its argument unchanged, so a difference between the bytes sent and the bytes answered
// must come from the transport.
std::vector<std::uint8_t> echo_bytes(std::vector<std::uint8_t> data) { return data; }

// The application's own commands plus four for these tests. The names in braces follow the
// function's parameters; the page sends just `count` to emit_sequence, and the App is supplied on
// this side.
std::vector<commands::Command> test_table() {
    auto table = commands::command_table();
    table.push_back(commands::command<&emit_sequence>("emit_sequence", {"app", "count"}));
    table.push_back(commands::command<&hold>("hold", {}));
    table.push_back(commands::command<&release>("release", {}));
    table.push_back(commands::command<&echo_bytes>("echo_bytes", {"data"}));
    return table;
}

std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, to
    // which the buffer is then cut.
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

// The script's address must equal a key in the fixture's `files`. Otherwise the script is not
// served, `pageReady` stays unset and with_window reports a page that did not load.
constexpr std::string_view kPage =
    R"(<!doctype html><html><head><title>Tarvenel</title><meta charset="UTF-8">)"
    R"(<script type="module" crossorigin src="/assets/index.js"></script></head>)"
    R"(<body><div id="app"></div></body></html>)";
// The page's half of the bridge: a call travels as one JSON text and its answer comes back as
// another, while events pile up in `seen` until a test reads them. `pageReady` is set last, so
// once it is true the other names exist. The text starts with a line break, which counts when
// BothSchemesServe compares it.
constexpr std::string_view kScript = R"(
window.call = async (cmd, args) =>
  JSON.parse(await window.webkit.messageHandlers.tarvenel.postMessage(JSON.stringify({ cmd, args })));
window.seen = [];
window.addEventListener("tarvenel:event", (e) => window.seen.push(e.detail));
window.pageReady = true;
)";

/// A plugin of the capability table, to show that an allowed call reaches its plugin.
class OsPlugin : public shell::Plugin {
public:
    std::string_view name() const override { return "os"; }
    // Returning false leaves the command unhandled and the reply unused. The reply takes JSON
    // text, hence the inner quotes: the page receives the string x86_64.
    bool call(shell::Shell&, const shell::PluginCall& call, shell::Reply reply) override {
        if (call.command != "arch") return false;
        reply.ok(R"("x86_64")");
        return true;
    }
};

/// Records when it is initialised, and whether the window existed then.
class RecordingPlugin : public shell::Plugin {
public:
    // Keeps a reference to the caller's list, so several plugins write into one sequence; the list
    // must outlive the shell that owns them.
    RecordingPlugin(std::string name, std::vector<std::string>& order)
        : name_(std::move(name)), order_(order) {}
    std::string_view name() const override { return name_; }
    // Looks the window up at the moment of the call, so the entry tells on which side of the
    // window's creation the plugin was initialised: "first before window" or "third with window".
    // The empty result means success.
    shell::Checked<void> init(shell::Shell& shell) override {
        order_.push_back(name_ + (shell.window("main") ? " with window" : " before window"));
        return {};
    }
    bool call(shell::Shell&, const shell::PluginCall&, shell::Reply) override { return false; }

private:
    std::string name_;
    std::vector<std::string>& order_;
};

/// Runs the main loop until `done` holds; a hang guard, not a timing check.
template <class Pred>
bool spin_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // This source does no work; it wakes the blocking iteration below every 10 ms. Without it the
    // loop could sleep past the deadline when nothing else happens, and a condition that changes
    // without a main loop event would not be looked at again.
    guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // Asked once more after the loop, so a condition that came true in the last iteration counts
    // even when the deadline has passed. `done` therefore runs again after it has succeeded and
    // must bear being repeated.
    return done();
}

/// Runs an async function body in the page and returns its value as JSON text.
std::string js(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        std::string json, error;
    };
    // Shared with the callback, which may come after a timed-out wait has given up.
    auto outcome = std::make_shared<Outcome>();
    // The text is treated as the body of an async function, so it may use `await` and `return`.
    // The length of -1 means that it ends at its null character. The answer comes through the main
    // loop, which is why the caller has to spin it.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap-allocated pointer passed as user data, so it is freed on the
            // success path and on the error path, while the outcome itself lives on as long as the
            // waiting side still holds it.
            std::unique_ptr<std::shared_ptr<Outcome>> held(
                static_cast<std::shared_ptr<Outcome>*>(data));
            Outcome& out = **held;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                out.error = error->message;
                g_error_free(error);
            } else {
                // Null stands for a value that has no JSON form. It is recorded as the word
                // undefined, which is not valid JSON, so a caller that parses the answer must have
                // its script return a value.
                char* json = jsc_value_to_json(value, 0);
                out.json = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            // Set after a script error too, so that a failing script ends the wait at once instead
            // of running into the time limit.
            out.done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    // Neither a timeout nor a script error stops the test here: the failure is recorded and the
    // caller goes on with empty text.
    if (!spin_until([&] { return outcome->done; })) ADD_FAILURE() << "no answer to: " << body;
    if (!outcome->error.empty()) ADD_FAILURE() << outcome->error << " in: " << body;
    // The text is JSON, not the bare value: a returned string keeps its quotes, so dark arrives as
    // "dark" in quotes, and the number 1 arrives as the single character 1.
    return outcome->json;
}

// The command name is quoted as a string, but `args` is pasted into the script as source. A
// JavaScript literal with bare keys, such as {directory: true}, works as well as dumped JSON.
Json call(WebKitWebView* view, const std::string& cmd, const std::string& args = "{}") {
    auto text = js(view, "return await call(" + Json(cmd).dump() + ", " + args + ");");
    // With exceptions turned off, text that cannot be parsed gives a discarded value, which fails
    // the caller's comparison instead of throwing through the main loop.
    return Json::parse(text, nullptr, false);
}

/// What a menu item's label shows as its accelerator: the visible binding of its first
/// accelerator closure (gtk_accel_label_get_accel reports only a label's own fixed one).
std::string shown_accelerator(GtkWidget* item) {
    GList* closures = gtk_widget_list_accel_closures(item);
    GtkAccelKey* bound = nullptr;
    if (closures) {
        auto* closure = static_cast<GClosure*>(closures->data);
        // Walks the group's entries and stops at the one whose closure is the very object taken
        // from the item; pointers are compared, not keys, so another item with the same binding
        // cannot be mistaken for it.
        bound = gtk_accel_group_find(
            gtk_accel_group_from_accel_closure(closure),
            [](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean {
                return found == wanted;
            },
            closure);
    }
    g_list_free(closures);
    // An item without a binding, or with a hidden one, gives empty text. Callers that join label
    // and accelerator with a space then get "Exit " with the space at its end.
    if (!bound || !(bound->accel_flags & GTK_ACCEL_VISIBLE)) return std::string();
    gchar* text = gtk_accelerator_get_label(bound->accel_key, bound->accel_mods);
    std::string shown = text;
    g_free(text);
    return shown;
}

// Gives each test its own runtime, app and dispatcher, and `with_window` joins them to a real
// shell. Members are built in the order written, so the runtime, state, event types and windows
// that the app is made from must stand before it. `with_window` stops the runtime at its end, so a
// test calls it at most once.
class ShellWindow : public ::testing::Test {
protected:
    runtime::Runtime runtime{runtime::RuntimeOptions{.worker_threads = 2}};
    AppState state;
    EventRegistry event_types;
    core::ShellWindows windows;
    App app{Folders{},
            windows,
            event_types,
            state.parts(),
            [this](asio::awaitable<void> task) { runtime.spawn(std::move(task)); },
            &windows};
    commands::Dispatcher dispatcher{test_table()};
    // The two assets of the test page, stored Brotli-compressed under the paths the page asks for;
    // the page must get the plain text back.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files{
        {"/index.html", compress(kPage)}, {"/assets/index.js", compress(kScript)}};
    std::vector<shell::AssetEntry> entries;
    // Guards `log`, which the shell's log hook appends to and `logged` searches.
    std::mutex log_mutex;
    std::vector<std::string> log;
    std::vector<std::string> opened;  // links sent to the browser

    // Matches any part of a line, so a test need not know what the shell writes before or after
    // the text.
    bool logged(std::string_view text) {
        std::lock_guard lock(log_mutex);
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    /// Opens the window on the test page, runs `body` once the page is ready, then exits.
    void with_window(const std::function<void(shell::Shell&, WebKitWebView*)>& body,
                     std::filesystem::path data_dir = {},
                     const shell::Shell::SetupHook& setup = nullptr,
                     std::vector<std::unique_ptr<shell::Plugin>> plugins = {}) {
        auto context = core::build_context();
        // A fatal assertion returns from this function alone, not from the test that called it.
        ASSERT_TRUE(context) << context.error();
        for (const auto& [key, bytes] : files) entries.push_back({key, bytes});
        // Without a folder from the caller, each test gets one named after itself, so stored page
        // data does not pass from one test to another. The storage tests name a folder because
        // they need exactly that to happen.
        if (data_dir.empty())
            data_dir = std::filesystem::path(::testing::TempDir()) / "shell-window" /
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
        shell::ShellOptions options;
        options.config = context->config;
        options.capabilities = context->capabilities;
        options.assets = shell::AssetTable(entries);
        options.window_icon = context->window_icon;
        options.data_dir = data_dir / "data";
        options.cache_dir = data_dir / "cache";
        options.console_to_stdout = true;
        options.log = [this](shell::LogLevel, std::string_view text) {
            std::lock_guard lock(log_mutex);
            log.emplace_back(text);
        };
        // Links are recorded instead of being opened, so tests can check both that a link was
        // handed over and that none was.
        options.open_url = [this](const std::string& url) { opened.push_back(url); };
        shell::Shell shell(std::move(options));
        // Plugins are added before the run, which initialises them before the window exists. This
        // one comes first in every window opened here, so a caller's plugin needs a name other
        // than "os".
        ASSERT_TRUE(shell.add_plugin(std::make_unique<OsPlugin>()));
        for (auto& plugin : plugins) ASSERT_TRUE(shell.add_plugin(std::move(plugin)));
        shell.set_command_handler(core::command_handler(dispatcher, app));
        // Lets the app reach this shell's windows. The link has to be cut again after the run,
        // because `windows` is a member of the fixture and outlives the shell, which is local to
        // this function.
        windows.attach(&shell);
        bool ran_body = false;
        auto ran = shell.run(setup, [&](shell::Shell& s, shell::RunEvent event) {
            if (event != shell::RunEvent::Ready) return;
            auto* view = WEBKIT_WEB_VIEW(s.web_view("main"));
            ASSERT_TRUE(view);
            // Loading goes on after the Ready event, so the page is asked again and again. The
            // strict comparison makes an unset flag give "false" rather than an undefined value.
            bool ready =
                spin_until([&] { return js(view, "return window.pageReady === true;") == "true"; });
            // Says only that the Ready event came. A page that failed to load is reported
            // separately, and the shell is asked to exit in both cases so that the run can end.
            ran_body = true;
            if (ready) body(s, view);
            else ADD_FAILURE() << "the page did not load";
            s.request_exit();
        });
        windows.attach(nullptr);
        runtime.stop();
        EXPECT_TRUE(ran) << ran.error();
        EXPECT_TRUE(ran_body);
    }
};

TEST_F(ShellWindow, CommandsRoundTrip) {
    with_window([&](shell::Shell& shell, WebKitWebView* view) {
        auto* window = GTK_WIDGET(shell.window("main"));
        // The window exists from the start but stays hidden until the page calls
        // close_splashscreen further down.
        EXPECT_FALSE(gtk_widget_get_visible(window));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Tarvenel");
        GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
        ASSERT_TRUE(icon);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));

        EXPECT_EQ(call(view, "memory_size"), Json({{"ok", system::memory_size()}}));
        auto lexed = call(view, "lex_pgn", R"({pgn: "1. e4 e5"})");
        ASSERT_TRUE(lexed.contains("ok")) << lexed.dump();
        // The move number yields no entry of its own: "1. e4 e5" gives two, one for each move.
        EXPECT_EQ(lexed["ok"].size(), 2u);
        EXPECT_EQ(call(view, "lex_pgn"),
                  Json({{"error",
                         "invalid args `pgn` for command `lex_pgn`: command lex_pgn missing "
                         "required key pgn"}}));
        EXPECT_EQ(call(view, "no_such_command"),
                  Json({{"error", "Command no_such_command not found"}}));

        // Every one of many calls in flight gets exactly its own answer.
        auto many = Json::parse(js(view, R"(
            const answers = await Promise.all([...Array(100).keys()].map(
                (i) => call("lex_pgn", { pgn: "{" + i + "}" })));
            return answers.map((a) => a.ok[0].value);)"));
        // Call number i sends its index as a PGN comment, so the answer at place 42 must be the
        // text 42. Answers swapped between calls would show up as a mismatch.
        ASSERT_EQ(many.size(), 100u);
        for (int i = 0; i < 100; ++i) EXPECT_EQ(many[i], std::to_string(i));

        EXPECT_EQ(call(view, "close_splashscreen"), Json({{"ok", nullptr}}));
        // The visible state is awaited apart from the answer, so the test does not depend on which
        // of the two comes first.
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(window); }));
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
        EXPECT_EQ(width, 1200);
        EXPECT_EQ(height, 800);
        EXPECT_EQ(call(view, "close_splashscreen"), Json({{"ok", nullptr}}));  // already shown
    });
}

TEST_F(ShellWindow, RawBytesReachTheCoreWhole) {
    with_window([&](shell::Shell&, WebKitWebView* view) {
        // Sends `bytes` in place of `args`. The second parameter is a JavaScript expression
        // evaluated in the page, which is how both a btoa call and a plain array can be passed.
        auto send = [&](const std::string& cmd, const std::string& bytes) {
            return Json::parse(js(view,
                                  "return JSON.parse(await window.webkit.messageHandlers"
                                  ".tarvenel.postMessage(JSON.stringify({cmd: " +
                                      Json(cmd).dump() + ", bytes: " + bytes + "})));"));
        };
        // Every byte value, and both paddings.
        std::vector<std::uint8_t> all(256);
        for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
        // 256 bytes are 85 groups of three and one byte over, so this text ends with two padding
        // signs.
        const std::string every = "btoa(String.fromCharCode(...Array(256).keys()))";
        EXPECT_EQ(send("echo_bytes", every), Json({{"ok", all}}));
        // One padding sign, with both of the alphabet's special characters: the values 62, 63 and
        // 60 join to the bits 11111011 11111111, which are the two bytes fb and ff. The next line
        // has two signs and gives the single byte ff.
        EXPECT_EQ(send("echo_bytes", R"("+/8=")"), Json({{"ok", {0xfb, 0xff}}}));
        EXPECT_EQ(send("echo_bytes", R"("/w==")"), Json({{"ok", {0xff}}}));
        // The base64 is well formed and stands for the text "1.", so what is refused is the kind
        // of payload: this command looks for a named argument, which raw bytes do not have.
        EXPECT_EQ(send("lex_pgn", R"("MS4=")"),
                  Json({{"error",
                         "invalid args `pgn` for command `lex_pgn`: command lex_pgn expected a "
                         "value for key pgn but the IPC call used a bytes payload"}}));
        // In turn: a missing padding sign, padding in the middle, a character outside the
        // alphabet, and an array where text is required. They share one message.
        for (const char* bad : {R"("MS4")", R"("M=S4")", R"("MS*=")", "[49, 46]"})
            EXPECT_EQ(send("echo_bytes", bad),
                      Json({{"error", "invalid call: \"bytes\" must be base64 text"}}))
                << bad;
    });
}

TEST_F(ShellWindow, EventsArriveInOrderBeforeTheAnswer) {
    with_window([&](shell::Shell&, WebKitWebView* view) {
        // `seen` is read directly after the answer, with no wait between, so all the ticks must
        // already have been delivered by then. The event the page emits itself is given one turn
        // of the timer queue before it is looked for.
        auto result = Json::parse(js(view, R"(
            window.seen = [];
            const answer = await call("emit_sequence", { count: 300 });
            const ticks = window.seen.filter((e) => e.event === "tick").map((e) => e.payload);
            await call("plugin:event|emit", { event: "from-page", payload: { n: 1 } });
            await new Promise((r) => setTimeout(r, 0));
            return [answer, ticks, window.seen.filter((e) => e.event === "from-page")];)"));
        ASSERT_EQ(result.size(), 3u) << result.dump();
        EXPECT_EQ(result[0], Json({{"ok", nullptr}}));
        ASSERT_EQ(result[1].size(), 300u);
        // Comparing each payload with its position rules out loss, repetition and reordering
        // together.
        for (std::uint32_t i = 0; i < 300; ++i) EXPECT_EQ(result[1][i], i);
        // The page's JSON of an event record may list its keys in either order.
        EXPECT_EQ(nlohmann::json::parse(result[2].dump()),
                  nlohmann::json::parse(R"([{"event":"from-page","payload":{"n":1}}])"));
    });
}

TEST_F(ShellWindow, AsyncCommandsLeaveTheWindowThreadFree) {
    with_window([&](shell::Shell&, WebKitWebView* view) {
        // `hold` cannot finish before `release` is called, and `held` turns false only when its
        // answer arrives. The memory_size answer therefore has to overtake it; were the window
        // thread blocked by `hold`, the script would get no further than that call.
        auto result = Json::parse(js(view, R"(
            let held = true;
            const holding = call("hold").then((answer) => { held = false; return answer; });
            const memory = await call("memory_size");
            const heldMeanwhile = held;
            await call("release");
            return [typeof memory.ok, heldMeanwhile, await holding];)"));
        EXPECT_EQ(result, Json::parse(R"(["number", true, {"ok": null}])"));
    });
}

TEST_F(ShellWindow, PluginsAndSetUpFollowTheirOrder) {
    // Declared before the plugins and the shell, which refer to it until `with_window` returns.
    std::vector<std::string> order;
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(std::make_unique<RecordingPlugin>("first", order));
    plugins.push_back(std::make_unique<RecordingPlugin>("second", order));
    // Runs between the two groups of plugins: those added before the run are already initialised,
    // and the window is there but not yet shown. A plugin added at this point is initialised with
    // the window present.
    auto setup = [&](shell::Shell& shell) -> shell::Checked<void> {
        auto* window = GTK_WIDGET(shell.window("main"));
        order.push_back(window && !gtk_widget_get_visible(window) ? "setup, window hidden"
                                                                  : "setup");
        return shell.add_plugin(std::make_unique<RecordingPlugin>("third", order));
    };
    with_window(
        [&](shell::Shell& shell, WebKitWebView*) {
            // A name already taken is refused. The refused plugin is not initialised either, or
            // the list below would hold a fifth entry.
            EXPECT_FALSE(shell.add_plugin(std::make_unique<RecordingPlugin>("first", order)));
        },
        {}, setup, std::move(plugins));
    EXPECT_EQ(order, (std::vector<std::string>{"first before window", "second before window",
                                               "setup, window hidden", "third with window"}));
}

TEST_F(ShellWindow, AFailingSetUpStopsStartUp) {
    // Builds its own shell, because `with_window` expects the run to succeed and the page to open.
    // No assets or command handler are needed, since start-up ends in the set-up hook.
    auto context = core::build_context();
    ASSERT_TRUE(context);
    shell::ShellOptions options;
    options.config = context->config;
    options.data_dir = std::filesystem::path(::testing::TempDir()) / "shell-setup-failure" / "data";
    options.cache_dir =
        std::filesystem::path(::testing::TempDir()) / "shell-setup-failure" / "cache";
    shell::Shell shell(std::move(options));
    bool ready = false;
    auto ran =
        shell.run([](shell::Shell&) -> shell::Checked<void> { return shell::Failure{"no folder"}; },
                  [&](shell::Shell&, shell::RunEvent) { ready = true; });
    ASSERT_FALSE(ran);
    // The run puts its own words in front of the text the hook returned.
    EXPECT_EQ(ran.error(), "Failed to setup app: no folder");
    // The callback sets the flag for whatever event it gets, so false means that no event was
    // delivered at all.
    EXPECT_FALSE(ready);
}

TEST_F(ShellWindow, PluginCommandsPassTheCapabilityCheck) {
    with_window([&](shell::Shell&, WebKitWebView* view) {
        // No window plugin is added in this test, yet the answer speaks of permission: the
        // capability check comes before the plugin is looked for. The same holds for hostname,
        // which OsPlugin would leave unhandled.
        EXPECT_EQ(call(view, "plugin:window|center"),
                  Json({{"error", "Command plugin:window|center not allowed by ACL"}}));
        EXPECT_EQ(call(view, "plugin:os|hostname"),
                  Json({{"error", "Command plugin:os|hostname not allowed by ACL"}}));
        EXPECT_EQ(call(view, "plugin:os|arch"), Json({{"ok", "x86_64"}}));
    });
}

TEST_F(ShellWindow, PluginsThroughTheBridge) {
    auto folder = std::filesystem::path(::testing::TempDir()) / "shell-plugins";
    // Files left by an earlier run must not be what makes the reads below succeed.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(shell::make_window_plugin());
    plugins.push_back(shell::make_menu_plugin());
    // Stands in for the real dialogs, which would wait for a user. It answers from the arguments,
    // so the page's answer also shows that they arrived: a missing `directory` counts as false and
    // gives the file, true gives the folder.
    plugins.push_back(shell::make_dialog_plugin([](std::string_view command,
                                                   const Json& args) -> std::optional<Json> {
        if (command == "open")
            return args.value("directory", false) ? Json("/home/u/games") : Json("/home/u/a.pgn");
        if (command == "ask") return args["message"] == "Clear?" ? Json(true) : Json(false);
        return std::nullopt;
    }));
    plugins.push_back(shell::make_fs_plugin(shell::KnownFolders{{{"AppData", folder}}}));
    Folders core_folders;
    // Only a path is expected back from resolve_directory, so this test does not create the
    // folder.
    core_folders.documents = folder / "documents";
    plugins.push_back(shell::make_path_plugin(known_folders(core_folders)));
    with_window(
        [&](shell::Shell& shell, WebKitWebView* view) {
            EXPECT_EQ(call(view, "plugin:dialog|open",
                           R"({filters: [{name: "PGN file", extensions: ["pgn"]}]})"),
                      Json({{"ok", "/home/u/a.pgn"}}));
            EXPECT_EQ(call(view, "plugin:dialog|open", R"({directory: true})"),
                      Json({{"ok", "/home/u/games"}}));
            EXPECT_EQ(
                call(view, "plugin:dialog|ask", R"({message: "Clear?", title: "Clear data"})"),
                Json({{"ok", true}}));

            // The path goes through the JSON writer below, which escapes it properly whatever the
            // temporary folder is called.
            auto file = (folder / "settings.json").string();
            EXPECT_EQ(call(view, "plugin:fs|write_text_file",
                           Json({{"path", file}, {"data", "{}"}}).dump()),
                      Json({{"ok", nullptr}}));
            EXPECT_EQ(call(view, "plugin:fs|read_text_file", Json({{"path", file}}).dump()),
                      Json({{"ok", "{}"}}));
            EXPECT_EQ(call(view, "plugin:fs|read_text_file_lines", Json({{"path", file}}).dump()),
                      Json({{"error", "not supported"}}));

            auto* window = GTK_WINDOW(shell.window("main"));
            gtk_widget_show(GTK_WIDGET(window));
            EXPECT_EQ(call(view, "plugin:window|set_size",
                           R"({value: {type: "Logical", width: 380, height: 320}})"),
                      Json({{"ok", nullptr}}));
            EXPECT_EQ(call(view, "plugin:window|set_always_on_top", R"({value: true})"),
                      Json({{"ok", nullptr}}));
            EXPECT_EQ(call(view, "plugin:window|set_decorations", R"({value: false})"),
                      Json({{"ok", nullptr}}));
            EXPECT_FALSE(gtk_window_get_decorated(window));
            // The call's answer says that the request was taken; the new size arrives later
            // through the main loop, so it is polled for.
            EXPECT_TRUE(spin_until(
                [&] {
                    int width = 0, height = 0;
                    gtk_window_get_size(window, &width, &height);
                    return width == 380 && height == 320;
                },
                std::chrono::seconds(10)));
            // A bare number is no size. Only the first 13 characters, "invalid args " with its
            // space, are compared, so the detail that follows may change.
            EXPECT_EQ(call(view, "plugin:window|set_size", R"({value: 5})")["error"]
                          .get<std::string>()
                          .substr(0, 13),
                      "invalid args ");
            // Refused even though the window plugin is present in this test: having the plugin
            // does not grant the command.
            EXPECT_EQ(call(view, "plugin:window|center"),
                      Json({{"error", "Command plugin:window|center not allowed by ACL"}}));

            // A menu bar whose chosen item reaches the page as an event.
            auto rid = call(
                view, "plugin:menu|new",
                R"({items: [{text: "File", items: [{id: "open-file", text: "Open", accelerator: "CmdOrCtrl+O"},
                                                               {id: "new-tab", text: "New Tab", accelerator: "ctrl+t"}]},
                                        {text: "Edit", items: [{item: "Undo"}, {item: "Redo"}, {item: "Separator"}, {item: "Cut"},
                                                               {item: "Copy"}, {item: "Paste"}, {item: "Separator"},
                                                               {item: "SelectAll"}]}]})");
            ASSERT_TRUE(rid.contains("ok")) << rid.dump();
            // Until this call the menu is known only by the id that `new` returned. Setting it
            // puts a menu bar into the window, above the web view, and the look-ups below depend
            // on that layout.
            EXPECT_EQ(call(view, "plugin:menu|set_as_app_menu", Json({{"rid", rid["ok"]}}).dump()),
                      Json({{"ok", nullptr}}));
            GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
            ASSERT_TRUE(GTK_IS_BOX(box));
            GList* children = gtk_container_get_children(GTK_CONTAINER(box));
            GtkWidget* bar = GTK_WIDGET(children->data);
            // Frees the list alone; the widgets in it belong to their container. The same goes for
            // the other child lists in this test.
            g_list_free(children);
            ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
            GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
            ASSERT_EQ(g_list_length(menus), 2u);
            GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menus->data));
            GtkWidget* edit = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menus->next->data));
            g_list_free(menus);
            // The accelerator as stored, "ctrl+t", binds Ctrl+T and never a bare T.
            GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
            EXPECT_EQ(shown_accelerator(GTK_WIDGET(items->next->data)), "Ctrl+T");
            // Chooses "Open" as a click would. The event it causes is looked for further down,
            // after the other menu checks.
            gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
            g_list_free(items);
            std::vector<std::string> edit_items;
            GList* standard = gtk_container_get_children(GTK_CONTAINER(edit));
            for (GList* item = standard; item; item = item->next)
                edit_items.push_back(
                    GTK_IS_SEPARATOR_MENU_ITEM(item->data)
                        ? "-"
                        : std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(item->data))) + " " +
                              shown_accelerator(GTK_WIDGET(item->data)));
            g_list_free(standard);
            // The page named only the kind of each standard item; labels and shortcuts are filled
            // in on the shell's side. The underscore marks the mnemonic letter, and a separator is
            // written as a dash.
            EXPECT_EQ(edit_items, (std::vector<std::string>{
                                      "_Undo Ctrl+Z", "_Redo Shift+Ctrl+Z", "-", "Cu_t Ctrl+X",
                                      "_Copy Ctrl+C", "_Paste Ctrl+V", "-", "Select _All Ctrl+A"}));
            EXPECT_EQ(call(view, "plugin:path|resolve_directory", R"({directory: "Document"})"),
                      Json({{"ok", (folder / "documents").string()}}));
            EXPECT_TRUE(spin_until(
                [&] {
                    return js(view,
                              "return window.seen.some((e) => e.event === 'tarvenel://menu' && e.payload === 'open-file');") ==
                           "true";
                },
                std::chrono::seconds(10)));
            // The page still answers after the web view moved into the box.
            EXPECT_EQ(call(view, "plugin:os|arch"), Json({{"ok", "x86_64"}}));
        },
        {}, nullptr, std::move(plugins));
}

TEST_F(ShellWindow, ForeignOriginsAreBlocked) {
    with_window([&](shell::Shell&, WebKitWebView* view) {
        // Nothing needs to listen at this address: what is awaited is the shell's log line about
        // refusing it, first for the page itself and then for a frame inside it.
        js(view, R"(location.href = "http://127.0.0.1:59999/elsewhere";)");
        EXPECT_TRUE(spin_until(
            [&] { return logged("blocked navigation to http://127.0.0.1:59999/elsewhere"); }));
        js(view, R"(const frame = document.createElement("iframe");
                    frame.src = "http://127.0.0.1:59999/framed"; document.body.append(frame);)");
        EXPECT_TRUE(spin_until(
            [&] { return logged("blocked navigation to http://127.0.0.1:59999/framed"); }));
        // The page must have survived both attempts: its address is still the app's own, and the
        // bridge still answers.
        EXPECT_TRUE(shell::is_app_url(webkit_web_view_get_uri(view)))
            << webkit_web_view_get_uri(view);
        EXPECT_EQ(call(view, "memory_size"), Json({{"ok", system::memory_size()}}));
        // Navigation started by a script is dropped, not passed on to the browser; only a followed
        // link, as in the next test, gets that treatment.
        EXPECT_TRUE(opened.empty());
    });
}

TEST_F(ShellWindow, FollowedLinksOpenInTheBrowser) {
    with_window([&](shell::Shell&, WebKitWebView* view) {
        js(view, R"(const link = document.createElement("a");
                    link.href = "https://lichess.org/@/someone"; document.body.append(link); link.click();)");
        EXPECT_TRUE(spin_until([&] { return opened.size() == 1; }));
        // A link with its own tab asks for a new window instead of navigating this one. It must
        // end up in the same list, while the app's page stays where it is.
        js(view, R"(const tab = document.createElement("a"); tab.target = "_blank";
                    tab.href = "https://www.chess.com/member/someone"; document.body.append(tab); tab.click();)");
        EXPECT_TRUE(spin_until([&] { return opened.size() == 2; }));
        EXPECT_EQ(opened, (std::vector<std::string>{"https://lichess.org/@/someone",
                                                    "https://www.chess.com/member/someone"}));
        EXPECT_TRUE(shell::is_app_url(webkit_web_view_get_uri(view)))
            << webkit_web_view_get_uri(view);
    });
}

TEST_F(ShellWindow, BothSchemesServe) {
    // The space and the accented letter make the name differ from its form in a URL: encodeURI
    // writes them as %20 and %C3%A9, and the scheme has to turn them back before it opens the
    // file.
    auto file = std::filesystem::path(::testing::TempDir()) / "shell asset é.txt";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the page asks for it.
    std::ofstream(file) << "from the disk";
    with_window([&](shell::Shell&, WebKitWebView* view) {
        auto served = Json::parse(js(view, "const path = " + Json(file.string()).dump() + R"(;
            const get = async (url) => {
              const r = await fetch(url);
              return [r.status, r.headers.get("content-type"), await r.text()];
            };
            const missing = await fetch("asset://localhost/no/such/file").then(() => "served", () => "refused");
            return [await get("/settings"), await get("/assets/index.js/"),
                    await get("asset://localhost" + encodeURI(path)), missing];)"));
        ASSERT_EQ(served.size(), 4u) << served.dump();
        // No asset has this path; the index page is served in its place, so that a route of the
        // interface can be loaded directly.
        EXPECT_EQ(served[0], Json::array({200, "text/html", kPage}));
        // The slash at the end of the request does not keep the asset from being found, and the
        // script arrives decompressed, with its first line break.
        EXPECT_EQ(served[1], Json::array({200, "text/javascript", kScript}));
        EXPECT_EQ(served[2][0], 200);
        EXPECT_EQ(served[2][2], "from the disk");
        EXPECT_EQ(served[3], "refused");
    });
}

// Local storage written in one run is read in the next; the two run as separate processes
// over the folder named by TARVENEL_STORAGE_TEST_DIR.
std::filesystem::path storage_dir() {
    const char* dir = std::getenv("TARVENEL_STORAGE_TEST_DIR");
    // Both storage tests must arrive at the same folder, whether it comes from the environment or
    // from the fallback.
    return dir ? dir : std::filesystem::path(::testing::TempDir()) / "shell-storage";
}

TEST_F(ShellWindow, StorageWrite) {
    // Clears the folder first, so the value StorageRead finds can only come from this run.
    std::filesystem::remove_all(storage_dir());
    with_window(
        [&](shell::Shell&, WebKitWebView* view) {
            EXPECT_EQ(
                js(view,
                   R"(localStorage.setItem("theme", "dark"); return localStorage.getItem("theme");)"),
                "\"dark\"");
        },
        storage_dir());
}

TEST_F(ShellWindow, StorageRead) {
    with_window(
        [&](shell::Shell&, WebKitWebView* view) {
            // Nothing is written here: the test relies on StorageWrite having run before it over
            // the same folder.
            EXPECT_EQ(js(view, R"(return localStorage.getItem("theme");)"), "\"dark\"");
        },
        storage_dir());
}

/// The first menu of the window's menu bar: its title, then each item as "label accelerator".
/// Empty while the window has no menu bar.
std::vector<std::string> first_menu(GtkWidget* window) {
    std::vector<std::string> shown;
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    // Before a menu is set, the window's child is not a box, so the answer is an empty list. A
    // caller can therefore poll this function while the interface is still starting.
    if (!GTK_IS_BOX(box)) return shown;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* bar = children ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    // A null `bar`, from an empty box, fails this check as well.
    if (!GTK_IS_MENU_BAR(bar)) return shown;
    GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
    if (menus) {
        shown.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(menus->data)));
        GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menus->data));
        GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
        for (GList* item = items; item; item = item->next)
            shown.push_back(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(item->data))) + " " +
                            shown_accelerator(GTK_WIDGET(item->data)));
        g_list_free(items);
    }
    g_list_free(menus);
    return shown;
}

/// A key press and release with Ctrl held, through the window's own event handling.
void press_ctrl(GtkWidget* window, guint keyval) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Asks the keymap which physical keys produce this character. The event below carries such a
    // keycode and its group beside the key value, as a real key press would.
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval,
                                                  &keys, &count));
    for (auto type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // Freeing the event also releases its window, so the event must hold a reference of its
        // own.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = GDK_CONTROL_MASK;
        event->key.keyval = keyval;
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

// The application itself, with its embedded interface, in a fresh home: the menu bar follows
// the interface's language and key bindings, and Ctrl+T opens one tab, not one for the menu's
// accelerator and another for the page's shortcut. Waits are bounded only by the test's limit.
TEST(AppWindow, MenuFollowsTheInterface) {
    // Far beyond the length of any real wait, so the test runner's limit is what ends a hang. `js`
    // still keeps its own thirty seconds for a single answer.
    constexpr auto kHangGuard = std::chrono::hours(1);
    auto home = std::filesystem::path(::testing::TempDir()) / "app-window";
    std::filesystem::remove_all(home);
    // Set before the application starts, so that it finds its folders under the fresh home; the
    // final 1 replaces values that are already there.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_DOCUMENTS_DIR"})
        setenv(name, (home / name).c_str(), 1);
    char program[] = "tarvenel";
    char* argv[] = {program, nullptr};
    bool ran_body = false;
    // The callback runs inside run_desktop, which returns only after the shell has been asked to
    // exit, so the request at the end of the body is needed for the test to finish.
    int status = core::run_desktop(1, argv, [&](shell::Shell& shell) {
        ran_body = true;
        auto* window = GTK_WIDGET(shell.window("main"));
        auto* view = WEBKIT_WEB_VIEW(shell.web_view("main"));
        // Reads the widgets afresh in every round, because a new menu can replace the bar;
        // pointers kept from an earlier round could be stale.
        auto menu_is = [&](const std::vector<std::string>& wanted) {
            return spin_until([&] { return first_menu(window) == wanted; }, kHangGuard);
        };
        EXPECT_TRUE(menu_is({"File", "New Tab Ctrl+T", "Open File Ctrl+O", "Exit "}))
            << testing::PrintToString(first_menu(window));
        // Gives the count as JSON text, such as "1", and "0" while the interface has not drawn its
        // tab list yet.
        auto tabs = [&] {
            return js(view, R"(const list = document.querySelector('[role="tablist"]');
                return list ? list.querySelectorAll('[role="tab"]').length : 0;)");
        };
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(window) && tabs() == "1"; },
                               kHangGuard));
        // The pages run under the configuration's Content-Security-Policy: scripts of the
        // program's own origin only, so text made into code is refused.
        EXPECT_EQ(js(view, "try { return String(eval('1')); } catch (e) { return e.name; }"),
                  "\"EvalError\"");

        // The keyring is the window's: a look-up reaches the secret store, or says it cannot.
        auto looked_up = Json::parse(js(view, R"(const answer = await window.webkit.messageHandlers
                .tarvenel.postMessage(JSON.stringify({cmd: "plugin:keyring|get_token",
                                                      args: {account: "nobody"}}));
            return typeof answer === "string" ? JSON.parse(answer) : answer;)"),
                                     nullptr, false);
        // Either outcome passes, since the machine running the test may have no secret store: an
        // unknown account gives null, and a store that cannot be reached gives an error in known
        // words.
        EXPECT_TRUE(looked_up == Json({{"ok", nullptr}}) ||
                    (looked_up.contains("error") && looked_up["error"].is_string() &&
                     looked_up["error"].get<std::string>().starts_with("The secret store")))
            << looked_up.dump();

        // What reached the page: its key presses and the menu's chosen items.
        js(view, R"(window.keysSeen = [];
            window.menuSeen = [];
            window.addEventListener("keydown", (e) => window.keysSeen.push(e.key), true);
            window.addEventListener("tarvenel:event", (e) => {
              if (e.detail.event === "tarvenel://menu") window.menuSeen.push(e.detail.payload);
            });)");
        // The keys are sent to the window, which hands them to the focused widget; without the
        // focus the page would not see them.
        gtk_widget_grab_focus(GTK_WIDGET(view));
        press_ctrl(window, GDK_KEY_t);
        // Ctrl+Y is bound by neither: once the page has seen it, it has seen any Ctrl+T too.
        press_ctrl(window, GDK_KEY_y);
        auto seen = [&] { return js(view, "return [window.keysSeen, window.menuSeen];"); };
        EXPECT_TRUE(
            spin_until([&] { return js(view, "return window.keysSeen.includes('y');") == "true"; },
                       kHangGuard));
        EXPECT_TRUE(spin_until([&] { return tabs() != "1"; }, kHangGuard)) << seen();
        // A second opening, had both acted, would have followed the first by now.
        press_ctrl(window, GDK_KEY_y);
        // Counts to two because the first Ctrl+Y is already in the list; the second shows that the
        // page has worked through everything sent before it.
        EXPECT_TRUE(spin_until(
            [&] {
                return js(view, "return window.keysSeen.filter((k) => k === 'y').length;") == "2";
            },
            kHangGuard));
        // The count started at 1, so one opening makes 2; the accelerator and the page's shortcut
        // acting together would make 3.
        EXPECT_EQ(tabs(), "2") << seen();

        // Another language and another New tab binding, stored as the settings page stores
        // them; the interface starts again with them.
        js(view, R"(localStorage.setItem("lang", "de_DE");
            localStorage.setItem("keybinds", JSON.stringify({ NEW_TAB: { name: "New tab", keys: "ctrl+shift+n" } }));
            setTimeout(() => location.reload(), 0);)");
        // The binding stored as "ctrl+shift+n" is shown as Shift+Ctrl+N, because GTK writes the
        // modifiers in its own order.
        EXPECT_TRUE(menu_is({"Datei", "Neuer Tab Shift+Ctrl+N", "Datei öffnen Ctrl+O", "Beenden "}))
            << testing::PrintToString(first_menu(window));
        shell.request_exit();
    });
    EXPECT_TRUE(ran_body);
    EXPECT_EQ(status, 0);
}

/// The states the window manager has set on a toplevel (_NET_WM_STATE), as atom names, read
/// from the X server rather than from GTK's own record of what it asked for.
std::vector<std::string> wm_state(GtkWidget* window) {
    std::vector<std::string> names;
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    // A window without this property gives an empty list, which reads the same as a window with no
    // states set.
    if (!gdk_property_get(
            gtk_widget_get_window(window), gdk_atom_intern_static_string("_NET_WM_STATE"),
            gdk_atom_intern_static_string("ATOM"), 0, 64, FALSE, &type, &format, &length, &data))
        return names;
    // For a property of type ATOM, GDK delivers an array of its own atoms and gives the length in
    // bytes. Hence the division in the loop: 16 bytes with atoms of 8 bytes are two states.
    const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
    for (std::size_t i = 0; i < static_cast<std::size_t>(length) / sizeof(GdkAtom); ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        names.emplace_back(name);
        g_free(name);
    }
    g_free(data);
    return names;
}

// Compact mode of the application's own window: entered from an analysis board, the window
// takes the compact size and stays above other windows; leaving gives back the normal size
// and drops the keep-above. The window manager's answer is awaited; waits are bounded by the
// test's limit.
TEST(AppWindow, CompactModeResizesTheWindow) {
    constexpr auto kHangGuard = std::chrono::hours(1);
    // A home apart from the other application test, so the language and key bindings stored there
    // have no effect here.
    auto home = std::filesystem::path(::testing::TempDir()) / "app-compact";
    std::filesystem::remove_all(home);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_DOCUMENTS_DIR"})
        setenv(name, (home / name).c_str(), 1);
    char program[] = "tarvenel";
    char* argv[] = {program, nullptr};
    bool ran_body = false;
    int status = core::run_desktop(1, argv, [&](shell::Shell& shell) {
        ran_body = true;
        auto* window = GTK_WIDGET(shell.window("main"));
        auto* view = WEBKIT_WEB_VIEW(shell.web_view("main"));
        // The selectors contain quotes, so they go through the JSON writer to become valid string
        // literals in the script.
        auto present = [&](const std::string& selector) {
            return spin_until(
                [&] {
                    return js(view, "return document.querySelector(" + Json(selector).dump() +
                                        ") !== null;") == "true";
                },
                kHangGuard);
        };
        // Once: a click may change the page so that the element is gone at once.
        auto click = [&](const std::string& selector) {
            EXPECT_TRUE(present(selector)) << selector;
            // The look-up is made anew and tolerates null, since the element may have gone between
            // the wait and this script.
            js(view, "document.querySelector(" + Json(selector).dump() + ")?.click();");
        };
        auto sized = [&](int width, int height) {
            return spin_until(
                [&] {
                    int w = 0, h = 0;
                    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
                    return w == width && h == height;
                },
                kHangGuard);
        };
        auto size = [&] {
            int w = 0, h = 0;
            gtk_window_get_size(GTK_WINDOW(window), &w, &h);
            return std::to_string(w) + " x " + std::to_string(h);
        };
        // Waits until the state's presence equals `wanted`, so one helper serves both for entering
        // compact mode and for leaving it.
        auto above = [&](bool wanted) {
            return spin_until(
                [&] {
                    const auto states = wm_state(window);
                    return (std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE") !=
                            states.end()) == wanted;
                },
                kHangGuard);
        };
        const std::string analysis = R"([data-page="Launcher"] [data-card="analysis"] button)";
        ASSERT_TRUE(present(analysis));
        // Compact mode runs the first loaded local engine.
        js(view, R"(window.pageBeforeReload = true;
            localStorage.setItem("engines", JSON.stringify([{ type: "local",
                name: "Stockfish", version: "", path: "/usr/games/stockfish", loaded: true,
                go: { t: "Depth", c: 8 }, settings: [{ name: "Threads", value: 1 }] }]));
            setTimeout(() => location.reload(), 0);)");
        // A mark on the window object lasts only as long as its page, so its absence proves that
        // the reloaded page is the one answering. The reload itself is put off by a timer, so that
        // the script setting it up can still return its answer to `js`.
        EXPECT_TRUE(spin_until(
            [&] { return js(view, "return window.pageBeforeReload === undefined;") == "true"; },
            kHangGuard));
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(window); }, kHangGuard));
        // Fixes the starting size, so that the later checks show a real change in both directions:
        // 1200 by 800, then 380 by 760, then back.
        EXPECT_TRUE(sized(1200, 800)) << size();
        click(analysis);
        // Each click first waits for its own element, so the steps need no pauses between them
        // while the interface changes.
        click(R"([aria-label="Open mini board"])");
        ASSERT_TRUE(present(R"([data-testid="compact-view"])"));
        EXPECT_TRUE(sized(380, 760)) << size();
        EXPECT_TRUE(above(true)) << testing::PrintToString(wm_state(window));
        click(R"([aria-label="Exit compact mode and return to menu"])");
        EXPECT_TRUE(sized(1200, 800)) << size();
        EXPECT_TRUE(above(false)) << testing::PrintToString(wm_state(window));
        shell.request_exit();
    });
    EXPECT_TRUE(ran_body);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tarvenel
