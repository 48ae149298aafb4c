#pragma once
// The application configuration, fixed at build time: identity, the windows, web-view
// security, the command line and the updater. Parsed from the embedded configuration file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/checked.h"

namespace shell {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
    bool operator==(const SemVer&) const = default;
};
/// "0.23.2", "1.0.0-rc.1+build.5"; none for anything that is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
    std::string label;
    std::string start_page = "index.html";
    std::string title;
    int width = 800, height = 600;
    bool centered = false;
    bool visible = true;
    bool resizable = true;
    bool decorated = true;
    bool file_drop = true;
};

struct CommandLineArg {
    std::string name;
    int index = 0;  ///< position after the program's own name; 0 for a named option
    bool takes_value = false;
};

struct AppConfig {
    std::string product_name;
    std::string executable;
    std::string identifier;  ///< names the per-user folders
    std::string version_text;
    SemVer version;
    std::string description;
    std::string package_name;
    std::string ui_dist;     ///< the built user interface, relative to the configuration file
    std::string dev_server;  ///< development builds only
    std::vector<WindowConfig> windows;
    std::optional<std::string> content_security_policy;
    bool asset_protocol = false;
    std::vector<std::string> asset_scope;
    std::vector<std::string> icons;
    std::vector<CommandLineArg> command_line;
    std::vector<std::string> updater_endpoints;
    std::string updater_public_key;
};

/// Reads the configuration file; the message names the first field that is wrong.
Checked<AppConfig> parse_app_config(std::string_view json);

}  // namespace shell
