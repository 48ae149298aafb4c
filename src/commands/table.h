#pragma once

#include <vector>

#include "commands/command.h"

namespace tarvenel::commands {

/// Every command of the core, in the order of the typed bindings.
std::vector<Command> command_table();

}  // namespace tarvenel::commands
