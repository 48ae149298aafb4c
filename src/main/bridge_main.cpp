// tarvenel-bridge: the core without any window, serving the built user interface on
// loopback so that a browser runs it. Commands arrive as HTTP requests, events leave as one
// server-sent event stream per listener.
//
//   tarvenel-bridge [--port N] [--root DIR] [FILE]
//
// Prints its address ("http://127.0.0.1:40123/") as the first line on standard output and
// serves until SIGINT or SIGTERM. FILE is what the interface reads as the command line's
// "file" argument.
//
//   POST /invoke/<command>  body: the argument object as JSON, or raw bytes sent as
//                           application/octet-stream; answer {"ok": ...} or {"error": ...}
//   GET  /events            text/event-stream, one "data: {"event":..,"payload":..}" each
//   POST /emit/<event>      body: the payload as JSON; sent to every listener
//   POST /log               body: {"level": 1..5, "message": text}; one line in the log
//   GET  /cli               {"file": text or null}
//   GET  /folders           {"documents": text or null, "home": text or null}
//   GET  anything else      the interface's files, unknown paths falling back to index.html

#include <csignal>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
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

#include "wire/wire.h"
#include "core/core.h"
#include "app/log.h"

#ifndef TARVENEL_UI_DIST
#define TARVENEL_UI_DIST ""
#endif

namespace fs = std::filesystem;
using tarvenel::wire::Json;

namespace {

/// Fans events out to every open event stream; each stream drains its own queue.
class EventHub : public tarvenel::EventSink {
public:
    struct Listener {
        std::deque<std::string> queue;
        bool closed = false;
    };

    std::optional<std::string> emit(std::string_view event, std::string payload_json) override {
        auto line = fmt::format(R"({{"event":{},"payload":{}}})",
                                tarvenel::wire::dump(Json(std::string(event))), payload_json);
        std::lock_guard lock(mutex_);
        for (auto& listener : listeners_) listener->queue.push_back(line);
        changed_.notify_all();
        return std::nullopt;
    }

    std::shared_ptr<Listener> subscribe() {
        auto listener = std::make_shared<Listener>();
        std::lock_guard lock(mutex_);
        listeners_.push_back(listener);
        return listener;
    }

    void unsubscribe(const std::shared_ptr<Listener>& listener) {
        std::lock_guard lock(mutex_);
        listeners_.remove(listener);
    }

    /// Waits up to `timeout` for events; returns them (possibly none), or nothing once the
    /// hub is closing.
    std::optional<std::vector<std::string>> next(Listener& listener,
                                                 std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return closing_ || !listener.queue.empty(); });
        if (closing_) return std::nullopt;
        std::vector<std::string> out(listener.queue.begin(), listener.queue.end());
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
        {".json", "application/json"}, {".woff2", "font/woff2"},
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

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

tarvenel::commands::Answer call(tarvenel::core::Core& core, const std::string& name,
                                tarvenel::commands::Payload payload) {
    auto promise = std::make_shared<std::promise<tarvenel::commands::Answer>>();
    auto answer = promise->get_future();
    bool handled = core.dispatcher().dispatch(
        core.app(), name, std::move(payload),
        [promise](tarvenel::commands::Answer a) { promise->set_value(std::move(a)); });
    if (!handled)
        return {false, tarvenel::commands::error_json(tarvenel::commands::not_found_message(name))};
    return answer.get();
}

struct Options {
    int port = 0;
    fs::path root = TARVENEL_UI_DIST;
    std::optional<std::string> file;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--port" || arg == "--root") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--root") {
                options.root = value;
                continue;
            }
            try {
                std::size_t used = 0;
                options.port = std::stoi(value, &used);
                if (used != value.size() || options.port < 0 || options.port > 65535)
                    return std::nullopt;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (arg.rfind("--", 0) == 0 || options.file) {
            return std::nullopt;
        } else {
            options.file = arg;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: tarvenel-bridge [--port N] [--root DIR] [FILE]\n";
        return 2;
    }
    std::error_code error;
    options->root = fs::weakly_canonical(options->root, error);
    if (error || !fs::is_regular_file(options->root / "index.html")) {
        std::cerr << "tarvenel-bridge: no index.html in " << options->root << "\n";
        return 2;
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

    httplib::Server server;
    // Every open event stream holds a worker for its whole life.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Small answers go out at once instead of waiting for the peer's delayed acknowledgement.
    server.set_tcp_nodelay(true);

    server.Post(R"(/invoke/([A-Za-z0-9_]+))", [&](const httplib::Request& request,
                                                  httplib::Response& response) {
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
        auto answer = call(core, request.matches[1], std::move(payload));
        response.set_content(fmt::format(R"({{"{}":{}}})", answer.ok ? "ok" : "error", answer.json),
                             "application/json");
    });

    server.Get("/events", [&](const httplib::Request&, httplib::Response& response) {
        auto listener = hub.subscribe();
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [&hub, listener, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
                if (!greeted) {
                    // Tells the listener that it is subscribed: events from now on reach it.
                    greeted = true;
                    static const std::string ready = ": ready\n\n";
                    return sink.write(ready.data(), ready.size());
                }
                auto events = hub.next(*listener, std::chrono::milliseconds(500));
                if (!events) {
                    sink.done();
                    return true;
                }
                // A comment line when idle finds closed connections.
                std::string chunk = events->empty() ? ":\n\n" : "";
                for (const auto& event : *events) chunk += "data: " + event + "\n\n";
                return sink.is_writable() && sink.write(chunk.data(), chunk.size());
            },
            [&hub, listener](bool) { hub.unsubscribe(listener); });
    });

    server.Post(R"(/emit/([A-Za-z0-9_:/\-]+))", [&](const httplib::Request& request,
                                                    httplib::Response& response) {
        auto payload = Json::parse(request.body.empty() ? "null" : request.body, nullptr, false);
        if (payload.is_discarded()) {
            response.status = 400;
            return;
        }
        hub.emit(request.matches[1].str(), tarvenel::wire::dump(payload));
        response.set_content("null", "application/json");
    });

    server.Post("/log", [&](const httplib::Request& request, httplib::Response& response) {
        auto record = Json::parse(request.body, nullptr, false);
        if (!record.is_object() || !record.contains("message") || !record["message"].is_string()) {
            response.status = 400;
            return;
        }
        int level = record.value("level", 3);
        auto message = record["message"].get<std::string>();
        using tarvenel::log::Level;
        Level mapped = level >= 5   ? Level::Error
                       : level == 4 ? Level::Warn
                       : level == 3 ? Level::Info
                                    : Level::Debug;
        tarvenel::log::write(mapped, "webview", std::source_location::current(), message);
        response.set_content("null", "application/json");
    });

    server.Get("/cli", [&](const httplib::Request&, httplib::Response& response) {
        Json answer = {{"file", options->file ? Json(*options->file) : Json(nullptr)}};
        response.set_content(tarvenel::wire::dump(answer), "application/json");
    });

    server.Get("/folders", [&](const httplib::Request&, httplib::Response& response) {
        const auto& documents = core.app().folders().documents;
        const char* home = std::getenv("HOME");
        Json answer = {{"documents", documents ? Json(documents->string()) : Json(nullptr)},
                       {"home", home ? Json(home) : Json(nullptr)}};
        response.set_content(tarvenel::wire::dump(answer), "application/json");
    });

    server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
        auto file = resolve(options->root, request.path);
        if (!file) {
            response.status = 404;
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(read_file(*file), content_type(*file));
    });

    int port = options->port == 0
                   ? server.bind_to_any_port("127.0.0.1")
                   : (server.bind_to_port("127.0.0.1", options->port) ? options->port : -1);
    if (port <= 0) {
        std::cerr << "tarvenel-bridge: cannot listen on 127.0.0.1:" << options->port << "\n";
        return 1;
    }
    std::cout << "http://127.0.0.1:" << port << "/" << std::endl;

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
    return 0;
}
