// tarvenel: the application. Until the desktop window arrives it runs the core alone:
// start-up, the per-user folders and the log, then it waits for an interrupt or a
// termination request, which it treats as the exit request.
#include <csignal>
#include <iostream>

#include "main/core.h"
#include "main/log.h"

namespace {

/// Events have no window to go to yet.
class NoWindows : public tarvenel::EventSink {
public:
    std::optional<std::string> emit(std::string_view, std::string) override { return std::nullopt; }
};

}  // namespace

int main() {
    // Block the exit signals before any thread starts, so only sigwait below receives them.
    sigset_t exit_signals;
    sigemptyset(&exit_signals);
    sigaddset(&exit_signals, SIGINT);
    sigaddset(&exit_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &exit_signals, nullptr);

    NoWindows windows;
    tarvenel::main::Core core(windows, {});
    tarvenel::log::info("tarvenel", "Core ready; press Ctrl-C to exit");
    int received = 0;
    sigwait(&exit_signals, &received);
    tarvenel::log::info("tarvenel", "Exit requested");
    return 0;
}
