/*
 * Sets SIGPIPE to ignored through sigaction, with an empty mask and no flags.
 */
#include "runtime/signals.h"

#include <csignal>

namespace runtime {

void ignore_sigpipe() noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace runtime
