#include "commands/table.h"

#include "main/system.h"

namespace tarvenel::commands {

std::vector<Command> command_table() {
    return {
        command<&main::memory_size>("memory_size", {}),
        command<&main::is_bmi2_compatible>("is_bmi2_compatible", {}),
        command<&main::get_system_resources>("get_system_resources", {}),
    };
}

}  // namespace tarvenel::commands
