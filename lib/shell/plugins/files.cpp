// The fs and path plugins, and the scope check of paths.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "base/file.h"
#include "shell/plugins/plugins.h"

namespace shell {
namespace fs = std::filesystem;

// The name is compared exactly, unlike in `expand`, which looks for the upper-case form.
std::optional<fs::path> KnownFolders::find(std::string_view name) const {
    for (const auto& [known, path] : folders)
        if (known == name) return path;
    return std::nullopt;
}

std::optional<std::string> KnownFolders::expand(std::string_view pattern) const {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '$') {
            out += pattern[i++];
            continue;
        }
        // The name runs over letters, digits and underscores, so the slash in "$HOME/docs" ends
        // it.
        std::size_t end = i + 1;
        while (end < pattern.size() &&
               (std::isalnum(static_cast<unsigned char>(pattern[end])) || pattern[end] == '_'))
            ++end;
        std::string variable(pattern.substr(i + 1, end - i - 1));
        std::optional<fs::path> folder;
        for (const auto& [known, path] : folders) {
            std::string upper;
            for (char c : known)
                upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper == variable) folder = path;
        }
        if (!folder) return std::nullopt;
        out += folder->string();
        i = end;
    }
    return out;
}

bool path_matches(std::string_view pattern, std::string_view path) {
    // Iterative glob with back-tracking to the last star.
    std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
    bool double_star = false;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            double_star = p + 1 < pattern.size() && pattern[p + 1] == '*';
            p += double_star ? 2 : 1;
            // `star` is the place in the pattern just after the star, and `mark` is where the text
            // following the star is currently assumed to begin. Both are needed to resume after a
            // mismatch.
            star = p;
            mark = s;
        } else if (p < pattern.size() &&
                   (pattern[p] == path[s] || (pattern[p] == '?' && path[s] != '/'))) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos && (double_star || path[mark] != '/')) {
            // The star takes one more byte and the rest of the pattern is tried again from there.
            p = star;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

bool matches_any(const Json& list, const KnownFolders& folders, const std::string& path) {
    if (!list.is_array()) return false;
    for (const auto& entry : list) {
        // An entry is either the pattern itself or an object holding it under "path". Entries of
        // another shape, and patterns with an unknown folder, are passed over.
        const Json* pattern = entry.is_object() && entry.contains("path") ? &entry["path"] : &entry;
        if (!pattern->is_string()) continue;
        auto expanded = folders.expand(pattern->get<std::string>());
        if (expanded && path_matches(*expanded, path)) return true;
    }
    return false;
}

// A deny pattern outweighs an allow pattern, and an empty allow list permits nothing.
bool form_allowed(const Scope& scope, const KnownFolders& folders, const std::string& path) {
    return matches_any(scope.allow, folders, path) && !matches_any(scope.deny, folders, path);
}

/// The path with symbolic links resolved as far as the file system has them.
std::optional<fs::path> resolved(const fs::path& path) {
    // `weakly_canonical` resolves the part of the path that exists and appends the rest, so a file
    // about to be created can be checked too.
    std::error_code error;
    auto real = fs::weakly_canonical(path, error);
    if (error) return std::nullopt;
    return real;
}

}  // namespace

bool scope_allows_path(const Scope* scope, const KnownFolders& folders, const fs::path& path) {
    if (!scope || !path.is_absolute() || path.native().find('\0') != std::string::npos)
        return false;
    auto lexical = path.lexically_normal().string();
    // A final slash survives normalising, and "/a/b/" would miss the pattern "/a/b". The root "/"
    // keeps its slash.
    if (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
    if (!form_allowed(*scope, folders, lexical)) return false;
    // The links are resolved from the path as given, not from the normalised one: for the system,
    // "link/.." is the parent of the link's target, which the text alone cannot tell.
    auto real = resolved(path);
    return real && form_allowed(*scope, folders, real->string());
}

namespace {

Failure io_failure(const std::error_code& error, const fs::path& path) {
    return Failure{"failed to access " + path.string() + ": " + error.message() + " (os error " +
                   std::to_string(error.value()) + ")"};
}
// Reads `errno`, so it has to be called directly after the failed call, before something else can
// change it.
Failure errno_failure(const fs::path& path) {
    return io_failure({errno, std::generic_category()}, path);
}

/// The call's path, made absolute against options.baseDir and checked against the scope.
Checked<fs::path> scoped_path(const PluginCall& call, Args& args, const KnownFolders& folders,
                              const char* key) {
    // The checks run in a fixed order: the text, the base folder, whether the path is absolute,
    // and the scope last, on the joined path. The path returned is that joined one, not its
    // resolved form.
    auto text = args.text(key);
    if (!text) return args.failure();
    // The system would read the path only up to the NUL, not the path the scope allowed.
    if (text->find('\0') != std::string::npos)
        return Failure{"invalid args `" + std::string(key) + "`: a path holds no NUL character"};
    fs::path path(*text);
    const Json& options = args.value("options");
    // A null baseDir counts as not given.
    if (options.is_object() && options.contains("baseDir") && !options["baseDir"].is_null()) {
        const Json& base = options["baseDir"];
        auto folder = base.is_string() ? folders.find(base.get<std::string>()) : std::nullopt;
        if (!folder) return Failure{"unknown base folder " + base.dump()};
        // Joining an absolute path would discard the folder: *folder / "/etc" is "/etc". A
        // relative "../x" gets through here and is judged by the scope after joining.
        if (path.is_absolute())
            return Failure{"path must be relative to its base folder: " + path.string()};
        path = *folder / path;
    }
    // A relative path would depend on the working directory of the process, so it is refused when
    // no base folder was given.
    if (!path.is_absolute()) return Failure{"path must be absolute: " + path.string()};
    if (!scope_allows_path(call.scope, folders, path))
        return Failure{"forbidden path: " + path.string() +
                       ", maybe it is not allowed on the scope for `allow-" +
                       std::string(call.command) + "` permission in your capability file"};
    return path;
}

/// options[key] of the call; `absent` when it is not given, false when it is not a boolean.
bool option(const Json& args, const char* key, bool absent = false) {
    // The choice between a member and a fresh null value yields a copy, which the reference keeps
    // alive to the end of the function.
    const Json& options = args.is_object() && args.contains("options") ? args["options"] : Json();
    if (!options.is_object() || !options.contains(key)) return absent;
    return options[key].is_boolean() && options[key].get<bool>();
}

Checked<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno_failure(path);
    std::ostringstream text;
    // An empty file makes this insertion set the fail bit of `text`. That bit is not consulted, so
    // the result is an empty string and not an error.
    text << in.rdbuf();
    if (in.bad()) return errno_failure(path);
    return text.str();
}

/// Replaces the file through a temporary file beside it, so a failure keeps the old one.
Checked<Json> replace_file(const fs::path& path, std::string_view bytes) {
    // The failure carries the bare error number, from which the error code is built again for the
    // message.
    if (auto failed = replace_file_atomically(path, bytes, 0644, true))
        return io_failure({failed->error, std::generic_category()}, path);
    return Json();
}

// Writes to the file in place, unlike `replace_file`, so a failure midway can leave part of the
// bytes at its end. Without `create`, a missing file makes `open` fail.
Checked<Json> append_file(const fs::path& path, std::string_view bytes, bool create) {
    base::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0644));
    if (!fd) return errno_failure(path);
    if (auto written = base::write_all(fd.get(), bytes); !written)
        return io_failure(written.error(), path);
    // Some file systems report a failed write only on closing, so this result is checked as well.
    if (auto closed = fd.close(); !closed) return io_failure(closed.error(), path);
    return Json();
}

// Accepts a string, whose bytes are taken as they are, a binary value, or an array of integers
// from 0 to 255.
Checked<std::string> bytes_of(Args& args) {
    const Json* data = args.required("data");
    if (!data) return args.failure();
    if (data->is_string()) return data->get<std::string>();
    // The wire keeps a long array of bytes as one binary value.
    if (data->is_binary()) return std::string(data->get_binary().begin(), data->get_binary().end());
    if (!data->is_array()) return Failure{"invalid args `data`: expected an array of bytes"};
    std::string bytes;
    bytes.reserve(data->size());
    for (const auto& byte : *data) {
        // The range is tested before the narrowing cast, which would turn 256 into 0. A fraction
        // such as 65.0 is refused too, as it is not stored as an integer.
        if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 ||
            byte.get<std::int64_t>() > 255)
            return Failure{"invalid args `data`: expected an array of bytes"};
        bytes += static_cast<char>(byte.get<std::int64_t>());
    }
    return bytes;
}

}  // namespace

std::optional<WriteFailure> replace_file_atomically(const fs::path& path, std::string_view bytes,
                                                    unsigned mode, bool keep_mode) {
    auto replaced = base::replace_file(path, bytes, mode, keep_mode);
    if (replaced) return std::nullopt;
    // The step of the failure is used as an index, so these names have to stay in the order of
    // that enumeration, with a name for each of its steps.
    static constexpr const char* kStages[] = {"create", "write", "replace"};
    return WriteFailure{kStages[static_cast<int>(replaced.error().step)],
                        replaced.error().code.value()};
}

std::unique_ptr<TablePlugin> make_fs_plugin(const KnownFolders& folders) {
    auto plugin = std::make_unique<TablePlugin>("fs", TablePlugin::Where::own_thread);
    // Wraps a command body so that it runs only with a path that `scoped_path` has accepted; a
    // refusal is returned before the body is reached. The commands here get their paths through
    // this wrapper or `two_paths`, and a new one should too. The folders are captured by value, so
    // the commands do not depend on the caller's object.
    auto with_path = [folders](auto body) {
        return [folders, body](const PluginCall& call) -> Checked<Json> {
            Args args(call.command, call.args);
            auto path = scoped_path(call, args, folders, "path");
            if (!path) return Failure{path.error()};
            return body(*path, args, call);
        };
    };
    plugin->add("exists",
                with_path([](const fs::path& path, Args&, const PluginCall&) -> Checked<Json> {
                    std::error_code error;
                    // The link itself is looked at, so a link whose target is gone still exists.
                    // `error` is not read: a path that is not there answers false instead of
                    // failing.
                    return Json(fs::exists(fs::symlink_status(path, error)));
                }));
    plugin->add("read_text_file",
                with_path([](const fs::path& path, Args&, const PluginCall&) -> Checked<Json> {
                    auto text = read_whole(path);
                    if (!text) return Failure{text.error()};
                    return Json(std::move(*text));
                }));
    plugin->add("read_file",
                with_path([](const fs::path& path, Args&, const PluginCall&) -> Checked<Json> {
                    auto bytes = read_whole(path);
                    if (!bytes) return Failure{bytes.error()};
                    Json list = Json::array();
                    // The loop variable is unsigned so that the byte 0xFF becomes 255 and not -1.
                    for (unsigned char byte : *bytes) list.push_back(byte);
                    return list;
                }));
    // Serves both write commands. `create` defaults to true and `append` to false, so a call
    // without options replaces the file or makes a new one.
    auto writer = [](const fs::path& path, Args& args, const PluginCall& call) -> Checked<Json> {
        auto bytes = bytes_of(args);
        if (!bytes) return Failure{bytes.error()};
        bool create = option(call.args, "create", true);
        if (option(call.args, "append")) return append_file(path, *bytes, create);
        // Replacing would create the missing file, so its existence has to be tested here; when
        // appending, `open` does that through its flags.
        if (!create && !fs::exists(path))
            return io_failure(std::make_error_code(std::errc::no_such_file_or_directory), path);
        return replace_file(path, *bytes);
    };
    plugin->add("write_text_file", with_path(writer));
    plugin->add("write_file", with_path(writer));
    plugin->add("create",
                with_path([](const fs::path& path, Args&, const PluginCall&) -> Checked<Json> {
                    // An existing file is emptied, not refused.
                    return replace_file(path, "");
                }));
    plugin->add("read_dir",
                with_path([](const fs::path& path, Args&, const PluginCall&) -> Checked<Json> {
                    std::error_code error;
                    Json entries = Json::array();
                    // A failure to open the folder or to advance ends the loop through `error`,
                    // which is tested again below; the names gathered so far are then dropped.
                    for (fs::directory_iterator it(path, error), end; !error && it != end;
                         it.increment(error)) {
                        auto status = it->symlink_status(error);
                        if (error) break;
                        // isDirectory and isFile follow a link while isSymlink describes the entry
                        // itself, so a link to a folder has both isDirectory and isSymlink true.
                        entries.push_back({{"name", it->path().filename().string()},
                                           {"isDirectory", it->is_directory(error)},
                                           {"isFile", it->is_regular_file(error)},
                                           {"isSymlink", fs::is_symlink(status)}});
                    }
                    if (error) return io_failure(error, path);
                    return entries;
                }));
    plugin->add("mkdir",
                with_path([](const fs::path& path, Args&, const PluginCall& call) -> Checked<Json> {
                    std::error_code error;
                    // With `recursive` an existing folder is fine. Without it, `create_directory`
                    // returns false and no error for one, which is turned into a "file exists"
                    // failure here.
                    if (option(call.args, "recursive")) fs::create_directories(path, error);
                    else if (!fs::create_directory(path, error) && !error)
                        error = std::make_error_code(std::errc::file_exists);
                    if (error) return io_failure(error, path);
                    return Json();
                }));
    plugin->add("remove",
                with_path([](const fs::path& path, Args&, const PluginCall& call) -> Checked<Json> {
                    std::error_code error;
                    // `remove_all` accepts a missing path, so a recursive removal of nothing
                    // succeeds. The plain `remove` returns false without an error for it, and that
                    // becomes a failure. A folder that is not empty needs `recursive`.
                    if (option(call.args, "recursive")) fs::remove_all(path, error);
                    else if (!fs::remove(path, error) && !error)
                        error = std::make_error_code(std::errc::no_such_file_or_directory);
                    if (error) return io_failure(error, path);
                    return Json();
                }));
    plugin->add("truncate",
                with_path([](const fs::path& path, Args& args, const PluginCall&) -> Checked<Json> {
                    const Json& len = args.value("len");
                    // A `len` that is missing, negative or fractional counts as 0 and empties the
                    // file. A length beyond the present size extends the file with zero bytes.
                    auto size = len.is_number_unsigned() ? len.get<std::uint64_t>() : 0;
                    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
                        return errno_failure(path);
                    return Json();
                }));
    // Both paths are checked before the body runs, so a refused target leaves the source
    // untouched. The argument names depend on the command: rename uses oldPath and newPath, the
    // other one fromPath and toPath.
    auto two_paths = [folders](auto body) {
        return [folders, body](const PluginCall& call) -> Checked<Json> {
            Args args(call.command, call.args);
            const char* from_key = call.command == "rename" ? "oldPath" : "fromPath";
            const char* to_key = call.command == "rename" ? "newPath" : "toPath";
            auto from = scoped_path(call, args, folders, from_key);
            if (!from) return Failure{from.error()};
            auto to = scoped_path(call, args, folders, to_key);
            if (!to) return Failure{to.error()};
            return body(*from, *to);
        };
    };
    plugin->add("rename", two_paths([](const fs::path& from, const fs::path& to) -> Checked<Json> {
                    // An existing file at `to` is replaced. The system call does not work across
                    // file systems, and a failure is reported with the source path whichever of
                    // the two caused it.
                    if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure(from);
                    return Json();
                }));
    plugin->add("copy_file",
                two_paths([](const fs::path& from, const fs::path& to) -> Checked<Json> {
                    // The source is held in memory as a whole and then written like another
                    // replacement; its permissions are not carried over.
                    auto bytes = read_whole(from);
                    if (!bytes) return Failure{bytes.error()};
                    return replace_file(to, *bytes);
                }));
    return plugin;
}

// These commands compute with paths as text and do not consult the scope of the call. A path they
// return is still checked when it is handed to an fs command.
std::unique_ptr<TablePlugin> make_path_plugin(const KnownFolders& folders) {
    auto plugin = std::make_unique<TablePlugin>("path", TablePlugin::Where::window_thread);
    plugin->add("resolve_directory", [folders](const PluginCall& call) -> Checked<Json> {
        Args args(call.command, call.args);
        const Json* directory = args.required("directory");
        if (!directory) return args.failure();
        auto folder =
            directory->is_string() ? folders.find(directory->get<std::string>()) : std::nullopt;
        if (!folder) return Failure{"unknown path: " + directory->dump()};
        auto path = args.optional_text("path");
        if (!args.ok()) return args.failure();
        // An empty `path` is treated like an absent one, because joining it would add a slash to
        // the folder.
        return Json((path && !path->empty() ? *folder / *path : *folder).string());
    });
    // One item that is not a string fails the whole list, so the callers join complete lists only.
    auto paths_of = [](Args& args) -> Checked<std::vector<std::string>> {
        const Json* list = args.required("paths");
        if (!list) return args.failure();
        if (!list->is_array()) return Failure{"invalid args `paths`: expected an array of strings"};
        std::vector<std::string> paths;
        for (const auto& item : *list) {
            if (!item.is_string())
                return Failure{"invalid args `paths`: expected an array of strings"};
            paths.push_back(item.get<std::string>());
        }
        return paths;
    };
    plugin->add("join", [paths_of](const PluginCall& call) -> Checked<Json> {
        Args args(call.command, call.args);
        auto paths = paths_of(args);
        if (!paths) return Failure{paths.error()};
        fs::path joined;
        // An absolute part discards what came before it: "/a" and "/b" join to "/b". Normalising
        // afterwards turns "a" and "../b" into "b", and an empty list gives an empty string.
        for (const auto& part : *paths) joined /= part;
        return Json(joined.lexically_normal().string());
    });
    plugin->add("resolve", [paths_of](const PluginCall& call) -> Checked<Json> {
        Args args(call.command, call.args);
        auto paths = paths_of(args);
        if (!paths) return Failure{paths.error()};
        // Starting from the working directory makes the result absolute: in /w, the parts "a",
        // ".." and "b" give "/w/b". An absolute part replaces that start.
        fs::path joined = fs::current_path();
        for (const auto& part : *paths) joined /= part;
        return Json(joined.lexically_normal().string());
    });
    // Does for one path what `with_path` does for the fs commands, without the scope: it reads the
    // required "path" text and leaves the rest to the body.
    auto one = [](auto body) {
        return [body](const PluginCall& call) -> Checked<Json> {
            Args args(call.command, call.args);
            auto path = args.text("path");
            if (!path) return args.failure();
            return body(fs::path(*path), args);
        };
    };
    plugin->add("normalize", one([](const fs::path& path, Args&) -> Checked<Json> {
                    // "a/b/../" normalises to "a/" and is returned as "a". The root keeps its
                    // slash, and an empty path becomes ".".
                    auto normal = path.lexically_normal().string();
                    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
                    return Json(normal.empty() ? "." : normal);
                }));
    plugin->add("basename", one([](const fs::path& path, Args& args) -> Checked<Json> {
                    // A path with a final slash has an empty file name, so its parent is taken
                    // first: "/a/b/" becomes "/a/b" and gives "b".
                    auto trimmed =
                        fs::path(path.string().ends_with('/') ? path.parent_path() : path);
                    auto name = trimmed.filename().string();
                    auto ext = args.optional_text("ext");
                    // The ending is compared as plain text, its dot included: "a.txt" with ".txt"
                    // gives "a". A name that equals the ending is kept, or nothing would be left
                    // of it.
                    if (ext && name.ends_with(*ext) && name != *ext)
                        name.resize(name.size() - ext->size());
                    return Json(name);
                }));
    plugin->add("dirname", one([](const fs::path& path, Args&) -> Checked<Json> {
                    // The root and the empty path have no parent and fail, while a bare name such
                    // as "a" answers an empty string.
                    if (!path.has_relative_path())
                        return Failure{"path has no parent: " + path.string()};
                    return Json(path.parent_path().string());
                }));
    plugin->add("extname", one([](const fs::path& path, Args&) -> Checked<Json> {
                    // The last dot counts, so "a.tar.gz" gives "gz". A name whose one dot comes
                    // first, such as ".profile", has no extension and fails.
                    auto ext = path.extension().string();
                    if (ext.empty()) return Failure{"path has no extension: " + path.string()};
                    return Json(ext.substr(1));
                }));
    plugin->add("is_absolute", one([](const fs::path& path, Args&) -> Checked<Json> {
                    return Json(path.is_absolute());
                }));
    return plugin;
}

}  // namespace shell
