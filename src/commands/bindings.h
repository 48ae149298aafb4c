#pragma once
// The TypeScript bindings of the user interface, generated from the command signatures.

#include <string>
#include <vector>

#include "commands/command.h"
#include "wire/types.h"
#include "app/events.h"

namespace tarvenel::commands {

/// The text of ui/src/bindings.ts for these signatures, named types and events.
std::string typescript_bindings(const std::vector<Signature>& signatures,
                                const wire::TypeCollection& types, const EventRegistry& events);

/// The bindings of this build's command table and events.
std::string current_bindings();

}  // namespace tarvenel::commands
