#pragma once
// Helpers of the file tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvenel::fs_testing {

/// The whole contents of a file (empty if it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tarvenel::fs_testing
