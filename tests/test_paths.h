// The source and build folders of this build, for tests that read fixtures or write scratch
// files. Every test file sees them through this header (a forced include), and only
// test_paths.cpp holds their text, so the test files' objects do not depend on where the tree
// is checked out and a second checkout reuses them from the compiler cache.
#pragma once

extern const char* const tarvenel_test_source_dir;
extern const char* const tarvenel_test_binary_dir;

#define TARVENEL_SOURCE_DIR tarvenel_test_source_dir
#define TARVENEL_BINARY_DIR tarvenel_test_binary_dir
