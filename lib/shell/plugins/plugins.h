#pragma once
// The shell's plugins: each offers the commands of its name that the capability table
// permits ("plugin:fs|read_text_file"). Arguments are JSON objects; see each factory.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/plugins/plugin_kit.h"

namespace shell {

/// The version of the shell itself, as app|shell_version reports it.
inline constexpr std::string_view kShellVersion = "1.0.0";

/// The folders that paths may name ("AppData", "Document", "Home", ...), and that the
/// file scopes' variables ("$APPDATA", "$HOME", ...) stand for.
struct KnownFolders {
    std::vector<std::pair<std::string, std::filesystem::path>> folders;
    std::optional<std::filesystem::path> find(std::string_view name) const;
    /// "$APPDATA/**" with every variable replaced; none when a variable is unknown.
    std::optional<std::string> expand(std::string_view pattern) const;
};

/// Glob match of a path: "**" matches any run of characters, "*" any run without "/",
/// "?" one character other than "/".
bool path_matches(std::string_view pattern, std::string_view path);

/// Whether a scope lets a path be used: its lexical form (".." resolved) and, where the
/// file or its folder exists, the form with symbolic links resolved must both match an
/// allowed pattern and no denied one. A missing scope allows nothing.
bool scope_allows_path(const Scope* scope, const KnownFolders& folders,
                       const std::filesystem::path& path);

/// fs: exists, read_dir, read_file, read_text_file, write_file, write_text_file, mkdir,
/// remove, rename, copy_file, create, truncate. Paths are absolute, or relative to the
/// folder named by options.baseDir. Writes of whole files go through a temporary file.
std::unique_ptr<TablePlugin> make_fs_plugin(const KnownFolders& folders);
/// path: resolve_directory, join, normalize, resolve, basename, dirname, extname, is_absolute.
std::unique_ptr<TablePlugin> make_path_plugin(const KnownFolders& folders);
/// os: platform, family, os_type, arch, version, locale, exe_extension.
std::unique_ptr<TablePlugin> make_os_plugin();
/// app: name, version, shell_version.
std::unique_ptr<TablePlugin> make_app_plugin(std::string name, std::string version);
/// cli: cli_matches, against the configured arguments and the process's command line.
std::unique_ptr<TablePlugin> make_cli_plugin(std::vector<CommandLineArg> definition,
                                             std::vector<std::string> arguments);
/// log: log {level 1..5, message, location, file, line, keyValues}.
std::unique_ptr<TablePlugin> make_log_plugin(
    std::function<void(int level, std::string_view target, std::string_view message)> write);
/// process: exit {code}, restart.
std::unique_ptr<TablePlugin> make_process_plugin(std::function<void(int code)> exit,
                                                 std::function<void()> restart);
/// Opens a web address or a file with the user's default program; the failure's text or
/// none. Called on a thread of the plugin's own, so it may wait for the answer.
using Opener = std::function<std::optional<std::string>(const std::string& target)>;
/// shell: open {path}: a web address, a mail link or an absolute path, through `open`.
std::unique_ptr<TablePlugin> make_opener_plugin(Opener open);

/// What a dialog answers instead of asking, in tests: the answer to one call, or none to
/// ask the user.
using DialogPreset = std::function<std::optional<Json>(std::string_view command, const Json& args)>;
/// dialog: open {directory, multiple, filters, defaultPath, title}, save {filters, defaultPath,
/// title}, ask and confirm {message, title, kind, okLabel, cancelLabel} (true or false),
/// message {message, title, kind, buttons} (the label of the button pressed).
std::unique_ptr<Plugin> make_dialog_plugin(DialogPreset preset = {});
/// window: set_size {value: {width, height}}, set_always_on_top {value}, set_decorations
/// {value}, start_dragging, show, hide, minimize, unminimize, toggle_maximize, set_focus,
/// close, is_visible, is_maximized, inner_size, title; each on the calling window or `label`.
std::unique_ptr<Plugin> make_window_plugin();
/// menu: new {items} and append {rid, items} build a menu (items: {id, text, accelerator,
/// enabled, checked, items} or {item: "Separator"}), set_as_app_menu {rid} shows it as the
/// window's menu bar. A chosen item sends the event "tarvenel://menu" with its id to the window.
/// Standard items {item: "Undo" | "Redo" | "Cut" | "Copy" | "Paste" | "SelectAll"} run the web
/// view's editing command of that name.
std::unique_ptr<Plugin> make_menu_plugin();
inline constexpr std::string_view kMenuEvent = "tarvenel://menu";
/// An accelerator as the interface writes it ("CmdOrCtrl+Shift+O", "ctrl+t", in any letter
/// case) in GTK's form ("<Control><Shift>o"); none for a part that is not known, so it is
/// left off rather than bound to a bare key.
std::optional<std::string> gtk_accelerator(std::string_view text);

/// The schema under which the keyring plugin keeps tokens: every item carries it as
/// "xdg:schema", beside the attribute "account".
inline constexpr std::string_view kKeyringSchema = "org.tarvenel.app.AccountToken";
/// keyring: get_token {account} -> the token or null, set_token {account, token} (replaces the
/// one stored), delete_token {account} (none stored is no failure), in the desktop's secret
/// store. A store that cannot be reached fails with "The secret store cannot be reached: ...".
std::unique_ptr<TablePlugin> make_keyring_plugin();

/// Whether a URL matches a pattern of an HTTP scope ("https://lichess.org/**").
bool scope_allows_url(const Scope* scope, std::string_view url);
/// http: fetch {url, method, headers, body} -> {status, url, headers, body}, for URLs of the
/// scope only ("url not allowed on the configured scope: ..." otherwise).
std::unique_ptr<TablePlugin> make_http_plugin();

struct UpdaterSettings {
    std::vector<std::string> endpoints;  ///< with {{target}}, {{arch}}, {{current_version}}
    std::string public_key;              ///< Base64 of a minisign public-key file
    std::string current_version;
    std::filesystem::path install_target;  ///< the executable an update replaces
    std::string target = "linux";
    std::string arch = "x86_64";
};
/// Verifies a minisign signature (Base64 of the signature file) of `data` with a public key
/// (Base64 of the key file); the reason on failure.
std::optional<std::string> verify_minisign(std::string_view public_key_base64,
                                           std::string_view signature_base64,
                                           std::string_view data);
/// Asks the update endpoints, downloads the package on offer, verifies its signature with the
/// configured key and only then replaces the install target. Failures name their kind in
/// words ("network", "timed out", "signature", "permission denied", "no space", "not found").
class Updater {
public:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
    /// The update on offer, {version, currentVersion, date, body}, or null.
    Checked<Json> check();
    /// Downloads and installs what check() found; `send` gets {"event": "Started", "data":
    /// {"contentLength"}}, "Progress" {"chunkLength"} and "Finished".
    Checked<void> download_and_install(const std::function<void(Json)>& send);

private:
    Checked<void> install(std::string_view package);
    UpdaterSettings settings_;
    std::mutex mutex_;
    std::string pending_url_;
    std::string pending_signature_;
};
/// updater: check, download_and_install {onEvent: event name}; the download's events go to
/// the calling window under that name.
std::unique_ptr<Plugin> make_updater_plugin(UpdaterSettings settings);

/// Where a file write failed: the step ("create", "write", "replace") and the error number.
struct WriteFailure {
    const char* stage;
    int error;
};
/// Replaces `path` by a file of `bytes` through base::AtomicFile, so a failure leaves the old
/// file whole and no temporary behind; through a link, the file it names. The new file gets
/// `mode`, or the old file's mode where `keep_mode` and there is one.
std::optional<WriteFailure> replace_file_atomically(const std::filesystem::path& path,
                                                    std::string_view bytes, unsigned mode,
                                                    bool keep_mode);

/// Runs `program` with `arguments` detached from this process; the system's message on failure.
std::optional<std::string> launch_detached(const std::string& program,
                                           const std::vector<std::string>& arguments);

}  // namespace shell
