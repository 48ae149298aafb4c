#pragma once
// Which plugin commands the user interface may call, from which window and origin, with
// which scope. Resolved from the capability file at build time; consulted on every call
// whose name begins with "plugin:". The core's own commands never reach it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/checked.h"

namespace shell {

struct Scope {
    nlohmann::ordered_json allow = nlohmann::ordered_json::array();
    nlohmann::ordered_json deny = nlohmann::ordered_json::array();
};

struct Capability {
    std::string key;                   ///< "plugin:fs|read_file"
    std::vector<std::string> windows;  ///< window-label patterns ("main", "*")
    bool local_only = true;            ///< pages served from the asset table only
    std::optional<std::string> scope;  ///< name of a scope of the table
};

class CapabilityTable {
public:
    /// Reads the capability file: {"windows": [...], "scopes": {name: {"allow", "deny"}},
    /// "plugins": {plugin: {"commands": [...], "scope": name}}}; one entry per command.
    static Checked<CapabilityTable> parse(std::string_view json);

    /// The entry that allows `key` from the window `label` and a page of this kind, or none.
    const Capability* allow(std::string_view key, std::string_view window_label,
                            bool local_origin) const;
    const Scope* scope(std::string_view name) const;
    const std::vector<Capability>& entries() const { return entries_; }

private:
    std::vector<Capability> entries_;
    std::vector<std::pair<std::string, Scope>> scopes_;
};

/// "Command plugin:window|center not allowed by ACL"
std::string not_allowed_message(std::string_view key);

/// Glob match of a window label: "*" matches any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace shell
