#pragma once
// What the window and the test bridge both hand the shell's plugins: the folders that the
// path and fs plugins name ("Document", "AppLog", ...), from the core's own folders, and
// the writer of the interface's log records.

#include <filesystem>
#include <string_view>

#include "app/folders.h"
#include "shell/plugins/plugins.h"

namespace tarvenel {

/// The web view's and the plugins' cache: XDG_CACHE_HOME (else ~/.cache) / the application
/// identifier; empty without a home folder.
std::filesystem::path cache_folder();

/// The running program, from /proc/self/exe; empty when it cannot be told.
std::filesystem::path executable_path();

shell::KnownFolders known_folders(const Folders& folders);

/// A record of the user interface, at its levels: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
void write_interface_log(int level, std::string_view target, std::string_view message);

}  // namespace tarvenel
