// Option discovery: the name and declarations of an engine, from a process ended afterwards.
#include <gtest/gtest.h>

#include "chess/config.h"
#include "engine_fixture.h"

namespace tarvenel::testing {
namespace {

using wire::Json;

// Runs the get_engine_config command against a real engine and small scripted ones, and checks the
// name and option declarations it answers with. The tests send a path through discover and compare
// the JSON that comes back, or the error text when ok is false. The last test calls
// chess::discover_engine_config directly, because it passes a handshake limit of its own.
class EngineConfigTest : public ::testing::Test {
protected:
    EngineCore core;
    EngineFolder folder;

    commands::Answer discover(const std::string& path) {
        auto answer = core.call("get_engine_config", Json{{"path", path}}.dump());
        EXPECT_TRUE(answer);
        return answer.value_or(commands::Answer{});
    }
};

TEST_F(EngineConfigTest, StockfishDeclarations) {
    auto answer = discover(kStockfish);
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto config = Json::parse(answer.json);
    EXPECT_EQ(config["name"], "Stockfish 15.1");
    const auto& options = config["options"];
    ASSERT_GT(options.size(), 10u);
    EXPECT_EQ(options[0],
              (Json{{"type", "string"}, {"value", {{"name", "Debug Log File"}, {"default", ""}}}}));
    bool hash = false, clear = false;
    for (const auto& o : options) {
        if (o["value"]["name"] == "Hash") {
            hash = true;
            // Comparing the dumped text also pins the order of the fields and that the numbers are
            // numbers, not strings.
            EXPECT_EQ(
                o.dump(),
                R"({"type":"spin","value":{"name":"Hash","default":16,"min":1,"max":33554432}})");
        }
        if (o["value"]["name"] == "Clear Hash") {
            clear = true;
            EXPECT_EQ(o.dump(), R"({"type":"button","value":{"name":"Clear Hash"}})");
        }
    }
    // Without these flags the loop would pass even if neither option had been declared.
    EXPECT_TRUE(hash && clear);
}

TEST_F(EngineConfigTest, ScriptedEngines) {
    const auto pid_file = folder.path() / "pid";
    struct Case {
        std::string name;
        std::string path;
        bool ok;
        std::string json;
    };
    // In the first case the later "id name" wins, "Wild Play" keeps its blank, a missing default
    // becomes null, and the option after uciok is left out. The flood writes 3,000,000 bytes, far
    // more than a pipe holds, so the engine reaches uciok only if its error output does not block
    // it.
    const Case cases[] = {
        {"names and declarations", folder.scripted("named", R"(on_uci() {
  echo 'id name First'; echo 'id author Someone'; echo 'info string hello'; echo 'id name Second One'
  echo 'option name Style type combo default Solid var Solid var Wild Play'
  echo 'option name Ponder type check'
  echo uciok
  echo 'option name Late type button'
})"),
         true,
         R"({"name":"Second One","options":[{"type":"combo","value":{"name":"Style","default":"Solid","var":["Solid","Wild Play"]}},{"type":"check","value":{"name":"Ponder","default":null}}]})"},
        {"nothing declared", folder.scripted("bare", R"(on_uci() { echo uciok; })"), true,
         R"({"name":"","options":[]})"},
        {"a flood on the error output",
         folder.scripted("noisy", R"(on_uci() { head -c 3000000 /dev/zero >&2; echo uciok; })"),
         true, R"({"name":"","options":[]})"},
        {"ends before uciok",
         folder.write("early",
                      "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\necho 'id name X'\n", 0755),
         false, Json(Error(ErrorKind::EngineHandshakePrematureEof).display()).dump()},
        {"not executable", folder.write("plain", "#!/bin/sh\n", 0644), false,
         R"j("Permission denied (os error 13)")j"},
        {"invalid UTF-8", folder.scripted("latin1", R"(on_uci() { printf 'id name \351\n'; })"),
         false, R"("stream did not contain valid UTF-8")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = discover(c.path);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.json, c.json);
    }
    // The engine that ended early was collected.
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    // A pid of 0 would make the check below probe the test's own process group, which exists.
    ASSERT_GT(pid, 0);
    // Signal 0 is not delivered; it only asks whether the pid exists. An ended process that nobody
    // has collected would still be found.
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(EngineConfigTest, AProgramThatNeverSaysUciOkIsEndedAtTheDeadline) {
    // cat sends "uci" straight back and then waits for more input, so only the 300 ms deadline can
    // end this.
    auto config = core.runtime.block_on(
        chess::discover_engine_config("/bin/cat", {.handshake = std::chrono::milliseconds(300)}));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind(), ErrorKind::EngineHandshakeTimeout);
}

}  // namespace
}  // namespace tarvenel::testing
