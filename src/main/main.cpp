// tarvenel: the application, the core behind a native window.
#include "core/desktop.h"

int main(int argc, char** argv) { return tarvenel::core::run_desktop(argc, argv); }
