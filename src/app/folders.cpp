/*
 * Works out the application's folders from environment variables, with fallbacks under HOME. Each
 * step yields a path or none, and from_environment takes the first that succeeds, so a missing
 * HOME leaves folders empty instead of failing.
 */
#include "app/folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tarvenel {
namespace {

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

/// The documents folder as the desktop names it in user-dirs.dirs:
/// XDG_DOCUMENTS_DIR="$HOME/Dokumente".
std::optional<std::filesystem::path> documents_from_user_dirs() {
    auto config = base("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        // The size test demands a closing quote apart from the opening one in the key; without it
        // a line that is just the key would make the length below wrap around.
        if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        if (value.starts_with("$HOME")) {
            auto home = env_path("HOME");
            if (!home) return std::nullopt;
            // Drops the five characters of "$HOME": with HOME=/home/user, "$HOME/Dokumente"
            // becomes "/home/user/Dokumente".
            value = home->string() + value.substr(5);
        }
        if (value.starts_with("/")) return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

Folders Folders::from_environment() {
    Folders folders;
    if (auto data = base("XDG_DATA_HOME", ".local/share")) folders.data = *data / kAppIdentifier;
    if (auto config = base("XDG_CONFIG_HOME", ".config")) folders.config = *config / kAppIdentifier;
    if (auto state = base("XDG_STATE_HOME", ".local/state"))
        folders.log = *state / kAppIdentifier / "logs";
    folders.documents = env_path("XDG_DOCUMENTS_DIR");
    if (!folders.documents) folders.documents = documents_from_user_dirs();
    // The variable was already rejected above, so this in effect gives HOME/Documents.
    if (!folders.documents) folders.documents = base("XDG_DOCUMENTS_DIR", "Documents");
    folders.resources = env_path("TARVENEL_RESOURCE_DIR");
    if (!folders.resources) {
        // The error_code form does not throw when the link cannot be read; the folder then stays
        // empty.
        std::error_code error;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error && exe.has_parent_path()) folders.resources = exe.parent_path();
    }
    return folders;
}

}  // namespace tarvenel
