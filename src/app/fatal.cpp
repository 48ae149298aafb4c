/*
 * Writes the message, then ends the process at once.
 */
#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tarvenel {

void fatal(std::string_view message, int exit_status) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    // _Exit runs no destructors or exit handlers, so flush here.
    std::fflush(stderr);
    std::_Exit(exit_status);
}

}  // namespace tarvenel
