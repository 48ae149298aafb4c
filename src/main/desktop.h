#pragma once

namespace tarvenel::main {

/// The windowed application: the core behind the shell's window "main". Returns the
/// process's exit status once the window has closed; a failure at start-up ends the process.
int run_desktop(int argc, char** argv);

}  // namespace tarvenel::main
