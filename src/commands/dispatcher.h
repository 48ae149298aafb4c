#pragma once
// The one routine through which every command call reaches the core.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"

namespace tarvenel::commands {

/// The text with which a call of an unknown name is rejected.
std::string not_found_message(std::string_view name);

class Dispatcher {
public:
    explicit Dispatcher(std::vector<Command> table);

    /// Runs a synchronous command on the calling thread and answers before returning;
    /// moves an asynchronous one, unread, into one detached task. Returns false, leaving
    /// the call unanswered, when no command has exactly this name.
    bool dispatch(App& app, std::string_view name, Payload payload, Responder respond) const;

    /// The command of exactly this name, matched byte for byte; no allocation.
    const Command* find(std::string_view name) const;

    const std::vector<Command>& table() const { return table_; }
    /// Signatures in table order; fills `types` with every named type they mention.
    std::vector<Signature> signatures(wire::TypeCollection& types) const;

private:
    static constexpr std::size_t kMaxName = 32;
    std::vector<Command> table_;
    std::array<std::vector<std::uint16_t>, kMaxName + 1> by_length_;
};

}  // namespace tarvenel::commands
