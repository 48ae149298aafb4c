#pragma once
// Sign-in to the online chess service: the OAuth 2 authorization-code grant for a public
// client with PKCE (S256). Each sign-in makes its own state value and verifier and its own
// loopback listener on 127.0.0.1, opens the service's page in the browser, and waits for the
// redirect to "/callback", whose handler exchanges the code for the access token.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "error/error.h"

namespace tarvenel::oauth {

/// The service and how a sign-in reaches it.
struct Settings {
    /// The HTTPS origin: the authorisation page at "/oauth", the token endpoint at "/api/token".
    std::string origin = "https://lichess.org";
    std::string client_id = "qwx.nhmilqe.oct";
    std::string scope = "preference:read";
    /// How long a sign-in waits for the browser's redirect before it gives up.
    std::chrono::milliseconds callback_timeout{std::chrono::minutes(10)};
};

/// The values one sign-in sends: a fresh state and PKCE pair each time.
struct Secrets {
    std::string state;           // 16 random bytes, base64url without padding (22 characters)
    std::string code_verifier;   // 32 random bytes, base64url without padding (43 characters)
    std::string code_challenge;  // base64url of SHA-256 of the verifier (43 characters)
};

/// Fresh secrets from the system's secure random source; none when it fails.
std::optional<Secrets> make_secrets();
std::string base64url(std::string_view bytes);
/// The S256 challenge of a verifier.
std::string s256_challenge(std::string_view verifier);
/// Byte-for-byte equality whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

/// The authorisation page's address: the eight query pairs in their fixed order.
std::string authorization_url(const Settings& settings, const Secrets& secrets,
                              std::string_view redirect_url, std::string_view username);

class SignIn;

/// The sign-in state of the run: the service settings and the sign-in in progress, if any.
class AuthState {
public:
    explicit AuthState(Settings settings = {});
    /// Ends a sign-in still waiting and closes its listener.
    ~AuthState();
    AuthState(const AuthState&) = delete;
    AuthState& operator=(const AuthState&) = delete;

    Settings settings() const;
    /// Another service (a test provider, a development server); applies to later sign-ins.
    void use(Settings settings);

    /// Makes `sign_in` the current one and ends the one before, whose wait then fails.
    void begin(std::shared_ptr<SignIn> sign_in);
    /// Forgets `sign_in` if it is still the current one.
    void finish(const std::shared_ptr<SignIn>& sign_in);
    /// Ends the sign-in in progress and waits until its listener has let go; at exit, while
    /// the runtime still runs.
    void end_all();

private:
    mutable std::mutex mutex_;
    Settings settings_;
    std::shared_ptr<SignIn> current_;
};

/// The command: signs `username` in and returns the access token; the page opens through
/// App::open_url. Shell when the browser cannot be opened; Custom "OAuth callback not
/// received" when no token comes: the listener could not start, a newer sign-in took over,
/// or the wait passed its time limit.
asio::awaitable<Result<std::string>> authenticate(std::string username, App& app, AuthState& auth);

}  // namespace tarvenel::oauth
