/*
 * Brings the per-user folders and files into the state that later code expects at start. The
 * legacy window file is dealt with first and a failure there is only logged, whereas a folder or
 * engine list that cannot be created ends the run with an error. Existing folders and an existing
 * engine list are left as they are, so a later run creates only what is absent.
 */
#include "core/setup.h"

#include <array>
#include <fstream>
#include <system_error>

#include "app/log.h"
#include "core/window_defaults.h"
#include "db/import.h"

namespace tarvenel::core {
namespace {

constexpr std::string_view kTarget = "tarvenel";

struct RequiredFolder {
    std::optional<std::filesystem::path> Folders::*base;
    const char* relative;
};
constexpr std::array<RequiredFolder, 7> kRequiredFolders = {{
    {&Folders::data, "engines"},
    {&Folders::data, "db"},
    {&Folders::data, "presets"},
    {&Folders::data, "puzzles"},
    {&Folders::data, "activity"},
    {&Folders::data, "documents"},
    {&Folders::documents, "Velmora"},
}};

// Follows symbolic links, so a dangling link counts as absent. A status that cannot be read also
// gives false, and the caller then tries to create the path.
bool has_metadata(const std::filesystem::path& path) {
    std::error_code code;
    auto status = std::filesystem::status(path, code);
    return !code && std::filesystem::exists(status);
}

}  // namespace

Result<void> prepare_user_folders(const Folders& folders) {
    log::info(kTarget, "Setting up application");
    if (folders.config) {
        auto removed = window_defaults::cleanup_legacy_window_state(*folders.config);
        if (!removed) {
            log::warn(kTarget, "Failed to clean up legacy window-state file: {}",
                      removed.error().display());
        } else if (*removed) {
            log::info(kTarget, "Removed legacy window-state file from {}",
                      folders.config->string());
        }
    }

    log::info(kTarget, "Checking for required directories");
    for (const auto& required : kRequiredFolders) {
        const auto& base = folders.*(required.base);
        // Without a documents folder only "Velmora" is left out; a missing data folder is an error
        // further down.
        if (!base) continue;
        auto path = *base / required.relative;
        if (has_metadata(path)) continue;
        log::info(kTarget, "Creating directory {}", path.string());
        std::error_code code;
        std::filesystem::create_directories(path, code);
        if (code) return Error::io(code);
    }

    log::info(kTarget, "Checking for required files");
    if (!folders.data) return Error(ErrorKind::Platform, "unknown path: application data folder");
    db::remove_abandoned_imports(*folders.data / "db");
    auto engines = *folders.data / "engines" / "engines.json";
    if (!has_metadata(engines)) {
        log::info(kTarget, "Creating file {}", engines.string());
        std::ofstream out(engines, std::ios::binary);
        out << "[]";
        out.close();
        // Closing flushes the stream, so a failed open, write or flush all show here; EIO is
        // reported when errno is 0.
        if (!out) return Error::io_errno(errno ? errno : EIO);
    }
    log::info(kTarget, "Core initialization finished");
    return {};
}

}  // namespace tarvenel::core
