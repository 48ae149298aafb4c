#pragma once
// The application handle: what a command body reaches of the platform (folders, events,
// the runtime, the parts of the shared state). The desktop shell and the command harness
// both build one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "wire/wire.h"
#include "error/error.h"
#include "app/events.h"
#include "app/folders.h"
#include "runtime/runtime.h"

namespace tarvenel {

/// Where events go: every window of the shell, or the harness's output, or a test.
class EventSink {
public:
    virtual ~EventSink() = default;
    /// Sends one event to all listeners; returns the platform's message on failure.
    virtual std::optional<std::string> emit(std::string_view event, std::string payload_json) = 0;
};

/// The shell's windows, as a command reaches them; none in the harness and in tests.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    /// Makes the window `label` visible; the platform's message when it cannot.
    virtual std::optional<std::string> show(std::string_view label) = 0;
    /// Opens `url` with the shell's opener; `done` gets the failure's text, or none, once the
    /// system has answered. Dropped uncalled when the window has closed.
    virtual void open_url(std::string url,
                          std::function<void(std::optional<std::string> failure)> done) = 0;
};

/// Runs the opener `program` (found in PATH) with the URL as its one argument, as
/// App::open_url does without a window. A program still running after a few seconds (a
/// browser kept in the foreground) counts as having opened it.
asio::awaitable<Result<void>> run_opener_program(std::string url, std::string program);

/// The parts of the shared state, found by their type. Whoever owns the state (the core, a
/// test) offers each part once; the parts outlive every App they are offered to.
class StateParts {
public:
    template <class... Part>
    static StateParts of(Part&... parts) {
        StateParts offered;
        (offered.entries_.push_back({&typeid(Part), &parts}), ...);
        return offered;
    }
    /// The part of type Part; null when none was offered.
    template <class Part>
    Part* find() const {
        for (const auto& entry : entries_)
            if (*entry.type == typeid(Part)) return static_cast<Part*>(entry.part);
        return nullptr;
    }

private:
    struct Entry {
        const std::type_info* type;
        void* part;
    };
    std::vector<Entry> entries_;
};

class App {
public:
    using Spawner = std::function<void(asio::awaitable<void>)>;

    App(Folders folders, EventSink& events, const EventRegistry& event_types, StateParts parts,
        Spawner spawn, WindowHost* windows = nullptr, runtime::Runtime* runtime = nullptr)
        : folders_(std::move(folders)),
          events_(events),
          event_types_(event_types),
          parts_(std::move(parts)),
          spawn_(std::move(spawn)),
          windows_(windows),
          runtime_(runtime) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() = default;

    const Folders& folders() const { return folders_; }
    const StateParts& parts() const { return parts_; }

    /// Runs a task detached on the asynchronous runtime.
    void spawn(asio::awaitable<void> task) { spawn_(std::move(task)); }

    /// Runs fn() on the runtime's blocking pool (on the calling task without a runtime); the
    /// awaiting task gets fn's result or its exception rethrown.
    /// Pass a named function object: GCC 12 may destroy a lambda temporary twice when it
    /// is created inside a co_await expression.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
        if (runtime_) return runtime_->run_blocking(std::move(fn));
        return run_inline(std::move(fn));
    }
    /// Runs Routine(args...) on the runtime's blocking pool, as run_blocking(fn) does: for the
    /// short routines (a database query) that a command runs often. A reference is passed
    /// as std::ref.
    template <auto Routine, class... A>
    asio::awaitable<std::invoke_result_t<decltype(Routine), std::unwrap_reference_t<A>&...>>
    run_blocking(A... args) {
        return run_blocking(BoundCall<Routine, A...>{{std::move(args)...}});
    }
    /// Makes a window visible; a failure (no such window) is a Platform error.
    Result<void> show_window(std::string_view label) {
        if (!windows_)
            return Error(ErrorKind::Platform, fmt::format("no window labeled '{}' found", label));
        if (auto failure = windows_->show(label))
            return Error(ErrorKind::Platform, std::move(*failure));
        return {};
    }
    void set_windows(WindowHost* windows) { windows_ = windows; }

    /// Opens a web address, a mail link or a local file with the user's default program: in
    /// the window through the shell's opener, elsewhere by running the opener program with
    /// the address as its one argument (a program still running after a few seconds, as a
    /// browser kept in the foreground, has opened it). A Shell error with the reason when it
    /// cannot: the shell's message, or "Failed to run xdg-open: ...", "xdg-open exited with
    /// status 4", "... was ended by signal 9".
    asio::awaitable<Result<void>> open_url(std::string url);
    /// The opener program of runs without a window, found in PATH; "xdg-open" unless set
    /// before the first command.
    void set_opener_program(std::string program) { opener_program_ = std::move(program); }

    /// An event by plain name; a failure is a Platform error.
    template <class T>
    Result<void> emit(std::string_view event, const T& payload) {
        if (auto failure = events_.emit(event, wire::write(payload)))
            return Error(ErrorKind::Platform, std::move(*failure));
        return {};
    }

    /// A typed event, under the name registered for its payload type at start-up.
    template <class T>
    Result<void> emit_typed(const T& payload) {
        auto name = event_types_.name_of<T>();
        if (!name) return Error(ErrorKind::Platform, "event type is not registered");
        return emit(*name, payload);
    }

private:
    /// A routine bound to its arguments: a named function object, as run_blocking wants.
    template <auto Routine, class... A>
    struct BoundCall {
        std::tuple<A...> args;
        auto operator()() { return std::apply(Routine, args); }
    };

    template <class F>
    static asio::awaitable<std::invoke_result_t<F&>> run_inline(F fn) {
        co_return fn();
    }

    Folders folders_;
    EventSink& events_;
    const EventRegistry& event_types_;
    StateParts parts_;
    Spawner spawn_;
    WindowHost* windows_;
    runtime::Runtime* runtime_;
    std::string opener_program_ = "xdg-open";
};

}  // namespace tarvenel
