// The keyring plugin against a real secret store: gnome-keyring-daemon in a private D-Bus
// session (with_keyring.sh, which ctest runs each test in), checked through libsecret's own
// command-line tool as well.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "shell/call_log.h"
#include "shell/plugins/plugins.h"

namespace shell {
namespace {

/// What a shell command prints, or none when it fails.
std::optional<std::string> output_of(const std::string& command) {
    // The redirect joins the end of the text, so in a pipeline it silences the last command alone.
    // What stays in the pipe is standard output, which the tests compare byte for byte.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // A non-zero exit throws away whatever was printed. For a pipeline the shell reports the
    // status of its last command.
    return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// A look-up that matches nothing makes the tool exit with a failure, so it arrives here as none
// and not as an empty text.
std::optional<std::string> secret_tool(const std::string& arguments) {
    return output_of("secret-tool " + arguments);
}

std::string attributes_of(const std::string& account) {
    // The schema attribute narrows the match to items stored under the keyring's own schema. The
    // account stands in single quotes for the shell, so it must not hold a single quote itself.
    return "xdg:schema " + std::string(kKeyringSchema) + " account '" + account + "'";
}

/// The token `secret-tool` finds for the account, or none.
std::optional<std::string> looked_up(const std::string& account) {
    return secret_tool("lookup " + attributes_of(account));
}

/// How many items of the account the store holds.
int items_of(const std::string& account) {
    // A failed search counts as an empty listing and so gives 0.
    std::istringstream listed(secret_tool("search --all " + attributes_of(account)).value_or(""));
    int count = 0;
    // The tool opens each item with a line holding its path in brackets, so lines starting with
    // "[/" count items, while label and secret lines add nothing.
    for (std::string line; std::getline(listed, line);) count += line.starts_with("[/") ? 1 : 0;
    return count;
}

// Each test gets a fresh plugin, so a token that outlives one can only come from the store.
class Keyring : public ::testing::Test {
protected:
    Checked<Json> run(const char* command, const Json& args) {
        return plugin->invoke(command, args);
    }
    std::unique_ptr<TablePlugin> plugin = make_keyring_plugin();
};

TEST_F(Keyring, ATokenComesBackAndAnotherReplacesIt) {
    // An account without a token is a success that answers null, not a failure.
    EXPECT_EQ(*run("get_token", {{"account", "round-trip"}}), Json());
    ASSERT_TRUE(run("set_token", {{"account", "round-trip"}, {"token", "lio_first"}}));
    EXPECT_EQ(*run("get_token", {{"account", "round-trip"}}), "lio_first");
    // Asking the separate tool shows that the token reached the store and is not just remembered
    // by the plugin.
    EXPECT_EQ(looked_up("round-trip"), "lio_first");

    ASSERT_TRUE(run("set_token", {{"account", "round-trip"}, {"token", "lio_second"}}));
    EXPECT_EQ(*run("get_token", {{"account", "round-trip"}}), "lio_second");
    // Two calls of set_token leave one item, so the second overwrote the first instead of adding a
    // duplicate.
    EXPECT_EQ(items_of("round-trip"), 1);
    // A new plugin (a new run of the program) finds what the store kept.
    EXPECT_EQ(*make_keyring_plugin()->invoke("get_token", {{"account", "round-trip"}}),
              "lio_second");
}

TEST_F(Keyring, DeletingRemovesOnlyThatAccountAndNothingToDeleteIsNoFailure) {
    ASSERT_TRUE(run("set_token", {{"account", "alice"}, {"token", "token-of-alice"}}));
    ASSERT_TRUE(run("set_token", {{"account", "bob"}, {"token", "token-of-bob"}}));
    EXPECT_EQ(*run("get_token", {{"account", "alice"}}), "token-of-alice");
    EXPECT_EQ(*run("get_token", {{"account", "bob"}}), "token-of-bob");

    EXPECT_EQ(*run("delete_token", {{"account", "alice"}}), Json());
    EXPECT_EQ(*run("get_token", {{"account", "alice"}}), Json());
    EXPECT_FALSE(looked_up("alice"));
    EXPECT_EQ(*run("get_token", {{"account", "bob"}}), "token-of-bob");

    // Deleting again, or deleting an account that had no token, succeeds with null, so callers
    // need no check beforehand.
    EXPECT_EQ(*run("delete_token", {{"account", "alice"}}), Json());
    EXPECT_EQ(*run("delete_token", {{"account", "never-stored"}}), Json());
}

TEST_F(Keyring, OtherItemsWithTheSameAccountAttributeAreNotTheProgramsTokens) {
    // This item carries the account attribute but not the keyring's schema. `printf %s` adds no
    // newline, so the secret is exactly "not-ours".
    ASSERT_TRUE(output_of("printf %s not-ours | secret-tool store --label=other account shared"));
    EXPECT_EQ(*run("get_token", {{"account", "shared"}}), Json());
    ASSERT_TRUE(run("delete_token", {{"account", "shared"}}));
    // Searching by account alone still finds the item, which proves that the successful delete
    // above left it in place.
    EXPECT_EQ(secret_tool("lookup account shared"), "not-ours");
}

TEST_F(Keyring, BadArgumentsAreRefusedAndStoreNothing) {
    struct Case {
        const char* command;
        Json args;
        const char* says;
    } cases[] = {
        {"get_token", Json::object(), "missing required key account"},
        {"set_token", {{"account", "bad-args"}}, "missing required key token"},
        {"set_token", {{"account", "bad-args"}, {"token", 5}}, "expected a string"},
        {"set_token", {{"account", "bad-args"}, {"token", ""}}, "empty"},
        {"set_token", {{"account", ""}, {"token", "t"}}, "empty"},
        {"delete_token", {{"account", 7}}, "expected a string"},
    };
    // The expected text is only a part of the error, so the wording around it may change freely.
    for (const auto& c : cases) {
        auto answer = run(c.command, c.args);
        ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
        EXPECT_NE(answer.error().find(c.says), std::string::npos) << answer.error();
    }
    // Three of the refused calls name this account, so an item here would mean that something was
    // stored before the arguments were checked.
    EXPECT_EQ(items_of("bad-args"), 0);
    EXPECT_FALSE(run("rename_token", {{"account", "bad-args"}}));
}

TEST_F(Keyring, TheCallLogNeverHoldsAToken) {
    CallLog log;
    // Logs a call around its run: begin gets the arguments, end the answer or the error text. The
    // "plugin:keyring|" prefix matters, for the command's name is what tells the log that a plain
    // string answer is a token.
    auto logged = [&](const std::string& command, const Json& args) {
        auto id = log.begin("plugin:keyring|" + command, args);
        auto answer = run(command.c_str(), args);
        log.end(id, static_cast<bool>(answer), answer ? *answer : Json(answer.error()));
        return answer;
    };
    auto stored = logged("set_token", {{"account", "logged"}, {"token", "lio_secret_17"}});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*logged("get_token", {{"account", "logged"}}), "lio_secret_17");
    ASSERT_TRUE(logged("delete_token", {{"account", "logged"}}));
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["args"], (Json{{"account", "logged"}, {"token", kMasked}}));
    EXPECT_EQ(entries[1]["ok"], kMasked);
    // Searching the whole dump also catches a token that slipped into a field not compared above.
    EXPECT_EQ(entries.dump().find("lio_secret_17"), std::string::npos) << entries.dump();
}

}  // namespace
}  // namespace shell
