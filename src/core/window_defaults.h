#pragma once

#include <filesystem>

#include "error/error.h"

namespace tarvenel::core::window_defaults {

/// Deletes ".window-state.json", which older versions kept in the configuration folder.
/// True when it was deleted, false when there was none, or the system's error.
Result<bool> cleanup_legacy_window_state(const std::filesystem::path& config_folder);

}  // namespace tarvenel::core::window_defaults
