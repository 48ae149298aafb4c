/*
 * Deletes one leftover file, treating ENOENT, which a missing configuration folder also gives, as
 * nothing to do rather than as a failure.
 */
#include "core/window_defaults.h"

#include <cerrno>
#include <cstdio>

namespace tarvenel::core::window_defaults {

Result<bool> cleanup_legacy_window_state(const std::filesystem::path& config_folder) {
    auto file = config_folder / ".window-state.json";
    if (std::remove(file.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return Error::io_errno(errno);
}

}  // namespace tarvenel::core::window_defaults
