#pragma once

#include <string_view>

namespace tarvenel {

/// Ends the process with a message on standard error: for failures that the core treats
/// as impossible or that stop start-up. Never called on bad input.
[[noreturn]] void fatal(std::string_view message, int exit_status = 1);

}  // namespace tarvenel
