/*
 * Runs whole sign-ins against a fake provider on loopback. A test calls use() to set the
 * provider's address, the time limit and the program that stands in for the browser, then start()
 * to dispatch "authenticate" and get a future of the answer. That program either follows the
 * provider's redirect back to the sign-in's own listener, or only writes down the address so that
 * the test can send the redirect itself. The provider ties each code to a challenge and gives a
 * token for the matching verifier. Its records are shared between the server's threads and the
 * test, and a mutex guards them.
 */
#include "oauth/oauth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "../core/test_core.h"
#include "../net/loopback.h"
#include "commands/table.h"
#include "app/log.h"
#include "oauth/form.h"

namespace tarvenel {
namespace {

using testing::LoopbackServer;
using testing::TempFolder;

/// S256 as RFC 7636 defines it, computed here apart from the code under test.
std::string reference_challenge(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    // A 32-byte digest encodes to 44 characters and a closing NUL, which fits in 64.
    unsigned char encoded[64] = {};
    int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    std::string text(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size));
    // Turns plain base64 into the URL alphabet. The padding goes next, which leaves 43 of the 44
    // characters.
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// Decodes what follows the first '?', or the whole text if there is none, because npos + 1 is 0.
// When a name is repeated the last value wins. The text must decode, since the result is used
// without a check.
std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    auto pairs = oauth::form::decode(url.substr(url.find('?') + 1));
    for (auto& [k, v] : *pairs) out[k] = v;
    return out;
}

/// The service's two endpoints on loopback: "/oauth" sends the browser back with a code,
/// "/api/token" gives a token only for the verifier whose S256 is the page's challenge.
class FakeProvider {
public:
    FakeProvider()
        : server_([this](httplib::Server& s) {
              s.Get("/oauth", [this](const httplib::Request& q, httplib::Response& r) {
                  std::lock_guard lock(mutex_);
                  // The page is recorded before its code is made, so the first page gets "code1",
                  // the second "code2".
                  pages.push_back(q.target);
                  challenges[code_for(pages.size())] = q.get_param_value("code_challenge");
                  // get_param_value() returns the decoded state, so it is encoded again for the
                  // new address.
                  r.set_redirect(q.get_param_value("redirect_uri") +
                                 "?code=" + code_for(pages.size()) +
                                 "&state=" + oauth::form::encode(q.get_param_value("state")));
              });
              s.Post("/api/token", [this](const httplib::Request& q, httplib::Response& r) {
                  std::lock_guard lock(mutex_);
                  token_requests.push_back(q.body);
                  // The added '?' makes query_of() decode the body from its first byte, even if
                  // the body has a '?' of its own.
                  auto form = query_of("?" + q.body);
                  auto challenge = challenges.find(form["code"]);
                  // Another content type is answered with status 200 before the form is checked.
                  // This lets a test make an exchange fail whatever code it sent.
                  if (content_type != "application/json") {
                      r.set_content(R"({"access_token":"x"})", content_type.c_str());
                      return;
                  }
                  // The lookup does not remove the code, so the same code can be exchanged again
                  // after a failed attempt.
                  if (challenge == challenges.end() || form["grant_type"] != "authorization_code" ||
                      reference_challenge(form["code_verifier"]) != challenge->second ||
                      form["client_id"] != "qwx.nhmilqe.oct" || form["redirect_uri"].empty()) {
                      r.status = 400;
                      r.set_content(R"({"error":"invalid_grant"})", "application/json");
                      return;
                  }
                  // The token is "lio_" and the code, so a test can tell from the answer which
                  // code was exchanged: "code1" gives "lio_code1".
                  r.set_content(R"({"token_type":"Bearer","access_token":"lio_)" + form["code"] +
                                    R"(","expires_in":31536000})",
                                "application/json");
              });
          }) {}

    static std::string code_for(std::size_t n) { return "code" + std::to_string(n); }
    std::string origin() const { return server_.origin(); }
    // Returns a copy made under the lock, so the caller can read it while requests still arrive.
    std::vector<std::string> token_bodies() {
        std::lock_guard lock(mutex_);
        return token_requests;
    }

    std::mutex mutex_;
    std::vector<std::string> pages;
    std::map<std::string, std::string> challenges;
    std::vector<std::string> token_requests;
    std::string content_type = "application/json";

private:
    // Declared last because its thread may call the handlers as soon as it is built, and they use
    // the members above. It is also destroyed first, which joins the thread while those members
    // still exist.
    LoopbackServer server_;
};

// Holds one provider, one application core and one folder for each test. Sign-ins within a test
// share them, so a second start() meets the state that the first one left.
class SignInTest : public ::testing::Test {
protected:
    SignInTest() {
        // A browser that follows the page and its redirect, and one that only notes the address.
        write_script(follower, "#!/bin/sh\ncurl -s -L -o /dev/null \"$1\"\n");
        // Appends one line for each address, so the file keeps the order in which the browser was
        // opened. The file does not exist until the first call.
        write_script(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                   (folder / "urls").string() + "\"\n");
    }

    void write_script(const std::filesystem::path& path, const std::string& text) {
        // The stream is a temporary and closes at the end of this statement. The script is then
        // complete, and no longer open for writing when it is run.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0755);
    }

    // Must come before start(). Calling it again within a test changes the browser or the time
    // limit for the sign-ins that follow.
    void use(const std::filesystem::path& opener,
             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        oauth::Settings settings;
        settings.origin = provider.origin();
        settings.callback_timeout = timeout;
        core.state.auth.use(settings);
        core.app.set_opener_program(opener.string());
    }

    // A std::promise cannot be copied, so the callback shares ownership of it. That keeps the
    // callback copyable and the promise alive after this function has returned.
    std::future<commands::Answer> start(const std::string& username) {
        auto promise = std::make_shared<std::promise<commands::Answer>>();
        auto future = promise->get_future();
        dispatcher.dispatch(core.app, "authenticate",
                            commands::Payload{{{"username", username}}, std::nullopt},
                            [promise](commands::Answer a) { promise->set_value(std::move(a)); });
        return future;
    }

    /// The authorisation addresses the recording browser was given, in order; waits for `count`.
    std::vector<std::string> opened(std::size_t count) {
        // The script writes from another process, so the file is read afresh every 5 ms, for about
        // 10 seconds at most. Running out of time gives an empty list, which is why callers check
        // the size before they index.
        for (int i = 0; i < 2000; ++i) {
            std::ifstream in(folder / "urls");
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }

    /// A GET of the redirect address with `query`, as the browser would send it.
    httplib::Result visit(const std::string& redirect_uri, const std::string& query) {
        auto rest = redirect_uri.substr(redirect_uri.find("://") + 3);
        auto slash = rest.find('/');
        httplib::Client client("http://" + rest.substr(0, slash));
        return client.Get((rest.substr(slash) + "?" + query).c_str());
    }

    // The limit is longer than the 20 seconds use() sets by default, so a sign-in can time out by
    // itself first. A lost answer then fails a comparison and does not hang the run. get() empties
    // the future, so each answer can be waited for once.
    static commands::Answer wait(std::future<commands::Answer>& answer) {
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return {false, "\"no answer\""};
        return answer.get();
    }

    // Comes before the two script paths because they are built from it, and outlives everything
    // declared below it.
    TempFolder folder;
    std::filesystem::path follower = folder / "follow.sh";
    std::filesystem::path recorder = folder / "record.sh";
    FakeProvider provider;
    testing::TestCore core;
    commands::Dispatcher dispatcher{commands::command_table()};
};

TEST_F(SignInTest, BrowserFollowingTheRedirectSignsInAndTheLogHoldsOnlyTheTokensLength) {
    log::Config config;
    config.file = folder / "tarvenel.log";
    config.console = log::Config::Console::None;
    ASSERT_TRUE(log::init(config));
    use(follower);
    auto answer = start("Magnus Carlsen");
    EXPECT_EQ(wait(answer), (commands::Answer{true, R"("lio_code1")"}));
    log::shutdown();

    std::ifstream in(folder / "tarvenel.log");
    std::stringstream text;
    text << in.rdbuf();
    // "lio_code1" has 4 + 5 = 9 characters. The log may tell this length, but the next check
    // requires that the token itself is absent.
    EXPECT_NE(text.str().find("OAuth token received, length=9"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("lio_code1"), std::string::npos);
    ASSERT_EQ(provider.token_bodies().size(), 1u);
}

TEST_F(SignInTest, AuthorizationUrlCarriesTheEightPairsInOrder) {
    // Default settings and fixed secrets make the whole address predictable, so it is compared as
    // one string. The blank in the name becomes '+', while ':' and '/' are percent-encoded.
    oauth::Settings settings;
    oauth::Secrets secrets{"S", "V", "C"};
    EXPECT_EQ(oauth::authorization_url(settings, secrets, "http://127.0.0.1:5000/callback",
                                       "Magnus Carlsen"),
              "https://lichess.org/oauth?response_type=code&client_id=qwx.nhmilqe.oct&state=S"
              "&code_challenge=C&code_challenge_method=S256"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&scope=preference%3Aread"
              "&username=Magnus+Carlsen");
    auto fresh = oauth::make_secrets();
    ASSERT_TRUE(fresh);
    // In unpadded base64, 22 characters carry 16 bytes and 43 carry 32. 43 is also the shortest
    // verifier RFC 7636 allows.
    EXPECT_EQ(fresh->state.size(), 22u);
    EXPECT_EQ(fresh->code_verifier.size(), 43u);
    EXPECT_EQ(fresh->code_challenge, reference_challenge(fresh->code_verifier));
    // Covers equal texts, a difference in the last character only, and a text that is merely the
    // beginning of the other.
    EXPECT_TRUE(oauth::same_secret("abc", "abc"));
    EXPECT_FALSE(oauth::same_secret("abc", "abd"));
    EXPECT_FALSE(oauth::same_secret("abc", "abcd"));
}

TEST_F(SignInTest, RefusedAndForgedRedirectsLeaveTheSignInOpen) {
    use(recorder);
    auto answer = start("alice");
    auto urls = opened(1);
    ASSERT_EQ(urls.size(), 1u);
    auto page = query_of(urls[0]);
    const auto redirect = page["redirect_uri"];
    const auto state = page["state"];
    std::string forged = state;
    // Changes only the last character, so length and alphabet stay right and the value surely
    // differs: 'A' becomes 'B', any other character becomes 'A'.
    forged.back() = forged.back() == 'A' ? 'B' : 'A';

    struct Case {
        std::string query;
        int status;
        std::string body;
    };
    // The first five queries fail while being parsed and get status 400; a field given twice is
    // refused even if both values are equal. The last is well formed but has the wrong state,
    // which gives status 200 with a failure text.
    const std::vector<Case> cases = {
        {"state=" + state, 400, "Failed to deserialize query string: missing field `code`"},
        {"error=access_denied&state=" + state, 400,
         "Failed to deserialize query string: missing field `code`"},
        {"code=x", 400, "Failed to deserialize query string: missing field `state`"},
        {"code=a&code=b&state=" + state, 400,
         "Failed to deserialize query string: duplicate field `code`"},
        {"code=a&state=" + state + "&state=" + state, 400,
         "Failed to deserialize query string: duplicate field `state`"},
        {"code=a&state=" + forged, 200, "Authorization failed"},
    };
    // All the queries go to one redirect address, so each response also shows that the refusals
    // before it left the listener open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto response = visit(redirect, c.query);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
    }
    // None of the refused redirects may reach the token endpoint, and the caller must still be
    // waiting for its answer.
    EXPECT_TRUE(provider.token_bodies().empty());
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    // A failed exchange is answered to the browser and keeps the sign-in open as well.
    provider.content_type = "text/html";
    auto response = visit(redirect, "code=code1&state=" + state);
    ASSERT_TRUE(response);
    EXPECT_EQ(
        response->body,
        "Token exchange failed: Other error: Unexpected response Content-Type: \"text/html\", "
        "should be `application/json`");
    provider.content_type = "application/json";

    // The provider's page is never visited by this browser, so register the challenge by hand.
    {
        std::lock_guard lock(provider.mutex_);
        provider.challenges["code1"] = page["code_challenge"];
    }
    // The state is still accepted after the failed exchange, and the unknown parameter `extra` is
    // ignored.
    response = visit(redirect, "extra=1&code=code1&state=" + state);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "Authenticated! You can close this tab.");
    EXPECT_EQ(wait(answer), (commands::Answer{true, R"("lio_code1")"}));
    // After the hand-over nothing listens any more.
    EXPECT_FALSE(visit(redirect, "code=code1&state=" + state));
}

TEST_F(SignInTest, EachSignInHasItsOwnSecretsAndANewerOneEndsTheOlder) {
    use(recorder);
    auto first = start("alice");
    // Waiting for the first address before the second sign-in starts fixes the order of the
    // recorded lines, so urls[0] is alice's.
    ASSERT_EQ(opened(1).size(), 1u);
    auto second = start("bob");
    auto urls = opened(2);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(wait(first), (commands::Answer{false, R"("OAuth callback not received")"}));

    auto older = query_of(urls[0]);
    auto newer = query_of(urls[1]);
    EXPECT_NE(older["state"], newer["state"]);
    EXPECT_NE(older["code_challenge"], newer["code_challenge"]);
    EXPECT_NE(older["redirect_uri"], newer["redirect_uri"]);
    EXPECT_FALSE(visit(older["redirect_uri"], "code=c&state=" + older["state"]));  // closed

    {
        std::lock_guard lock(provider.mutex_);
        // The provider looks codes up by their text, so a code it never handed out works once its
        // challenge is entered.
        provider.challenges["code9"] = newer["code_challenge"];
    }
    auto response = visit(newer["redirect_uri"], "code=code9&state=" + newer["state"]);
    ASSERT_TRUE(response);
    EXPECT_EQ(wait(second), (commands::Answer{true, R"("lio_code9")"}));
}

TEST_F(SignInTest, ExitEndsASignInStillWaiting) {
    use(recorder);
    auto answer = start("alice");
    auto urls = opened(1);
    ASSERT_EQ(urls.size(), 1u);
    core.state.auth.end_all();
    // A listener still open would answer even this wrong state, so the lack of a response shows
    // that it is closed.
    EXPECT_FALSE(visit(query_of(urls[0])["redirect_uri"], "code=c&state=s"));  // closed at once
    EXPECT_EQ(wait(answer), (commands::Answer{false, R"("OAuth callback not received")"}));
}

TEST_F(SignInTest, WaitEndsAfterItsTimeLimitAndAFailingBrowserIsAShellError) {
    // The recording browser never visits the redirect address, so only the 300 ms limit can end
    // this sign-in.
    use(recorder, std::chrono::milliseconds(300));
    auto answer = start("alice");
    EXPECT_EQ(wait(answer), (commands::Answer{false, R"("OAuth callback not received")"}));
    auto urls = opened(1);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_FALSE(visit(query_of(urls[0])["redirect_uri"], "code=c&state=s"));  // closed

    write_script(folder / "fails.sh", "#!/bin/sh\nexit 3\n");
    use(folder / "fails.sh");
    answer = start("alice");
    auto failed = wait(answer);
    EXPECT_FALSE(failed.ok);
    // The answer is JSON text, so the message ends with a closing quote. The script's path comes
    // earlier in it and changes from run to run, so only the ending is compared.
    EXPECT_TRUE(failed.json.ends_with("fails.sh exited with status 3\"")) << failed.json;

    // A program that cannot be started gives a different message from one that ran and returned a
    // failing status.
    use(folder / "no-such-browser");
    answer = start("alice");
    failed = wait(answer);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.json.find("Failed to run"), std::string::npos) << failed.json;
}

}  // namespace
}  // namespace tarvenel
