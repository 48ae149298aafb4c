// tarvenel-harness: the core without any window, driven by JSON lines on standard input.
#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <iostream>

#include "core/core.h"
#include "app/fatal.h"
#include "core/line_server.h"

int main() {
    std::ios::sync_with_stdio(false);
    // Standard output carries answers and events only. They go to a private copy of it, and
    // descriptor 1 becomes standard error: whatever else writes there (a library, an engine
    // that inherits it) cannot break or forge an answer line.
    const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        tarvenel::fatal("cannot set the answer stream apart from standard output");
    __gnu_cxx::stdio_filebuf<char> answer_buffer(answers, std::ios::out);
    std::ostream answer_stream(&answer_buffer);
    tarvenel::core::LineWriter out(answer_stream);
    // The log's console copy goes to standard error.
    tarvenel::core::Core core(out, {.console = tarvenel::log::Config::Console::Stderr});
    if (auto prepared = core.setup(); !prepared) tarvenel::fatal(prepared.error().display());
    tarvenel::core::serve_lines(core, std::cin, out);
    return 0;
}
