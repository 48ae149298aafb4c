// tarvenel-harness: the core without any window, driven by JSON lines on standard input.
#include <iostream>

#include "core/core.h"
#include "app/fatal.h"
#include "core/line_server.h"

int main() {
    std::ios::sync_with_stdio(false);
    tarvenel::main::LineWriter out(std::cout);
    // Standard output carries the protocol, so the log's console copy goes to standard error.
    tarvenel::main::Core core(out, {.console = tarvenel::log::Config::Console::Stderr});
    if (auto prepared = core.setup(); !prepared) tarvenel::fatal(prepared.error().display());
    tarvenel::main::serve_lines(core, std::cin, out);
    return 0;
}
