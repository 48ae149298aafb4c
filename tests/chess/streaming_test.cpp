// Best-move streaming and the engine control commands, through the dispatcher, with stockfish
// and scripted engines.
#include <dirent.h>

#include <random>

#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include "chess/engines.h"
#include "chess/process.h"
#include "engine_fixture.h"
#include "core/reaper.h"
#include "runtime/timer.h"

namespace tarvenel::testing {
namespace {

using wire::Json;

// Sends the engine commands as JSON through the dispatcher, as the page would, and checks their
// answers and the "best-moves-payload" events. The first request for an engine and tab stays
// unanswered while that engine lives; later requests for the same pair are answered at once, with
// null when they set off a new search or with the progress and lines when they match the current
// one. So a test starts the first call, waits on the events, and ends the engine before it waits
// for that call. Scripted engines fix the order of output that stockfish would leave to chance.
// The test of random commands calls the chess functions directly instead.
std::string request(const std::string& engine, const std::string& tab, const Json& go_mode,
                    const std::vector<std::string>& moves, const Json& extra = Json::array(),
                    const std::string& fen = kStartFen) {
    Json args = {{"id", "Engine"},
                 {"engine", engine},
                 {"tab", tab},
                 {"goMode", go_mode},
                 {"options", {{"fen", fen}, {"moves", moves}, {"extraOptions", extra}}}};
    return args.dump();
}

// The mode's name goes in "t" and its number in "c"; a mode without a number, such as Infinite,
// has no "c".
Json depth(int d) { return {{"t", "Depth"}, {"c", d}}; }
const Json kInfinite = {{"t", "Infinite"}};
const Json kTwoLines = Json::array({{{"name", "MultiPV"}, {"value", "2"}}});

// An engine is found again by its path and tab, not by the "id" of the request, which only comes
// back in the payloads.
std::string key_args(const std::string& engine, const std::string& tab) {
    return Json{{"engine", engine}, {"tab", tab}}.dump();
}

class Streaming : public ::testing::Test {
protected:
    // Declared before the folder and so destroyed after it: the scripts are removed first, then
    // the core's destructor quits the engines a test left running.
    EngineCore core;
    EngineFolder folder;

    std::vector<Json> payloads() const { return core.events_named("best-moves-payload"); }
    // Events pile up over the whole test, so once a search has ended this stays true and cannot
    // tell the end of a second one.
    bool has_final_payload() const {
        for (const auto& p : payloads())
            if (p["progress"] == 100.0) return true;
        return false;
    }
    std::vector<Json> logs(const std::string& engine, const std::string& tab) {
        auto answer = core.call("get_engine_logs", key_args(engine, tab));
        EXPECT_TRUE(answer && answer->ok);
        return Json::parse(answer->json).get<std::vector<Json>>();
    }
};

TEST_F(Streaming, StockfishStreamsCompleteSetsUpToTheFinalOne) {
    // This call answers only when the engine ends, so the progress of the search is followed
    // through the events.
    auto first =
        core.start("get_best_moves", request(kStockfish, "tab1", depth(8), {"e2e4"}, kTwoLines));
    ASSERT_TRUE(core.wait_until([&] { return has_final_payload(); }));

    const auto sent = payloads();
    uint32_t last_depth = 0;
    for (const auto& p : sent) {
        EXPECT_EQ(p["engine"], "Engine");
        EXPECT_EQ(p["tab"], "tab1");
        EXPECT_EQ(p["fen"], kStartFen);
        EXPECT_EQ(p["moves"], Json::array({"e2e4"}));
        // A set at the full depth also has progress 100 (8 of 8), so the checks on sets underway
        // end at the first of either kind.
        if (p["progress"] == 100.0) break;
        ASSERT_EQ(p["bestLines"].size(), 2u);
        const uint32_t d = p["bestLines"][0]["depth"];
        EXPECT_EQ(p["bestLines"][1]["depth"], d);
        EXPECT_EQ(p["bestLines"][0]["multipv"], 1);
        EXPECT_EQ(p["bestLines"][1]["multipv"], 2);
        // Depths may repeat but must not fall, or the page would show an older result over a newer
        // one.
        EXPECT_GE(d, last_depth);
        // Progress is the share of the depth asked for: depth 2 of 8 gives 25.
        EXPECT_DOUBLE_EQ(p["progress"].get<double>(), d / 8.0 * 100);
        last_depth = d;
    }
    const Json& final = sent.back();
    EXPECT_EQ(final["progress"], 100.0);
    ASSERT_EQ(final["bestLines"].size(), 2u);
    EXPECT_EQ(final["bestLines"][0]["depth"], 8);
    EXPECT_FALSE(final["bestLines"][0]["sanMoves"].empty());

    // The same request is answered from the finished search, nothing sent to the engine.
    const auto log_size = logs(kStockfish, "tab1").size();
    auto again =
        core.call("get_best_moves", request(kStockfish, "tab1", depth(8), {"e2e4"}, kTwoLines));
    ASSERT_TRUE(again && again->ok) << again->json;
    // The answer is a pair of progress and lines, the same lines the final payload carried.
    EXPECT_EQ(Json::parse(again->json), Json::array({100.0, final["bestLines"]}));
    const auto log = logs(kStockfish, "tab1");
    EXPECT_EQ(log.size(), log_size);
    EXPECT_EQ(log.front(), (Json{{"type", "gui"}, {"value", "uci\n"}}));

    // This has to come before the wait below, because the first call ends only with its engine.
    auto killed = core.call("kill_engine", key_args(kStockfish, "tab1"));
    ASSERT_TRUE(killed && killed->ok);
    EXPECT_EQ(wait(first), (commands::Answer{true, "null"}));
    EXPECT_EQ(core.state.engines.size(), 0u);
    EXPECT_TRUE(logs(kStockfish, "tab1").empty());
}

TEST_F(Streaming, ANewRequestRestartsTheRunningSearch) {
    auto first = core.start("get_best_moves", request(kStockfish, "tab1", kInfinite, {}));
    ASSERT_TRUE(core.wait_until([&] { return !payloads().empty(); }));
    // The engine is kept and given the new position. This call answers null at once, and the new
    // lines arrive as events, while the first call stays open.
    auto second = core.call("get_best_moves", request(kStockfish, "tab1", kInfinite, {"d2d4"}));
    ASSERT_TRUE(second && second->ok);
    EXPECT_EQ(second->json, "null");
    // The stop is answered with the final payload of the old search; then the new one streams.
    ASSERT_TRUE(core.wait_until([&] {
        auto sent = payloads();
        // The final payload of the old search can be the last event for a moment, so its moves are
        // checked as well as its lines.
        return !sent.back()["bestLines"].empty() && sent.back()["moves"] == Json::array({"d2d4"});
    }));
    bool stopped = false;
    for (const auto& p : payloads())
        if (p["progress"] == 100.0) stopped = true;
    EXPECT_TRUE(stopped);
    for (const auto& p : payloads())
        if (p["progress"] != 100.0) {
            // An infinite search has no end to measure against, so its payloads show a fixed 99.99
            // and leave 100 to the final one.
            EXPECT_EQ(p["progress"], 99.99);
        }

    // After a stop the same request searches again instead of answering from the cache.
    ASSERT_TRUE(core.call("stop_engine", key_args(kStockfish, "tab1"))->ok);
    auto third = core.call("get_best_moves", request(kStockfish, "tab1", kInfinite, {"d2d4"}));
    EXPECT_EQ(third->json, "null");
    // Now the search is running again for this very request, so the answer is the array of
    // progress and lines instead of null.
    auto cached = core.call("get_best_moves", request(kStockfish, "tab1", kInfinite, {"d2d4"}));
    EXPECT_TRUE(Json::parse(cached->json).is_array());

    // kill_engines takes every tab id that begins with the text.
    auto other = core.start("get_best_moves", request(kStockfish, "tab12", depth(30), {}));
    ASSERT_TRUE(core.wait_until([&] { return core.state.engines.size() == 2; }));
    ASSERT_TRUE(core.call("kill_engines", R"({"tab":"tab1"})")->ok);
    EXPECT_EQ(wait(first).json, "null");
    EXPECT_EQ(wait(other).json, "null");
    EXPECT_EQ(core.state.engines.size(), 0u);
}

TEST_F(Streaming, TheStoppedSearchsLateOutputIsNotTakenForTheNewOne) {
    // An engine slow to answer "stop": the stopped search's last line and its "bestmove"
    // come only after the new position and "go", and c7c5 is legal in both positions.
    const auto engine = folder.scripted("late", R"(owed=0
on_go() {
  if [ "$owed" = 1 ]; then
    owed=0
    echo 'info depth 30 multipv 1 score cp 40 pv c7c5'
    echo 'bestmove c7c5'
    echo 'info depth 2 multipv 1 score cp 10 pv g8f6'
    echo 'bestmove g8f6'
  else
    echo 'info depth 1 multipv 1 score cp 20 pv c7c5'
  fi
}
on_stop() { owed=1; })");
    // After 1. e4 and after 1. d4 alike c7c5 is legal, so the late line cannot be told apart by
    // its moves, only by its place before the owed "bestmove".
    auto first = core.start("get_best_moves", request(engine, "t", kInfinite, {"e2e4"}));
    ASSERT_TRUE(core.wait_until([&] { return !payloads().empty(); }));
    auto second = core.call("get_best_moves", request(engine, "t", kInfinite, {"d2d4"}));
    ASSERT_TRUE(second && second->ok) << second->json;
    const auto answered_d4 = [&] {
        for (const auto& p : payloads())
            if (p["moves"] == Json::array({"d2d4"}) && p["progress"] == 100.0) return true;
        return false;
    };
    // Waiting for the final payload of d2d4 means that all four lines of the second "go" have been
    // read.
    ASSERT_TRUE(core.wait_until(answered_d4));

    bool stopped_answered = false;
    for (const auto& p : payloads()) {
        if (p["moves"] == Json::array({"e2e4"})) {
            // The final payload of the stopped search carries no lines here: its late line is
            // dropped, not sent.
            if (p["progress"] == 100.0) stopped_answered = p["bestLines"].empty();
            continue;
        }
        ASSERT_EQ(p["moves"], Json::array({"d2d4"}));
        // A payload for d2d4 without lines would mean that the old "bestmove" had closed the new
        // search too early.
        ASSERT_EQ(p["bestLines"].size(), 1u) << p.dump();
        EXPECT_EQ(p["bestLines"][0]["uciMoves"], Json::array({"g8f6"})) << p.dump();
    }
    EXPECT_TRUE(stopped_answered) << "the stopped search's answer goes out under its own moves";
    // The late line must not have reached the kept result either, so the cached answer is checked
    // as well as the events.
    auto cached = core.call("get_best_moves", request(engine, "t", kInfinite, {"d2d4"}));
    const auto answer = Json::parse(cached->json);
    EXPECT_EQ(answer[0], 100.0);
    EXPECT_EQ(answer[1][0]["uciMoves"], Json::array({"g8f6"}));
    ASSERT_TRUE(core.call("kill_engine", key_args(engine, "t"))->ok);
    EXPECT_EQ(wait(first).json, "null");
}

TEST_F(Streaming, OnlyCompleteSetsOfOneDepthNotShallowerAreSent) {
    const auto engine = folder.scripted("sets", R"(on_go() {
  echo 'info depth 1 multipv 2 score cp 1 pv d2d4'
  echo 'info depth 1 multipv 1 score cp 10 pv e2e4'
  echo 'info depth 1 multipv 2 score cp 5 pv d2d4'
  echo 'info depth 3 multipv 1 score cp 10 pv e2e4'
  echo 'info depth 4 multipv 2 score cp 5 pv d2d4'
  echo 'info string no line here'
  head -c 1100000 /dev/zero | tr '\0' x; echo
  echo 'info depth 2 multipv 1 score cp 11 pv e2e4 e7e5'
  echo 'info depth 2 multipv 2 score cp 6 pv d2d4 zz'
  echo 'info depth 2 multipv 1 score cp 12 pv e2e4'
  echo 'info depth 2 multipv 2 score cp 7 pv d2d4'
  echo 'info depth 1 multipv 1 score cp 1 pv e2e4'
  echo 'info depth 1 multipv 2 score cp 1 pv d2d4'
}
on_stop() { echo 'bestmove e2e4'; })");
    auto first = core.start("get_best_moves", request(engine, "t", depth(4), {}, kTwoLines));
    // The overlong line is one line lost, not the end of the stream.
    ASSERT_TRUE(core.wait_until([&] { return payloads().size() == 2; }));
    // The last line must have been read before the stop; otherwise the count of payloads would not
    // show that the shallower set was refused.
    ASSERT_TRUE(core.wait_until([&] {
        return logs(engine, "t").back()["value"] == "info depth 1 multipv 2 score cp 1 pv d2d4";
    }));
    // A "bestmove" that comes late, after the stop, still closes the search.
    ASSERT_TRUE(core.call("stop_engine", key_args(engine, "t"))->ok);
    ASSERT_TRUE(core.wait_until([&] { return has_final_payload(); }));
    const auto sent = payloads();
    // The sets of depth 1 and 2, and the final payload.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["bestLines"][0]["depth"], 1);
    // Depth 1 of the 4 asked for; depth 2 below gives 50 in the same way.
    EXPECT_EQ(sent[0]["progress"], 25.0);
    EXPECT_EQ(sent[1]["bestLines"][0]["depth"], 2);
    // 7 comes from the second try at depth 2; a 6 would mean that the line with the bad move had
    // been taken.
    EXPECT_EQ(sent[1]["bestLines"][1]["score"]["value"]["value"], 7);
    EXPECT_EQ(sent[1]["progress"], 50.0);
    // The final payload repeats the last set accepted, since "bestmove" brings no lines of its
    // own.
    EXPECT_EQ(sent[2]["bestLines"], sent[1]["bestLines"]);
    EXPECT_EQ(sent[2]["progress"], 100.0);
    ASSERT_TRUE(core.call("kill_engine", key_args(engine, "t"))->ok);
    EXPECT_EQ(wait(first).json, "null");
}

TEST_F(Streaming, SetsTheLimiterHoldsBackStillBecomeTheLatestResult) {
    // Sixty complete sets arrive at once, each deeper than the last and each with 1000 nodes more,
    // so depth and node count both show which set was kept.
    const auto engine = folder.scripted("burst", R"(on_go() {
  i=1
  while [ $i -le 60 ]; do
    echo "info depth $i multipv 1 score cp $i nodes $((i*1000)) pv e2e4"
    i=$((i+1))
  done
  echo 'bestmove e2e4'
})");
    auto first =
        core.start("get_best_moves", request(engine, "t", Json{{"t", "Nodes"}, {"c", 60000}}, {}));
    ASSERT_TRUE(core.wait_until([&] { return has_final_payload(); }));
    const auto sent = payloads();
    // 60 sets and a final payload would make 61, so fewer means that some were held back.
    EXPECT_LT(sent.size(), 61u) << "the limiter let every set through";
    // The last set may itself have been held back, yet it must be the one in the final payload, so
    // results are stored before the limiter is asked.
    EXPECT_EQ(sent.back()["bestLines"][0]["depth"], 60);
    auto again =
        core.call("get_best_moves", request(engine, "t", Json{{"t", "Nodes"}, {"c", 60000}}, {}));
    const auto answer = Json::parse(again->json);
    EXPECT_EQ(answer[0], 100.0);
    EXPECT_EQ(answer[1][0]["depth"], 60);
    EXPECT_EQ(answer[1][0]["nodes"], 60000);
    ASSERT_TRUE(core.call("kill_engine", key_args(engine, "t"))->ok);
    EXPECT_EQ(wait(first).json, "null");
}

/// Processes whose parent is this one, ended ones not yet reaped included.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    const std::string self = std::to_string(::getpid());
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string name = entry->d_name;
        // Only the entries of /proc whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The program's name stands in parentheses and may itself hold blanks and brackets, so the
        // fields are counted from the last ") ". For "77 (a) b) S 12" the rest is "S 12": state S,
        // parent 12.
        const auto end = text.rfind(") ");
        // A process can vanish between the listing and the reading; its text is then empty and it
        // is skipped.
        if (end == std::string::npos) continue;
        std::istringstream fields(text.substr(end + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (parent == self) children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

// The command is picked by a random number from 0 to 3 cast to this type, so a new entry also
// needs the divisor there raised.
enum class Quick { Search, OtherSearch, Stop, Kill };

/// One command of the tab "t" as the page sends it; the error text, empty on success.
asio::awaitable<std::string> send(Quick command, EngineCore& core) {
    auto& engines = core.state.engines;
    auto text = [](const Result<void>& done) {
        return done ? std::string() : done.error().display();
    };
    switch (command) {
        case Quick::Search:
        case Quick::OtherSearch: {
            chess::EngineOptions options{kStartFen, {}, {}};
            // Other moves make this a different request, so it restarts a running search where a
            // repeated Search is answered from it.
            if (command == Quick::OtherSearch) options.moves = {"e2e4"};
            auto answer = co_await chess::get_best_moves("Engine", kStockfish, "t", chess::GoMode{},
                                                         std::move(options), core.app, engines);
            co_return answer ? std::string() : answer.error().display();
        }
        case Quick::Stop: co_return text(co_await chess::stop_engine(kStockfish, "t", engines));
        case Quick::Kill: co_return text(co_await chess::kill_engines("t", engines));
    }
    co_return "unknown command";
}

// Searches, stops and kills of one tab in random order, each sent without waiting for the
// answers before it (now at once, now while the one before is spawning or in its handshake),
// then a kill: by its answer whatever ran or was starting has ended, and nothing of the tab is
// left: no entry in the table, no process.
TEST_F(Streaming, QuickCommandsOfOneTabLeaveNoProcessBehind) {
    constexpr int kRuns = 4;
    constexpr int kCommands = 200;
    // Commands reach the table in the order sent, as the page's do.
    auto strand = asio::make_strand(core.runtime.executor());
    // A fixed seed gives the same commands and gaps each time; only the timing of the processes
    // differs.
    std::mt19937 random(20261218);
    // Processes of earlier tests of this program may not have been reaped yet.
    const auto earlier = child_processes();
    // Zombies are counted too, so this reaches 0 only when the engines have been collected as well
    // as ended.
    auto left = [&] {
        auto now = child_processes();
        std::erase_if(now, [&](pid_t pid) { return std::ranges::count(earlier, pid) > 0; });
        return now.size();
    };
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<std::future<std::string>> answers;
        std::future<std::string> last_kill;
        // The answers are gathered, not awaited, so up to 200 commands overlap. Only this
        // coroutine adds to them until the test has waited for it.
        auto fire = [&]() -> asio::awaitable<void> {
            for (int i = 0; i < kCommands; ++i) {
                const auto command = static_cast<Quick>(random() % 4);
                answers.push_back(asio::co_spawn(strand, send(command, core), asio::use_future));
                // 0 to 4 give no pause, so five commands in eight are followed at once; 5, 6 and 7
                // give 2, 4 and 8 ms.
                const auto gap = random() % 8;  // mostly none; else the time a start takes
                if (gap >= 5)
                    co_await runtime::sleep_for(std::chrono::milliseconds(1 << (gap - 4)));
            }
            last_kill = asio::co_spawn(strand, send(Quick::Kill, core), asio::use_future);
        };
        // The coroutine works through the captures of fire, which therefore has to stay alive
        // until get returns.
        asio::co_spawn(strand, fire(), asio::use_future).get();
        EXPECT_EQ(last_kill.get(), "");
        // Checked at once, without polling: when the last kill has answered, the table must
        // already be empty.
        EXPECT_TRUE(core.state.engines.empty());
        EXPECT_EQ(core.state.engines.size(), 0u);
        for (auto& answer : answers) {
            ASSERT_EQ(answer.wait_for(kAnswerGuard), std::future_status::ready);
            const auto text = answer.get();
            // A command may fail for one reason only: a kill overtook it. Any other text, such as
            // a broken pipe, would be a race showing through.
            EXPECT_TRUE(text.empty() || text == chess::kEngineKilled) << text;
        }
        // Polled, unlike the table, because an ended child stays listed until it is reaped.
        EXPECT_TRUE(eventually([&] { return left() == 0; }))
            << left() << " engine process(es) left";
    }
}

TEST_F(Streaming, OverlappingFirstCallsLeaveOneEngine) {
    // A slow handshake: the second call comes while the first engine is still starting. It
    // waits for that start and answers the search already running, without an engine of its own.
    const auto engine = folder.scripted("slow", R"(on_uci() { sleep 0.3; echo uciok; })");
    std::future<commands::Answer> calls[] = {
        core.start("get_best_moves", request(engine, "t", kInfinite, {})),
        core.start("get_best_moves", request(engine, "t", kInfinite, {}))};
    // Either may come first; the other answers at once.
    ASSERT_TRUE(core.wait_until([&] {
        return std::any_of(std::begin(calls), std::end(calls), [](auto& call) {
            return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    }));
    // Which of the two calls started the engine is not fixed. The one already answered is the one
    // that joined; the other stays open until the kill.
    auto& second = calls[0].wait_for(std::chrono::seconds(0)) == std::future_status::ready
                       ? calls[0]
                       : calls[1];
    auto& first = &second == &calls[0] ? calls[1] : calls[0];
    // The default on_go prints nothing, so the running search has progress 0 and no lines yet.
    EXPECT_EQ(second.get().json, "[0.0,[]]");
    EXPECT_EQ(core.state.engines.size(), 1u);
    ASSERT_TRUE(core.call("kill_engine", key_args(engine, "t"))->ok);
    EXPECT_EQ(wait(first).json, "null");
    EXPECT_TRUE(core.state.engines.empty());
}

TEST_F(Streaming, AnEngineThatEndsLeavesTheTableAndCanBeKilledAfterwards) {
    // A stderr flood must not stall the engine; the output then ends on its own.
    const auto engine = folder.scripted("flood", R"(on_uci() {
  head -c 2000000 /dev/zero | tr '\0' x >&2; echo >&2
  i=0; while [ $i -lt 2000 ]; do echo "warning $i" >&2; i=$((i+1)); done
  echo uciok
}
on_go() { echo 'info depth 1 pv e2e4'; exit 0; })");
    auto first = core.start("get_best_moves", request(engine, "t", depth(1), {}));
    // The engine exits without "bestmove". The end of its output closes the call with null, not
    // with an error.
    EXPECT_EQ(wait(first).json, "null");
    EXPECT_EQ(core.state.engines.size(), 0u);
    // The info line names no multipv and still counts as the first line, so it makes a full set.
    // No final payload follows it.
    EXPECT_EQ(payloads().size(), 1u);
    // The engine has left the table by itself; killing it again finds nothing and still succeeds.
    EXPECT_TRUE(core.call("kill_engine", key_args(engine, "t"))->ok);
}

TEST_F(Streaming, AnEngineThatHangsIsKilledAndItsCallAnswers) {
    // After the handshake it answers nothing: no "bestmove", and it reads neither "stop" nor
    // "quit" again.
    struct Case {
        std::string name;
        Json go_mode;
        bool killed_by_user;
    };
    // Only the first case is ended by a command. In the second the engine overruns its 100 ms and
    // has to be ended without one.
    const Case cases[] = {
        {"kill_engine", depth(5), true},
        {"time limit overrun", Json{{"t", "Time"}, {"c", 100}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pid_file = folder.path() / "pid";
        // Both cases share this file, so the pid of the first must not be left for the second to
        // read.
        std::filesystem::remove(pid_file);
        // The shell waits for its sleep and so reads no further command; asking it to quit cannot
        // end it.
        const auto engine = folder.scripted("hung", "on_uci() { echo $$ > '" + pid_file.string() +
                                                        "'; echo uciok; }\non_go() { sleep 300; }");
        auto call = core.start("get_best_moves", request(engine, "t", c.go_mode, {}));
        ASSERT_TRUE(core.wait_until([&] { return core.state.engines.size() == 1; }));
        pid_t pid = 0;
        // Read once, without a retry, so this relies on size counting the engine only after on_uci
        // has written the pid.
        std::ifstream(pid_file) >> pid;
        ASSERT_GT(pid, 0);
        if (c.killed_by_user) {
            auto killed = core.call("kill_engine", key_args(engine, "t"));
            ASSERT_TRUE(killed && killed->ok) << killed->json;
            EXPECT_FALSE(process_running(pid)) << "kill_engine answered before the engine ended";
        }
        // An engine ended by force makes its call fail, where one that obeys "quit" lets it answer
        // null.
        EXPECT_EQ(wait(call),
                  (commands::Answer{false, Json(std::string(chess::kEngineKilled)).dump()}));
        // By the time the call has answered the child must be collected too; a zombie would still
        // be found by signal 0.
        EXPECT_EQ(::kill(pid, 0), -1) << "not reaped";
        EXPECT_EQ(core.state.engines.size(), 0u);
    }
}

TEST_F(Streaming, RefusedRequests) {
    struct Case {
        std::string args;
        std::string error;
    };
    const std::string missing = (folder.path() / "missing").string();
    // The missing file fails on the start itself, and the next three name a real engine but carry
    // a bad move, position or setting. The last has "depth" in lower case and fails while the
    // arguments are read, so its path is never tried.
    const Case cases[] = {
        {request(missing, "t", depth(1), {}), "No such file or directory (os error 2)"},
        {request(kStockfish, "t", depth(1), {"e2e5"}), "illegal uci"},
        {request(kStockfish, "t", depth(1), {}, Json::array(), "no fen"),
         "invalid board part in fen"},
        {request(kStockfish, "t", depth(1), {},
                 Json::array({{{"name", "Hash"}, {"value", "1\nquit"}}})),
         "Line breaks are not allowed in engine commands"},
        {R"({"id":"E","engine":"/x","tab":"t","goMode":{"t":"depth","c":1},"options":{"fen":"","moves":[],"extraOptions":[]}})",
         "invalid args `goMode` for command `get_best_moves`: unknown variant `depth`, expected one "
         "of `PlayersTime`, `Depth`, `Time`, `Nodes`, `Infinite`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto answer = core.call("get_best_moves", c.args);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(Json::parse(answer->json), c.error);
    }
    // A refusal must leave no entry behind, even where the path was that of a working engine.
    EXPECT_EQ(core.state.engines.size(), 0u);
    EXPECT_TRUE(core.events_named("best-moves-payload").empty());
    // A stop or kill for an engine that is not in the table is no error, so the page need not know
    // whether one is still there.
    for (auto command : {"stop_engine", "kill_engine"})
        EXPECT_EQ(core.call(command, key_args("/none", "t"))->json, "null");
    EXPECT_EQ(core.call("get_engine_logs", key_args("/none", "t"))->json, "[]");
    EXPECT_EQ(core.call("kill_engines", R"({"tab":""})")->json, "null");
}

TEST_F(Streaming, TheExitReaperQuitsEveryEngine) {
    std::vector<std::future<commands::Answer>> calls;
    calls.reserve(3);
    for (int i = 0; i < 3; ++i)
        calls.push_back(core.start("get_best_moves",
                                   request(kStockfish, "tab" + std::to_string(i), kInfinite, {})));
    // All three have to be in the table first, or an engine still starting could miss the reaper
    // and this would test less than it says.
    ASSERT_TRUE(core.wait_until([&] { return core.state.engines.size() == 3; }));
    core::reap_on_exit(core.state.engines, core.runtime);
    // Checked straight after the call, so the reaper must not return before the table is empty.
    EXPECT_EQ(core.state.engines.size(), 0u);
    // Each engine obeyed "quit": its output ended and with it the call that read it.
    for (auto& call : calls) EXPECT_EQ(wait(call).json, "null");
}

}  // namespace
}  // namespace tarvenel::testing
