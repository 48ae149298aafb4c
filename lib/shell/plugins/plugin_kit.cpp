/*
 * Runs plugin commands from a table of named handlers and checks the arguments those handlers
 * read. call() answers on the calling thread or, for a known command of an own_thread plugin, from
 * a detached thread. Either way invoke() finds the handler and turns a std::exception into a
 * Failure. Handlers read their input through Args, whose failure() becomes their answer once a
 * read has recorded a problem.
 */
#include "shell/plugins/plugin_kit.h"

#include <memory>
#include <thread>

namespace shell {

std::optional<std::string> Args::fail(const char* key, std::string_view reason) {
    if (!problem_)
        problem_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                   "`: " + std::string(reason);
    return std::nullopt;
}

const Json& Args::value(const char* key) const {
    // A static null gives absent keys something to refer to after the function returns.
    static const Json null;
    if (!args_.is_object()) return null;
    auto it = args_.find(key);
    return it == args_.end() ? null : *it;
}

const Json* Args::required(const char* key) {
    const Json& found = value(key);
    // A key that is present but holds JSON null counts as missing too.
    if (found.is_null()) {
        fail(key, "command " + std::string(command_) + " missing required key " + key);
        return nullptr;
    }
    return &found;
}

std::optional<std::string> Args::text(const char* key) {
    const Json* found = required(key);
    if (!found) return std::nullopt;
    if (!found->is_string()) return fail(key, "expected a string");
    return found->get<std::string>();
}

// An empty result means either absent or of the wrong type; only the second records a problem, so
// callers tell them apart with ok().
std::optional<std::string> Args::optional_text(const char* key) {
    const Json& found = value(key);
    if (found.is_null()) return std::nullopt;
    if (!found.is_string()) return fail(key, "expected a string");
    return found.get<std::string>();
}

const TablePlugin::Handler* TablePlugin::find(std::string_view command) const {
    // The first match wins, so adding a command twice leaves the later handler unreached.
    for (const auto& [name, handler] : handlers_)
        if (name == command) return &handler;
    return nullptr;
}

Checked<Json> TablePlugin::invoke(std::string_view command, const Json& args, const Scope* scope,
                                  const CallOrigin& origin) {
    const Handler* handler = find(command);
    if (!handler) return Failure{std::string(kNotSupported)};
    PluginCall call{command, args, origin, scope};
    try {
        return (*handler)(call);
    } catch (const std::exception& error) {
        return Failure{std::string(name_) + "|" + std::string(command) +
                       " failed: " + error.what()};
    }
}

bool TablePlugin::call(Shell&, const PluginCall& call, Reply reply) {
    auto answer = [reply](const Checked<Json>& result) {
        if (result) reply.ok(result->dump(-1, ' ', false, Json::error_handler_t::replace));
        else reply.error_text(result.error());
    };
    // An unknown command needs no thread: invoke() answers "not supported" at once.
    if (where_ == Where::window_thread || !find(call.command)) {
        answer(invoke(call.command, call.args, call.scope, call.origin));
        return true;
    }
    // The call's values outlive it: copied into the thread.
    std::thread([this, command = std::string(call.command), args = call.args, scope = call.scope,
                 origin = call.origin, answer]() mutable {
        answer(invoke(command, args, scope, origin));
    }).detach();
    return true;
}

}  // namespace shell
