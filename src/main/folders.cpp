/*
 * Works out the data, config, log and documents folders from the environment, accepting only
 * absolute values.
 */
#include "main/folders.h"

#include <cstdlib>

namespace tarvenel {
namespace {

// An unset, empty or relative value counts as missing, so base moves on to its fallback.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    // XDG asks to ignore relative values.
    if (value && *value == '/') return std::filesystem::path(value);
    return std::nullopt;
}

std::optional<std::filesystem::path> base(const char* variable, const char* below_home) {
    if (auto path = env_path(variable)) return path;
    if (auto home = env_path("HOME")) return *home / below_home;
    return std::nullopt;
}

}  // namespace

Folders Folders::from_environment() {
    Folders folders;
    if (auto data = base("XDG_DATA_HOME", ".local/share")) folders.data = *data / kAppIdentifier;
    if (auto config = base("XDG_CONFIG_HOME", ".config")) folders.config = *config / kAppIdentifier;
    if (auto state = base("XDG_STATE_HOME", ".local/state"))
        folders.log = *state / kAppIdentifier / "logs";
    // Unlike the three folders above, this one holds the user's own files, so no application name
    // is appended.
    folders.documents = base("XDG_DOCUMENTS_DIR", "Documents");
    return folders;
}

}  // namespace tarvenel
