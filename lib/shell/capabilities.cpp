/*
 * Turns the capability file into a flat list of command entries and answers look-ups against it.
 * `parse` reads the scopes first and then the plugins, so a plugin naming an unknown scope fails
 * there and not at a call. `allow` picks an entry by key, origin and window label, and the scope
 * name in that entry leads to its lists through `scope`.
 */
#include "shell/capabilities.h"

namespace shell {

std::string not_allowed_message(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

// Splits the pattern at its first star and tries the remainder on each later suffix of the label.
// For "main-*" and "main-2", the empty remainder fails on "2" and matches the empty suffix after
// it, which is why the loop includes `label.size()`.
bool label_matches(std::string_view pattern, std::string_view label) {
    auto star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == label;
    auto head = pattern.substr(0, star);
    if (label.substr(0, head.size()) != head) return false;
    auto rest = pattern.substr(star + 1);
    for (std::size_t i = head.size(); i <= label.size(); ++i)
        if (label_matches(rest, label.substr(i))) return true;
    return false;
}

Checked<CapabilityTable> CapabilityTable::parse(std::string_view text) {
    using Json = nlohmann::ordered_json;
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return Failure{"the capability file is not a JSON object"};
    CapabilityTable table;
    try {
        auto windows = json.at("windows").get<std::vector<std::string>>();
        // A file without "context" counts as local; another text there opens its entries to other
        // origins too.
        bool local = json.value("context", std::string("local")) == "local";
        const Json scopes = json.value("scopes", Json::object());
        for (const auto& [name, scope] : scopes.items())
            table.scopes_.emplace_back(name, Scope{scope.value("allow", Json::array()),
                                                   scope.value("deny", Json::array())});
        for (const auto& [plugin, permission] : json.at("plugins").items()) {
            std::optional<std::string> scope;
            if (permission.contains("scope")) {
                scope = permission["scope"].get<std::string>();
                if (!table.scope(*scope))
                    return Failure{"plugin " + plugin + ": unknown scope " + *scope};
            }
            for (const auto& command : permission.at("commands"))
                table.entries_.push_back(
                    {"plugin:" + plugin + "|" + command.get<std::string>(), windows, local, scope});
        }
    } catch (const Json::exception& e) {
        return Failure{std::string("capability file: ") + e.what()};
    }
    return table;
}

// The first fitting entry in file order wins, and with it its scope, so a later entry for the same
// key counts only where the earlier ones do not fit. The pointer leads into the table.
const Capability* CapabilityTable::allow(std::string_view key, std::string_view window_label,
                                         bool local_origin) const {
    for (const auto& entry : entries_) {
        if (entry.key != key) continue;
        if (entry.local_only && !local_origin) continue;
        for (const auto& pattern : entry.windows)
            if (label_matches(pattern, window_label)) return &entry;
    }
    return nullptr;
}

const Scope* CapabilityTable::scope(std::string_view name) const {
    for (const auto& [scope_name, scope] : scopes_)
        if (scope_name == name) return &scope;
    return nullptr;
}

}  // namespace shell
