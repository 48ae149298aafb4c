// The plugins that reach the network: http and the updater.

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "shell/base64.h"
#include "shell/plugins/plugins.h"

namespace shell {
namespace {

// What one transfer produced. While the transfer runs, a status of 0 means no refusal has been
// seen, and the write callback relies on that to choose where the body goes; perform() fills in
// the real status at the end.
struct Response {
    long status = 0;
    std::string url;
    Json headers = Json::object();
    std::string body;
};

// What perform() is to send. Without on_chunk the body gathers in Response::body; with it, the
// chunks of a 2xx answer go to the callback and Response::body stays empty.
struct Request {
    std::string url;
    std::string method = "GET";
    std::vector<std::string> headers{};
    std::string body{};
    // How long a transfer may stall, not how long it may take: it becomes curl's low-speed time,
    // so a slow but moving download goes on.
    long timeout_seconds = 30;
    /// Called with each chunk of the body; false stops the transfer.
    std::function<bool(std::string_view)> on_chunk{};
    // Called at most once, just before the first body chunk of a 2xx answer, with the announced
    // length or nullopt when the server gave none. An answer without a body never triggers it.
    std::function<void(std::optional<std::uint64_t>)> on_start{};
};

/// Words the interface looks for in a failure: "network", "timed out", "not found", ...
std::string describe_curl(CURLcode code, const char* detail) {
    // The error buffer holds the more exact text but may be empty, and then curl's general words
    // for the code serve.
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "the request timed out: " + text;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return "network error (dns): " + text;
        // Curl reports this code when the write callback takes fewer bytes than it was given,
        // which is how an on_chunk that returns false surfaces.
        case CURLE_WRITE_ERROR: return "could not store the download (disk or storage): " + text;
        default: return "network error: " + text;
    }
}

// Runs one HTTP transfer and blocks until it ends. Only a transfer that breaks down is a Failure;
// an answer such as 404 comes back as a Response, so callers must look at the status themselves.
Checked<Response> perform(const Request& request) {
    static std::once_flag once;
    // Plugin calls run on several threads, and curl's global set-up must be done once before the
    // handles are used.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Failure{"network error: the HTTP client could not start"};
    Response response;
    // The state both C callbacks reach through their user pointer. It lives on this stack frame,
    // which is enough because curl calls them only within curl_easy_perform.
    struct Sink {
        const Request* request;
        Response* response;
        bool started = false;
        CURL* curl;
    } sink{&request, &response, false, curl.get()};
    // Starts out empty so that describe_curl can tell whether curl wrote anything; it has to
    // outlive the transfer.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
    // Below 1 byte per second for timeout_seconds the transfer is aborted. No total limit is set,
    // since a large package may rightly take minutes.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, request.timeout_seconds);
    // Keeps curl from using signals for its timeouts, which would not be sound in a program with
    // several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A POST without a body still enters here, so that it is sent with a length of 0. Setting the
    // fields alone would make any request a POST; CUSTOMREQUEST above keeps the method word, so a
    // PUT with a body stays a PUT.
    if (!request.body.empty() || request.method == "POST") {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
        // The explicit size lets the body hold zero bytes. Curl does not copy the body, so the
        // request must stay alive until the transfer is over.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    curl_slist* headers = nullptr;
    for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
    // Curl only borrows the list, so this owner keeps it until perform() returns, by whichever
    // path.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(
        curl.get(), CURLOPT_HEADERFUNCTION,
        +[](char* data, size_t size, size_t count, void* user) -> size_t {
            // Curl passes one whole header line per call, the status line and the closing blank
            // line included; lines without a colon are passed over.
            auto* sink = static_cast<Sink*>(user);
            std::string_view line(data, size * count);
            if (line.starts_with("HTTP/"))
                sink->response->headers = Json::object();  // a redirect's headers go
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                auto value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ')) value.remove_prefix(1);
                while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
                    value.remove_suffix(1);
                std::string key(line.substr(0, colon));
                for (char& c : key)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // Keys are in lower case, so "Content-Type: text/html" is found as "content-type".
                // When a header is repeated, the last value replaces the earlier ones.
                sink->response->headers[key] = std::string(value);
            }
            // Any other count would make curl abort the transfer.
            return size * count;
        });
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto* sink = static_cast<Sink*>(user);
            // The first chunk arrives after the headers, so the status and length are known here
            // and are looked at just once.
            if (!sink->started) {
                sink->started = true;
                long status = 0;
                curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
                // Storing a non-2xx status now steers the error page into the response body
                // instead of on_chunk; a 2xx status is left at 0 until the transfer is done.
                if (status < 200 || status >= 300) sink->response->status = status;
                if (sink->request->on_start && status >= 200 && status < 300) {
                    // Curl gives -1 for a length it does not know, which on_start receives as
                    // nullopt.
                    curl_off_t length = -1;
                    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                    sink->request->on_start(length >= 0 ? std::optional<std::uint64_t>(length)
                                                        : std::nullopt);
                }
            }
            std::string_view chunk(data, size * count);
            if (sink->request->on_chunk && sink->response->status == 0) {
                // Returning 0 for a chunk that has bytes tells curl to stop, and the transfer ends
                // as CURLE_WRITE_ERROR.
                if (!sink->request->on_chunk(chunk)) return 0;
            } else {
                sink->response->body.append(chunk);
            }
            return size * count;
        });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) return Failure{describe_curl(code, error)};
    // Replaces the provisional 0 with the final status, which is also the only place a 2xx or
    // bodiless answer gets its status.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    // The address after redirects. Curl owns this string and frees it with the handle, so it is
    // copied into the response.
    curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : request.url;
    return response;
}

// ---- Base64 and minisign --------------------------------------------------------------

std::optional<std::string> base64_decode(std::string_view text) {
    // Line breaks and spaces are dropped first, because the text may be a file's content with
    // wrapped lines or a final newline.
    std::string clean;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
    auto bytes = decode_base64(clean);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Splits at '\n' and drops one '\r' before it. Empty lines are kept so that positions stay
// meaningful, but a final newline adds no line: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// True only when the signature fits; a key of the wrong length or a failure inside OpenSSL counts
// as false.
bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the message goes through in a single
    // call. OpenSSL may also return negative values for errors, hence the comparison with 1.
    bool good =
        context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return good;
}

// The 64-byte BLAKE2b digest as raw bytes, not hex; nullopt when the linked OpenSSL cannot provide
// it.
std::optional<std::string> blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<char*>(digest), size);
}

}  // namespace

// Checks data against a minisign signature: nullopt means it holds, and a string says why it does
// not. Key and signature are each a whole minisign file wrapped in Base64, so their inner lines
// are decoded a second time.
std::optional<std::string> verify_minisign(std::string_view public_key_base64,
                                           std::string_view signature_base64,
                                           std::string_view data) {
    auto key_file = base64_decode(public_key_base64);
    if (!key_file) return "the public key is not valid Base64";
    auto key_lines = lines_of(*key_file);
    auto key = key_lines.size() >= 2 ? base64_decode(key_lines[1]) : std::nullopt;
    // The second line holds 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519
    // key.
    if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
        return "the public key is not a minisign key";
    auto signature_file = base64_decode(signature_base64);
    if (!signature_file) return "the signature is not valid Base64";
    auto lines = lines_of(*signature_file);
    // The four lines are an untrusted comment, the signature, the trusted comment and the global
    // signature. The size of the list must be tested before the indexes below are used.
    if (lines.size() < 4 || !lines[2].starts_with("trusted comment: "))
        return "the signature file is malformed";
    auto signature = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature is the bare 64.
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return "the signature file is malformed";
    std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    // Comparing the ids proves nothing by itself, but it tells a wrong key apart from altered data
    // in the message.
    if (signature->substr(2, 8) != key->substr(2, 8))
        return "the signature was made with another key (key id mismatch)";
    std::string message(data);
    // "ED" signs the BLAKE2b-512 digest of the data, while "Ed" signs the data itself. The two
    // differ only in case, so the comparison must stay exact.
    if (algorithm == "ED") {
        auto digest = blake2b512(data);
        if (!digest) return "the signature's hash is not available";
        message = *digest;
    } else if (algorithm != "Ed") {
        return "the signature algorithm is not supported";
    }
    std::string_view public_key = std::string_view(*key).substr(10);
    std::string_view raw_signature = std::string_view(*signature).substr(10);
    if (!ed25519_verify(public_key, raw_signature, message)) return "signature verification failed";
    // The global signature covers the 64 signature bytes followed by the comment's text without
    // its prefix, which ties the comment to this very signature.
    std::string trusted =
        std::string(raw_signature) + lines[2].substr(std::strlen("trusted comment: "));
    if (!ed25519_verify(public_key, *global, trusted))
        return "signature verification of the trusted comment failed";
    return std::nullopt;
}

// A URL passes when an allow entry matches and no deny entry does, so deny wins. Without a scope
// nothing passes, and a list that is not an array counts as empty. An entry is either a pattern or
// an object with the pattern under "url".
bool scope_allows_url(const Scope* scope, std::string_view url) {
    if (!scope) return false;
    auto any = [&](const Json& list) {
        if (!list.is_array()) return false;
        for (const auto& entry : list) {
            const Json* pattern =
                entry.is_object() && entry.contains("url") ? &entry["url"] : &entry;
            if (pattern->is_string() && path_matches(pattern->get<std::string>(), url)) return true;
        }
        return false;
    };
    return any(scope->allow) && !any(scope->deny);
}

// The http plugin, whose fetch blocks in perform() and therefore asks for own_thread.
std::unique_ptr<TablePlugin> make_http_plugin() {
    auto plugin = std::make_unique<TablePlugin>("http", TablePlugin::Where::own_thread);
    plugin->add("fetch", [](const PluginCall& call) -> Checked<Json> {
        Args args(call.command, call.args);
        auto url = args.text("url");
        if (!url) return args.failure();
        // The scope is tested before the request is built, so a refused URL causes no traffic.
        if (!scope_allows_url(call.scope, *url))
            return Failure{"url not allowed on the configured scope: " + *url};
        Request request;
        request.url = *url;
        request.method = args.optional_text("method").value_or("GET");
        request.body = args.optional_text("body").value_or("");
        // Header values that are not strings are left out without an error.
        if (const Json& headers = args.value("headers"); headers.is_object())
            for (const auto& [key, value] : headers.items())
                if (value.is_string())
                    request.headers.push_back(key + ": " + value.get<std::string>());
        // Catches optional arguments of the wrong type, which show up only once they have been
        // read.
        if (!args.ok()) return args.failure();
        auto response = perform(request);
        if (!response) return Failure{response.error()};
        // An HTTP error status is still a successful fetch; the caller reads it from "status".
        return Json{{"status", response->status},
                    {"url", response->url},
                    {"headers", response->headers},
                    {"body", response->body}};
    });
    return plugin;
}

// ---- updater --------------------------------------------------------------------------

namespace {

// Turns the two updater commands into threads of their own, because both wait on the network. The
// reply is given from that thread, after call() has returned.
class UpdaterPlugin : public Plugin {
public:
    explicit UpdaterPlugin(UpdaterSettings settings) : updater_(std::move(settings)) {}
    std::string_view name() const override { return "updater"; }

    bool call(Shell& shell, const PluginCall& call, Reply reply) override {
        if (call.command == "check") {
            std::thread([this, reply] {
                // No update is a success whose value is null, so the reply is then the text null.
                auto found = updater_.check();
                if (found) reply.ok(found->dump());
                else reply.error_text(found.error());
            }).detach();
        } else if (call.command == "download_and_install") {
            // Without a string in "onEvent" the channel is empty; progress is then not sent, and
            // the installation runs all the same.
            std::string channel = call.args.is_object() && call.args.contains("onEvent") &&
                                          call.args["onEvent"].is_string()
                                      ? call.args["onEvent"].get<std::string>()
                                      : "";
            // Copied, because the thread goes on after this call has ended.
            std::string window = call.origin.window;
            std::thread([this, &shell, reply, channel, window] {
                auto send = [&](const Json& event) {
                    if (!channel.empty()) (void)shell.emit_to(window, channel, event.dump());
                };
                auto installed = updater_.download_and_install(send);
                if (installed) reply.ok("null");
                else reply.error_text(installed.error());
            }).detach();
        } else {
            reply.error_text(kNotSupported);
        }
        return true;
    }

private:
    Updater updater_;
};

// Strictly newer, so equal versions give false. The first of the three numbers that differs
// decides: 2.0.0 is newer than 1.9.9, and 1.4.0 is newer than 1.4.0-beta.
bool newer(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major > b.major;
    if (a.minor != b.minor) return a.minor > b.minor;
    if (a.patch != b.patch) return a.patch > b.patch;
    // A release is newer than its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty();
    return a.pre_release > b.pre_release;
}

}  // namespace

// Asks the endpoints in order and takes the first good answer. The result is null when there is
// nothing newer; otherwise it describes the update and leaves its url and signature pending for
// download_and_install().
Checked<Json> Updater::check() {
    if (settings_.endpoints.empty()) return Failure{"no update endpoint is configured"};
    Checked<Response> response = Failure{"no update endpoint answered"};
    // Each URL is a copy, so the templates in the settings keep their placeholders. With target
    // linux and arch x86_64, "{{target}}/{{arch}}" becomes "linux/x86_64".
    for (auto url : settings_.endpoints) {
        for (auto [key, value] :
             {std::pair{"{{target}}", settings_.target}, std::pair{"{{arch}}", settings_.arch},
              std::pair{"{{current_version}}", settings_.current_version}})
            for (auto at = url.find(key); at != std::string::npos; at = url.find(key))
                url.replace(at, std::strlen(key), value);
        response = perform(Request{url});
        if (response && response->status != 204 &&
            (response->status < 200 || response->status >= 300)) {
            // A refusal becomes a Failure and the next endpoint is tried; when all of them fail,
            // the last one's reason is reported.
            response =
                Failure{response->status == 404
                            ? std::string("update endpoint not found (404)")
                            : "update endpoint answered HTTP " + std::to_string(response->status)};
            continue;
        }
        if (response) break;
    }
    if (!response) return Failure{response.error()};
    // 204 is the server's way of saying there is no update, and it has no body to parse.
    if (response->status == 204) return Json();
    // With exceptions turned off, broken JSON gives a discarded value, which the object test below
    // rejects.
    Json manifest = Json::parse(response->body, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
        return Failure{"the update manifest is not valid: it lacks \"version\""};
    std::string version = manifest["version"].get<std::string>();
    // "v1.4.0" is read as "1.4.0", and the answer carries the version without the v.
    if (!version.empty() && version.front() == 'v') version.erase(0, 1);
    auto offered = parse_semver(version);
    auto current = parse_semver(settings_.current_version);
    if (!offered || !current)
        return Failure{"the update manifest's version is not a semantic version: " + version};
    if (!newer(*offered, *current)) return Json();
    // Two manifest forms are taken: url and signature at the top level, or under "platforms" by a
    // key such as "linux-x86_64". Once "platforms" is an object, the top level no longer serves as
    // a fallback.
    Json platform = manifest;
    std::string key = settings_.target + "-" + settings_.arch;
    if (manifest.contains("platforms") && manifest["platforms"].is_object()) {
        if (!manifest["platforms"].contains(key))
            return Failure{"the update has no package for " + key + " (not found)"};
        platform = manifest["platforms"][key];
    }
    if (!platform.contains("url") || !platform["url"].is_string() ||
        !platform.contains("signature") || !platform["signature"].is_string())
        return Failure{"the update manifest lacks the package's url or signature"};
    // Checks and installs run on different threads; writing both values under one lock keeps a url
    // from being paired with another update's signature.
    std::lock_guard lock(mutex_);
    pending_url_ = platform["url"].get<std::string>();
    pending_signature_ = platform["signature"].get<std::string>();
    return Json{{"version", version},
                {"currentVersion", settings_.current_version},
                {"date", manifest.value("pub_date", Json())},
                {"body", manifest.value("notes", Json())}};
}

// Fetches the package found by the last successful check, verifies it and installs it, reporting
// each stage through send. The package is held in memory until its signature has been checked.
Checked<void> Updater::download_and_install(const std::function<void(Json)>& send) {
    std::string url, signature;
    {
        // The lock covers only the copying, so a check can run during a long download.
        std::lock_guard lock(mutex_);
        url = pending_url_;
        signature = pending_signature_;
    }
    if (url.empty()) return Failure{"no update was found: check for one first"};
    std::string package;
    Request request{url};
    request.timeout_seconds = 60;
    request.on_start = [&](std::optional<std::uint64_t> length) {
        Json data = Json::object();
        // An unknown length is left out, so the receiver must cope with a Started event that has
        // no contentLength.
        if (length) data["contentLength"] = *length;
        send({{"event", "Started"}, {"data", data}});
    };
    // Only chunks of a 2xx answer come here, so an error page never ends up in the package.
    request.on_chunk = [&](std::string_view chunk) {
        package.append(chunk);
        send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
        return true;
    };
    auto response = perform(request);
    if (!response) return Failure{response.error()};
    if (response->status < 200 || response->status >= 300)
        return Failure{response->status == 404
                           ? std::string("update package not found (404)")
                           : "update download failed: HTTP " + std::to_string(response->status)};
    // Finished means the download is complete. Verification and installation are still to come and
    // may fail after it.
    send({{"event", "Finished"}});
    // Must stay ahead of install(): until the signature holds, not a byte of the package is
    // written to the target.
    if (auto bad = verify_minisign(settings_.public_key, signature, package))
        return Failure{"the update's signature could not be verified, nothing was installed: " +
                       *bad};
    return install(package);
}

// Puts the verified bytes in place of the install target. It does no checking of its own, so the
// caller has to have verified the package.
Checked<void> Updater::install(std::string_view package) {
    const auto& target = settings_.install_target;
    if (target.empty()) return Failure{"no install target is known"};
    // Mode 0755 makes the new file executable. A returned value describes the failure, and an
    // empty one means success.
    auto failed = replace_file_atomically(target, package, 0755, false);
    if (!failed) return {};
    // The system's words serve by default; lack of permission and lack of space, a used-up quota
    // included, get fixed words instead.
    std::string reason = std::strerror(failed->error);
    if (failed->error == EACCES || failed->error == EPERM) reason = "permission denied";
    if (failed->error == ENOSPC || failed->error == EDQUOT) reason = "no space left on the disk";
    return Failure{std::string("installing the update failed (") + failed->stage + "): " + reason};
}

std::unique_ptr<Plugin> make_updater_plugin(UpdaterSettings settings) {
    return std::make_unique<UpdaterPlugin>(std::move(settings));
}

}  // namespace shell
