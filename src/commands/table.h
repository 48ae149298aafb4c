#pragma once

#include <vector>

#include "app/events.h"
#include "commands/command.h"
#include "wire/types.h"

namespace tarvenel::commands {

/// Every command of the core, in the order of the typed bindings.
std::vector<Command> command_table();

/// Registers the typed events, in their fixed order.
void register_events(EventRegistry& events, wire::TypeCollection& types);

}  // namespace tarvenel::commands
