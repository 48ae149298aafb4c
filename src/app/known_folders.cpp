/*
 * Builds the table of named folders for the shell's plugins from the core's own folders and HOME,
 * and passes the interface's log records on to the core's log. Folders that cannot be told are
 * left out of the table, so a lookup must expect a missing name.
 */
#include "app/known_folders.h"

#include <cstdlib>

#include "app/log.h"

namespace tarvenel {
namespace {

std::filesystem::path home_folder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path();
}

}  // namespace

std::filesystem::path cache_folder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::filesystem::path(cache) / kAppIdentifier;
    if (auto home = home_folder(); !home.empty()) return home / ".cache" / kAppIdentifier;
    return {};
}

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

shell::KnownFolders known_folders(const Folders& folders) {
    shell::KnownFolders known;
    auto add = [&](std::string name, std::optional<std::filesystem::path> path) {
        // Both none and an empty path are dropped, which lets the calls below pass on results
        // without checking them first.
        if (path && !path->empty()) known.folders.emplace_back(std::move(name), std::move(*path));
    };
    auto home = home_folder();
    add("AppData", folders.data);
    add("AppLocalData", folders.data);
    add("AppConfig", folders.config);
    add("AppLog", folders.log);
    add("AppCache", cache_folder());
    // The documents folder itself: the core keeps "Velmora" inside it.
    add("Document", folders.documents);
    add("Home", home);
    // Without this test an empty home would give the relative path "Desktop", which the filter in
    // `add` lets through.
    if (!home.empty()) {
        add("Desktop", home / "Desktop");
        add("Download", home / "Downloads");
        add("Picture", home / "Pictures");
    }
    if (folders.data) {
        // The application's folder ends in its identifier, so the parent is the shared base, such
        // as ~/.local/share.
        add("Data", folders.data->parent_path());
        add("LocalData", folders.data->parent_path());
    }
    if (folders.config) add("Config", folders.config->parent_path());
    if (auto cache = cache_folder(); !cache.empty()) add("Cache", cache.parent_path());
    add("Temp", std::filesystem::temp_directory_path());
    add("Executable", executable_path().parent_path());
    return known;
}

void write_interface_log(int level, std::string_view target, std::string_view message) {
    // Trace and debug both become Debug, and a number above 5 counts as Error.
    auto at = level >= 5   ? log::Level::Error
              : level == 4 ? log::Level::Warn
              : level == 3 ? log::Level::Info
                           : log::Level::Debug;
    // The message is an argument, not the format string, so braces in it are printed as they are.
    log::log(at, target, "{}", message);
}

}  // namespace tarvenel
