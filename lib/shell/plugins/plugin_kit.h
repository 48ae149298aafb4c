#pragma once
// What the shell's plugins share: a plugin made of a table of named handlers, and the
// reading of their arguments. A handler takes the call's arguments and answers a JSON value
// or the text of a failure; commands the capability table permits but that the interface
// never calls answer "not supported".

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace shell {

inline constexpr std::string_view kNotSupported = "not supported";

/// Reads the arguments of one call; the first problem is kept for the answer.
class Args {
public:
    Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

    std::optional<std::string> text(const char* key);
    std::optional<std::string> optional_text(const char* key);
    /// The value under `key`, or null when absent.
    const Json& value(const char* key) const;
    /// The value under `key` that must be present.
    const Json* required(const char* key);

    bool ok() const { return !problem_; }
    Failure failure() const { return Failure{problem_.value_or("invalid arguments")}; }

private:
    std::optional<std::string> fail(const char* key, std::string_view reason);
    std::string_view command_;
    const Json& args_;
    std::optional<std::string> problem_;
};

/// A plugin whose commands are handlers in a table.
class TablePlugin : public Plugin {
public:
    using Handler = std::function<Checked<Json>(const PluginCall&)>;
    /// Handlers that touch files or the network run on a thread of their own; the others on
    /// the window thread.
    enum class Where { window_thread, own_thread };

    TablePlugin(std::string name, Where where) : name_(std::move(name)), where_(where) {}
    std::string_view name() const override { return name_; }
    bool call(Shell& shell, const PluginCall& call, Reply reply) override;

    void add(std::string command, Handler handler) {
        handlers_.emplace_back(std::move(command), std::move(handler));
    }
    /// Runs a command at once on the calling thread (tests, and callers without a window).
    Checked<Json> invoke(std::string_view command, const Json& args, const Scope* scope = nullptr,
                         const CallOrigin& origin = {});

private:
    const Handler* find(std::string_view command) const;
    std::string name_;
    Where where_;
    std::vector<std::pair<std::string, Handler>> handlers_;
};

}  // namespace shell
