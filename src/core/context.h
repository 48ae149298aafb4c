#pragma once
// The start-up bundle fixed at build time: the configuration, the capability table, the
// embedded interface and the window icon.

#include <cstdint>
#include <span>

#include "shell/assets.h"
#include "shell/capabilities.h"
#include "shell/checked.h"
#include "shell/config.h"

namespace tarvenel::core {

struct AppContext {
    shell::AppConfig config;
    shell::CapabilityTable capabilities;
    shell::AssetTable assets;
    std::span<const std::uint8_t> window_icon;  ///< 32 x 32 RGBA
};

/// Reads the embedded files; no input or output. Fails on a file that does not parse or a
/// version that is not a semantic version.
shell::Checked<AppContext> build_context();

/// build_context() on a helper thread with an 8 MiB stack, waited for. A failure ends the
/// process: status 101 when the context fails, a fatal error when the thread cannot start.
AppContext build_context_on_helper_thread();

/// The embedded interface alone.
shell::AssetTable embedded_assets();

}  // namespace tarvenel::core
