#pragma once
// The per-user folders of the application, resolved from the XDG variables.

#include <filesystem>
#include <optional>

namespace tarvenel {

inline constexpr const char* kAppIdentifier = "org.tarvenel.app";

struct Folders {
    std::optional<std::filesystem::path> data;       // application data
    std::optional<std::filesystem::path> config;     // application configuration
    std::optional<std::filesystem::path> log;        // the log file's folder
    std::optional<std::filesystem::path> documents;  // the user's documents
    std::optional<std::filesystem::path> resources;  // holds "resources/...": the program's folder

    /// XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_DOCUMENTS_DIR (from the
    /// environment, else from user-dirs.dirs), falling back to the usual places under HOME;
    /// a folder that cannot be told stays empty. The resource folder is TARVENEL_RESOURCE_DIR,
    /// else the folder of the running executable.
    static Folders from_environment();
};

}  // namespace tarvenel
