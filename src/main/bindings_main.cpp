// tarvenel-bindings: prints the user interface's typed command bindings.
#include <iostream>

#include "commands/bindings.h"

int main() {
    std::cout << tarvenel::commands::current_bindings();
    return 0;
}
