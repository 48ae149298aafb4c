// tarvenel: the application, the core behind a native window.
#include "main/desktop.h"

int main(int argc, char** argv) { return tarvenel::main::run_desktop(argc, argv); }
