/*
 * Gives two path macros, set at compile time, external linkage through the header's declarations.
 */
#include "test_paths.h"

const char* const tarvenel_test_source_dir = TARVENEL_SOURCE_PATH;
const char* const tarvenel_test_binary_dir = TARVENEL_BINARY_PATH;
