/*
 * Runs one browser sign-in from fresh secrets to an access token. The coroutine authenticate
 * starts a SignIn listener, registers it with AuthState, opens the authorisation page and waits on
 * a one-shot channel. The callback handler runs on a server worker thread, checks the state,
 * exchanges the code with a blocking HTTP request and sends the token into that channel. A second
 * channel reports that the listener's thread has ended. The listener must be bound before the
 * redirect address exists, and it must be closed before the wait on the second channel, because
 * closing is what makes the thread end.
 */
#include "oauth/oauth.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "fs/curl.h"
#include "app/log.h"
#include "oauth/form.h"
#include "runtime/oneshot.h"
#include "runtime/timer.h"

namespace tarvenel::oauth {
namespace {

constexpr std::string_view kTarget = "tarvenel::oauth";
// One message for each way the token can fail to arrive; the log lines tell a failed bind, a
// timeout and a closed channel apart.
constexpr std::string_view kNotReceived = "OAuth callback not received";
namespace curl = fs::curl;

// RAND_bytes reports success with exactly 1. On any other result the buffer is dropped, so no
// caller builds a secret from its zero-filled start.
std::optional<std::string> random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        return std::nullopt;
    return bytes;
}

/// Why a token exchange failed: the debug form for the log, the display text for the page.
struct ExchangeFailure {
    std::string debug;
    std::string display;
};

// The debug form quotes and escapes the detail, which keeps line breaks in it from splitting the
// log entry; the display form shows it as it is.
ExchangeFailure other(std::string detail) {
    return {fmt::format("Other({:?})", detail), "Other error: " + detail};
}

// Only the text is lowered, so the prefix must be given in lower case. Application/JSON;
// charset=utf-8 matches application/json.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// curl may deliver the answer in several pieces, hence the append. Returning fewer bytes than were
// offered would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

/// The authorization code against the access token, at the token endpoint; no redirects.
std::variant<std::string, ExchangeFailure> exchange(const Settings& settings,
                                                    const Secrets& secrets,
                                                    const std::string& redirect_url,
                                                    const std::string& code) {
    auto handle = curl::make_easy();
    if (!handle) return ExchangeFailure{"Request(no HTTP client)", "Request failed"};
    const std::string endpoint = settings.origin + "/api/token";
    // The verifier is revealed only here; the authorisation page got just its hash. The redirect
    // address must be the same text that page was given, port included.
    const std::string body = form::encode(form::Pairs{{"grant_type", "authorization_code"},
                                                      {"code", code},
                                                      {"code_verifier", secrets.code_verifier},
                                                      {"client_id", settings.client_id},
                                                      {"redirect_uri", redirect_url}});
    curl::HeaderList headers;
    if (!curl::append(headers, "Accept: application/json") ||
        !curl::append(headers, "Content-Type: application/x-www-form-urlencoded"))
        return ExchangeFailure{"Request(out of memory)", "Request failed"};
    std::string answer;
    // Zeroed so that it reads as an empty string if curl fails without writing a message.
    char detail[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl keeps this pointer and does not copy the bytes, so the body must outlive
    // curl_easy_perform. The same holds for the header list, the error buffer and the answer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // A redirect is not followed but comes back as a status other than 200, so the code and
    // verifier go to the configured endpoint alone.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // Limits the whole transfer, connecting included, so a callback handler is not held by a
    // silent server for longer than about a minute.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    // This runs on a worker thread, where curl must not use signals for its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    if (CURLcode failed = curl_easy_perform(h); failed != CURLE_OK)
        return ExchangeFailure{fmt::format("Request({:?})", curl::describe(failed, detail)),
                               "Request failed"};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const char* content_type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);

    // With exceptions off, malformed JSON gives a discarded value. It is not an object, so the
    // is_object tests below reject it before any key is looked up.
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    // Just 200 counts as success; even another 2xx status takes the error path.
    if (status != 200) {
        if (answer.empty()) return other("Server returned empty error response");
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
            return ExchangeFailure{fmt::format("ServerResponse({})", parsed.dump()),
                                   "Server returned error response"};
        return ExchangeFailure{"Parse(error response)", "Failed to parse server response"};
    }
    if (answer.empty()) return other("Server returned empty response body");
    // A missing Content-Type is accepted; one that is present must begin with application/json.
    if (content_type && !starts_with_ignoring_case(content_type, "application/json"))
        return other(fmt::format("Unexpected response Content-Type: {:?}, should be `{}`",
                                 std::string_view(content_type), "application/json"));
    if (!parsed.is_object() || !parsed.contains("access_token") ||
        !parsed["access_token"].is_string())
        return ExchangeFailure{"Parse(token response)", "Failed to parse server response"};
    return parsed["access_token"].get<std::string>();
}

/// The reason a callback query is refused, in the deserialiser's words; none when it holds
/// exactly one `code` and one `state` (other keys are ignored).
std::optional<std::string> read_callback(std::string_view query, std::string& code,
                                         std::string& state) {
    // The outputs are filled as the pairs are read, so after a refusal they may hold part of the
    // query. Use them only when nothing is returned.
    auto pairs = form::decode(query);
    if (!pairs) return "invalid percent-encoding";
    bool have_code = false, have_state = false;
    for (auto& [key, value] : *pairs) {
        if (key == "code") {
            // A repeated field is refused rather than letting the first or last value win, so the
            // state checked and the code exchanged are unambiguous.
            if (have_code) return "duplicate field `code`";
            have_code = true;
            code = std::move(value);
        } else if (key == "state") {
            if (have_state) return "duplicate field `state`";
            have_state = true;
            state = std::move(value);
        }
    }
    if (!have_code) return "missing field `code`";
    if (!have_state) return "missing field `state`";
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One sign-in: its secrets, its loopback listener and the sending end of its channel.

class SignIn {
public:
    using TokenSender = runtime::OneshotSender<std::string>;
    using DoneSender = runtime::OneshotSender<bool>;

    SignIn(Settings settings, Secrets secrets, TokenSender token)
        : settings_(std::move(settings)), secrets_(std::move(secrets)), slot_(std::move(token)) {}

    // The listener's thread and the handlers use this object through a captured pointer, so
    // destruction must wait for them. For that reason the last owner must not be a handler.
    ~SignIn() { close_and_wait(); }
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    /// Binds 127.0.0.1 on a port the system picks and serves "/callback" on a thread of its
    /// own, which gives up `done` when it has ended. False when nothing can be bound.
    bool listen(DoneSender done) {
        // The server takes ownership of the queue. With two workers, a second connection can be
        // served while one handler is busy with its token exchange.
        server_.new_task_queue = [] { return new httplib::ThreadPool(2); };
        // One request per connection, so a browser that keeps its connection open does not occupy
        // a worker between requests.
        server_.set_keep_alive_max_count(1);
        server_.set_read_timeout(std::chrono::seconds(3));
        server_.Get("/callback",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        authorize(request, response);
                    });
        // Binding apart from listening makes the port known before the thread starts, so the
        // redirect address can be built first.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        redirect_url_ = fmt::format("http://{}/callback", address());
        // The thread owns the sending end of the done channel, and the lambda is mutable because
        // sending needs a non-const sender.
        thread_ = std::thread([this, done = std::move(done)]() mutable {
            server_.listen_after_bind();
            // Also set when listening ends at once with a failure; without it the loop below would
            // spin forever waiting for a server that never runs.
            listening_ended_ = true;
            done.send(true);
        });
        // A stop before the server runs would be lost; wait until it does.
        while (!server_.is_running() && !listening_ended_) std::this_thread::yield();
        return true;
    }

    /// Closes and waits until the listener's thread has ended.
    void close_and_wait() {
        // close returns immediately if another caller has already begun closing, so the join is
        // what guarantees that the thread has ended. It may have to wait for a handler that is
        // still in its token exchange.
        close();
        std::lock_guard lock(join_mutex_);
        // Under the lock, a second caller waits for the first one's join and then finds nothing
        // left to join.
        if (thread_.joinable()) thread_.join();
    }

    /// Stops listening and closes the channel if no token went through it. Idempotent.
    void close() {
        // The exchange lets exactly one caller through, whether it is authenticate, a newer
        // sign-in or the destructor.
        if (closed_.exchange(true)) return;
        server_.stop();
        std::lock_guard lock(slot_mutex_);
        // Destroying an unused sender wakes the waiting coroutine with an error. A handler still
        // exchanging its code then finds the slot empty and drops its token.
        slot_.reset();
    }

    std::string address() const { return fmt::format("127.0.0.1:{}", port_); }
    const std::string& redirect_url() const { return redirect_url_; }
    const Secrets& secrets() const { return secrets_; }

private:
    void authorize(const httplib::Request& request, httplib::Response& response) {
        // The raw query is decoded here so that read_callback can refuse duplicate fields and
        // malformed escapes itself.
        auto question = request.target.find('?');
        std::string_view query = question == std::string::npos
                                     ? std::string_view{}
                                     : std::string_view(request.target).substr(question + 1);
        std::string code, state;
        if (auto refused = read_callback(query, code, state)) {
            response.status = 400;
            response.set_content("Failed to deserialize query string: " + *refused,
                                 "text/plain; charset=utf-8");
            return;
        }
        auto answer = [&](const std::string& text) {
            response.status = 200;
            response.set_content(text, "text/plain; charset=utf-8");
        };
        // Checked before the exchange, so a callback that does not belong to this sign-in never
        // uses the network. It leaves the slot untouched, and the sign-in goes on waiting for the
        // right one.
        if (!same_secret(state, secrets_.state)) {
            // Standard error: standard output carries the command harness's answers.
            std::fputs("Suspected Man in the Middle attack!\n", stderr);
            answer("Authorization failed");
            return;
        }
        log::info(kTarget, "OAuth callback received, exchanging code for token...");
        auto exchanged = exchange(settings_, secrets_, redirect_url_, code);
        // A failed exchange is shown on the page but not sent through the channel, so authenticate
        // keeps waiting until another callback succeeds, the sign-in is closed or its time runs
        // out.
        if (auto* failure = std::get_if<ExchangeFailure>(&exchanged)) {
            log::info(kTarget, "Token exchange failed: {}", failure->debug);
            answer("Token exchange failed: " + failure->display);
            return;
        }
        log::info(kTarget, "Token exchanged successfully, sending to frontend...");
        {
            // Handlers can run at the same time, and close can run beside them; the lock lets one
            // of them take the sender.
            std::lock_guard lock(slot_mutex_);
            if (slot_) {
                // Moving out of an optional leaves it engaged, so the reset is needed to mark the
                // sender as used.
                auto sender = std::move(*slot_);
                slot_.reset();
                sender.send(std::move(std::get<std::string>(exchanged)));
                log::info(kTarget, "Token sent to frontend via channel");
            } else {
                log::info(kTarget, "WARNING: Channel sender already consumed");
            }
        }
        answer("Authenticated! You can close this tab.");
    }

    // These first four fields are set before the listener's thread starts and only read
    // afterwards, so the handlers use them without a lock.
    Settings settings_;
    Secrets secrets_;
    int port_ = 0;
    std::string redirect_url_;
    httplib::Server server_;
    std::thread thread_;
    std::mutex join_mutex_;
    std::atomic<bool> listening_ended_{false};
    std::atomic<bool> closed_{false};
    std::mutex slot_mutex_;
    // Empty once a token has been sent or the sign-in closed; guarded by slot_mutex_.
    std::optional<TokenSender> slot_;
};

// ---------------------------------------------------------------------------------------------

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact unpadded length, rounded up: 16 bytes give (64 + 2) / 3 = 22 characters and 32
    // bytes give (128 + 2) / 3 = 43.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes: 77, 97, 110
        // gives 19, 22, 5, 46, which is TWFu.
        std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    // One byte left over needs two characters, the second filled up with zero bits: 255 gives the
    // indexes 63 and 48, which is _w. Two bytes need three characters, and none left adds nothing.
    if (bytes.size() - i == 1) {
        std::uint32_t n = at(i) << 16;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
    } else if (bytes.size() - i == 2) {
        std::uint32_t n = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
    }
    return out;
}

// The hash covers the verifier's text as it is later sent, not the 32 random bytes behind it;
// hashing those would make the service refuse the exchange.
std::string s256_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::optional<Secrets> make_secrets() {
    auto state = random_bytes(16);
    auto verifier = random_bytes(32);
    if (!state || !verifier) return std::nullopt;
    Secrets secrets{base64url(*state), base64url(*verifier), {}};
    secrets.code_challenge = s256_challenge(secrets.code_verifier);
    return secrets;
}

bool same_secret(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same number of bytes from both, so lengths must match first. This
    // early return can reveal the length but nothing of the content.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string authorization_url(const Settings& settings, const Secrets& secrets,
                              std::string_view redirect_url, std::string_view username) {
    return settings.origin + "/oauth?" +
           form::encode(form::Pairs{{"response_type", "code"},
                                    {"client_id", settings.client_id},
                                    {"state", secrets.state},
                                    {"code_challenge", secrets.code_challenge},
                                    {"code_challenge_method", "S256"},
                                    {"redirect_uri", std::string(redirect_url)},
                                    {"scope", settings.scope},
                                    {"username", std::string(username)}});
}

AuthState::AuthState(Settings settings) : settings_(std::move(settings)) {}

AuthState::~AuthState() { end_all(); }

void AuthState::end_all() {
    std::shared_ptr<SignIn> current;
    {
        std::lock_guard lock(mutex_);
        // Moving the pointer out makes a second call, such as the destructor's after an explicit
        // one, find nothing to do. The wait then happens without the mutex, so finish is not
        // blocked by it.
        current = std::move(current_);
    }
    if (current) current->close_and_wait();
}

Settings AuthState::settings() const {
    // Returns a copy, so a sign-in under way keeps its settings when use replaces them.
    std::lock_guard lock(mutex_);
    return settings_;
}

void AuthState::use(Settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

void AuthState::begin(std::shared_ptr<SignIn> sign_in) {
    std::shared_ptr<SignIn> older;
    {
        std::lock_guard lock(mutex_);
        older = std::exchange(current_, std::move(sign_in));
    }
    // Closed outside the lock, since stopping a server takes time. It does not wait for the old
    // thread, which the older authenticate call does for itself.
    if (older) older->close();
}

void AuthState::finish(const std::shared_ptr<SignIn>& sign_in) {
    std::lock_guard lock(mutex_);
    // When a newer sign-in has taken over, current_ points to that one and must stay, or end_all
    // could no longer reach it.
    if (current_ == sign_in) current_.reset();
}

asio::awaitable<Result<std::string>> authenticate(std::string username, App& app, AuthState& auth) {
    log::info(kTarget, "Authenticating user {}", username);
    const Settings settings = auth.settings();
    auto secrets = make_secrets();
    if (!secrets) co_return Error::custom("No secure random bytes for the sign-in");

    auto [token_sender, token_receiver] = runtime::oneshot<std::string>();
    auto [done_sender, done_receiver] = runtime::oneshot<bool>();
    auto sign_in = std::make_shared<SignIn>(settings, std::move(*secrets), std::move(token_sender));
    // Must come before authorization_url, which needs the port chosen here. On failure no thread
    // was started and nothing has been registered yet.
    if (!sign_in->listen(std::move(done_sender))) {
        log::info(kTarget, "OAuth channel error: the callback server cannot listen on 127.0.0.1");
        co_return Error::custom(std::string(kNotReceived));
    }
    auth.begin(sign_in);
    log::info(kTarget, "Starting OAuth callback server on {}", sign_in->address());

    // Starts as the failure, so the timeout and closed-channel branches below only need to log.
    Result<std::string> outcome = Error::custom(std::string(kNotReceived));
    const auto url =
        authorization_url(settings, sign_in->secrets(), sign_in->redirect_url(), username);
    if (auto opened = co_await app.open_url(url); !opened) {
        outcome = std::move(opened).error();
    } else {
        log::info(kTarget, "Waiting for OAuth callback...");
        auto received =
            co_await runtime::with_timeout(token_receiver.receive(), settings.callback_timeout);
        // The outer optional is empty when the time ran out; the inner result is an error when the
        // channel was closed without a token.
        if (!received) {
            log::info(kTarget, "OAuth channel error: no callback within {} s",
                      std::chrono::duration_cast<std::chrono::seconds>(settings.callback_timeout)
                          .count());
        } else if (!*received) {
            log::info(kTarget, "OAuth channel error: {}", received->error().message());
        } else {
            std::string token = std::move(**received);
            // Only the token's length is logged, never its text.
            log::info(kTarget, "OAuth token received, length={}", token.size());
            outcome = std::move(token);
        }
    }
    // Reached on success and failure alike. Closing lets the thread end, and awaiting its signal
    // below suspends the coroutine instead of blocking the executor in the destructor's join,
    // which then has little left to wait for.
    sign_in->close();
    auth.finish(sign_in);
    (void)co_await done_receiver.receive();  // the listener's thread has let go
    co_return outcome;
}

}  // namespace tarvenel::oauth
