/*
 * Reads the configuration into an `AppConfig` in one pass, section by section. A `Reader` shared
 * by the sections keeps the first error and turns later reads into no-ops, so the error is looked
 * at once, after the last section. The version is kept as text during that pass and parsed by
 * `parse_semver` at the end, when it is known to be present.
 */
#include "shell/config.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace shell {

// `text` shrinks from the front as parts are read. "1.0.0-rc.1+build.5" leaves "-rc.1+build.5"
// after the three numbers; the plus then splits off "build.5", and "-rc.1" gives the pre-release
// "rc.1".
std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    auto number = [&](unsigned& out) {
        // `from_chars` would accept "01", so a zero followed by another digit is refused here; a
        // lone "0" passes.
        if (text.empty() ||
            (text.size() > 1 && text[0] == '0' && std::isdigit((unsigned char)text[1])))
            return false;
        auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), out);
        // A number too large for `unsigned` reports an error code and makes the whole version
        // invalid.
        if (code != std::errc{} || end == text.data()) return false;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return true;
    };
    auto dot = [&] {
        if (text.empty() || text[0] != '.') return false;
        text.remove_prefix(1);
        return true;
    };
    if (!number(version.major) || !dot() || !number(version.minor) || !dot() ||
        !number(version.patch))
        return std::nullopt;
    // Accepts identifiers of letters, digits and hyphens separated by dots. An empty one fails, so
    // "rc..1" and "rc." are both refused.
    auto identifiers = [](std::string_view part) {
        if (part.empty()) return false;
        std::size_t start = 0;
        while (true) {
            auto end = part.find('.', start);
            auto id = part.substr(start, end == std::string_view::npos ? end : end - start);
            if (id.empty()) return false;
            for (char c : id)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
            if (end == std::string_view::npos) return true;
            start = end + 1;
        }
    };
    // The build part is split off first because it may hold hyphens itself: in "1.0.0+a-b" the
    // hyphen starts no pre-release.
    auto plus = text.find('+');
    std::string_view before_build = text.substr(0, plus);
    if (plus != std::string_view::npos) {
        if (!identifiers(text.substr(plus + 1))) return std::nullopt;
        version.build = std::string(text.substr(plus + 1));
    }
    if (!before_build.empty()) {
        if (before_build[0] != '-' || !identifiers(before_build.substr(1))) return std::nullopt;
        version.pre_release = std::string(before_build.substr(1));
    }
    return version;
}

namespace {

using Json = nlohmann::ordered_json;

struct Reader {
    std::string error;

    // The pointer leads into the parsed document, which must outlive it. Null means that the key
    // is missing or that an earlier read failed, and the caller skips the section in both cases.
    const Json* at(const Json& object, const char* key, const char* where) {
        if (!error.empty()) return nullptr;
        if (!object.is_object() || !object.contains(key)) {
            error = std::string("missing ") + where + "." + key;
            return nullptr;
        }
        return &object[key];
    }
    // An absent optional key leaves `out` at its default. A key that is present with a type that
    // does not convert is an error even when it is optional.
    template <class T>
    void get(const Json& object, const char* key, const char* where, T& out, bool required = true) {
        if (!error.empty()) return;
        if (!object.is_object() || !object.contains(key)) {
            if (required) error = std::string("missing ") + where + "." + key;
            return;
        }
        try {
            out = object[key].get<T>();
        } catch (const Json::exception& e) {
            error = std::string(where) + "." + key + ": " + e.what();
        }
    }
};

}  // namespace

Checked<AppConfig> parse_app_config(std::string_view text) {
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return Failure{"the configuration is not a JSON object"};
    AppConfig config;
    Reader r;
    if (auto product = r.at(json, "product", "configuration")) {
        r.get(*product, "name", "product", config.product_name);
        r.get(*product, "executable", "product", config.executable);
        r.get(*product, "identifier", "product", config.identifier);
        r.get(*product, "version", "product", config.version_text);
        r.get(*product, "description", "product", config.description);
        r.get(*product, "package", "product", config.package_name);
    }
    if (auto ui = r.at(json, "ui", "configuration")) {
        r.get(*ui, "dist", "ui", config.ui_dist);
        r.get(*ui, "dev_server", "ui", config.dev_server, false);
    }
    if (auto windows = r.at(json, "windows", "configuration")) {
        if (!windows->is_array()) r.error = "windows: expected a list";
        // A value that is not a list is replaced by an empty one, so the loop does not run and the
        // error just set is the one reported.
        for (const auto& w : windows->is_array() ? *windows : Json::array()) {
            WindowConfig window;
            r.get(w, "label", "window", window.label);
            r.get(w, "start_page", "window", window.start_page, false);
            r.get(w, "title", "window", window.title, false);
            r.get(w, "width", "window", window.width, false);
            r.get(w, "height", "window", window.height, false);
            r.get(w, "centered", "window", window.centered, false);
            r.get(w, "visible", "window", window.visible, false);
            r.get(w, "resizable", "window", window.resizable, false);
            r.get(w, "decorated", "window", window.decorated, false);
            r.get(w, "file_drop", "window", window.file_drop, false);
            // A window read in part is still added, which does no harm: the error it left makes
            // the whole function fail.
            config.windows.push_back(std::move(window));
        }
    }
    if (auto security = r.at(json, "security", "configuration")) {
        // An absent or null policy leaves the optional empty, while an empty string is stored as a
        // policy.
        if (security->contains("content_security_policy") &&
            !(*security)["content_security_policy"].is_null()) {
            std::string policy;
            r.get(*security, "content_security_policy", "security", policy);
            config.content_security_policy = policy;
        }
        if (auto assets = r.at(*security, "asset_protocol", "security")) {
            r.get(*assets, "enabled", "asset_protocol", config.asset_protocol);
            r.get(*assets, "scope", "asset_protocol", config.asset_scope);
        }
    }
    r.get(json, "icons", "configuration", config.icons, false);
    if (json.contains("command_line")) {
        for (const auto& a : json["command_line"]) {
            CommandLineArg arg;
            r.get(a, "name", "command_line", arg.name);
            r.get(a, "index", "command_line", arg.index, false);
            r.get(a, "takes_value", "command_line", arg.takes_value, false);
            config.command_line.push_back(std::move(arg));
        }
    }
    if (auto updater = r.at(json, "updater", "configuration")) {
        r.get(*updater, "endpoints", "updater", config.updater_endpoints);
        r.get(*updater, "public_key", "updater", config.updater_public_key);
    }
    if (!r.error.empty()) return Failure{r.error};
    // This waits until the error check, since a missing version would otherwise be reported as a
    // malformed one.
    auto version = parse_semver(config.version_text);
    if (!version)
        return Failure{"product.version: \"" + config.version_text +
                       "\" is not a semantic version"};
    config.version = *version;
    return config;
}

}  // namespace shell
