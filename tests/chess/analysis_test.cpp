// Game analysis with stockfish and with scripted engines that misbehave.
#include <gtest/gtest.h>

#include "chess/analysis.h"
#include "engine_fixture.h"

namespace tarvenel::testing {
namespace {

using wire::Json;

// Builds the argument JSON for analyze_game. Called with an engine and moves alone, it asks for a
// depth 4 search from the start position, without novelties or a reference database.
std::string analysis(const std::string& engine, const std::vector<std::string>& moves,
                     const Json& go_mode = {{"t", "Depth"}, {"c", 4}}, bool reversed = false,
                     bool novelties = false, const Json& reference_db = nullptr,
                     const Json& uci_options = Json::array()) {
    Json args = {{"id", "report_1"},
                 {"engine", engine},
                 {"goMode", go_mode},
                 {"options",
                  {{"fen", kStartFen},
                   {"moves", moves},
                   {"annotateNovelties", novelties},
                   {"referenceDb", reference_db},
                   {"reversed", reversed}}},
                 {"uciOptions", uci_options}};
    return args.dump();
}

// Each test gets a fresh core and engine folder. The core keeps its events for the length of a
// test, so progress() also returns those of earlier calls in the same test.
class Analysis : public ::testing::Test {
protected:
    EngineCore core;
    EngineFolder folder;

    std::vector<Json> progress() const { return core.events_named("report-progress"); }
    std::vector<double> progress_values() const {
        std::vector<double> out;
        for (const auto& p : progress()) out.push_back(p["progress"]);
        return out;
    }
};

TEST_F(Analysis, StockfishAnalysesEveryPositionInGameOrder) {
    const std::vector<std::string> game = {"e2e4", "e7e5", "g1f3", "b8c6"};
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        // Marks where this pass begins, because the events of the unreversed pass are still in the
        // list.
        const std::size_t seen = progress().size();
        auto answer = core.call("analyze_game",
                                analysis(kStockfish, game, {{"t", "Depth"}, {"c", 4}}, reversed));
        ASSERT_TRUE(answer && answer->ok) << answer->json;
        const auto results = Json::parse(answer->json);
        // Four moves make five positions, the start included.
        ASSERT_EQ(results.size(), 5u);
        for (std::size_t i = 0; i < results.size(); ++i) {
            ASSERT_EQ(results[i]["best"].size(), 2u);
            EXPECT_EQ(results[i]["best"][0]["multipv"], 1);
            EXPECT_EQ(results[i]["best"][1]["multipv"], 2);
            EXPECT_EQ(results[i]["best"][0]["depth"], 4);
            EXPECT_FALSE(results[i]["novelty"]);
            EXPECT_FALSE(results[i]["is_sacrifice"]);
        }
        // Game order: after 1. e4 Black is to move, and a Black move leads the line.
        EXPECT_EQ(results[1]["best"][0]["sanMoves"][0].get<std::string>().find_first_of("abcdefgh"),
                  0u)
            << results[1]["best"][0]["sanMoves"];
        const auto values = progress_values();
        // The five positions report 0 to 80 in steps of 100 / 5, and the closing event adds 100.
        // The values must rise the same way whether or not reversed is set.
        EXPECT_EQ(std::vector<double>(values.begin() + std::ptrdiff_t(seen), values.end()),
                  (std::vector<double>{0, 20, 40, 60, 80, 100}));
        EXPECT_TRUE(progress().back()["finished"]);
        EXPECT_EQ(progress().back()["id"], "report_1");
    }
}

TEST_F(Analysis, GameOverPositionsAreLeftOutAndSacrificesMarked) {
    // Fool's mate: no entry for the mated position; 2. g4 hands Black a winning queen move.
    auto answer = core.call("analyze_game", analysis(kStockfish, {"f2f3", "e7e5", "g2g4", "d8h4"},
                                                     {{"t", "Nodes"}, {"c", 2000}}));
    ASSERT_TRUE(answer && answer->ok) << answer->json;
    const auto results = Json::parse(answer->json);
    // Four moves would make five entries; the position after Qh4# has no legal move and gets none.
    ASSERT_EQ(results.size(), 4u);
    // The mated position does not count towards the total either, so the steps are 100 / 4.
    EXPECT_EQ(progress_values(), (std::vector<double>{0, 25, 50, 75, 100}));
    EXPECT_EQ(results[3]["best"][0]["sanMoves"][0], "Qh4#");
    std::vector<bool> sacrifices;
    for (const auto& r : results) sacrifices.push_back(r["is_sacrifice"]);
    EXPECT_EQ(sacrifices, (std::vector<bool>{false, false, false, true}));
    // The mate is Black's and scores are given from White's side, hence -1 for a mate in one.
    EXPECT_EQ(results[3]["best"][0]["score"]["value"], (Json{{"type", "mate"}, {"value", -1}}));
}

TEST_F(Analysis, ScriptedEnginesThatMisbehave) {
    // Two bad lines come before the useful ones: one with the lone byte octal 351, which is not
    // valid UTF-8, and one of 1,100,000 x characters. Neither may end the search or keep the depth
    // 3 lines from being read.
    const auto damaged = folder.scripted("damaged", R"(on_go() {
  printf 'info depth 2 multipv 1 score cp 9 pv \351\n'
  head -c 1100000 /dev/zero | tr '\0' x; echo
  echo 'info depth 3 multipv 1 score cp 30 pv e2e4'
  echo 'info depth 3 multipv 2 score cp 20 pv d2d4'
  echo 'bestmove e2e4'
})");
    auto answer = core.call("analyze_game", analysis(damaged, {}));
    ASSERT_TRUE(answer && answer->ok) << answer->json;
    const auto results = Json::parse(answer->json);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0]["best"].size(), 2u);
    EXPECT_EQ(results[0]["best"][1]["uciMoves"], Json::array({"d2d4"}));

    // An engine that reports no line still yields an entry per position, with best empty, so the
    // results keep matching the game's positions.
    const auto silent = folder.scripted("nolines", R"(on_go() { echo 'bestmove e2e4'; })");
    answer = core.call("analyze_game", analysis(silent, {"e2e4"}));
    EXPECT_EQ(
        answer->json,
        R"([{"best":[],"novelty":false,"is_sacrifice":false},{"best":[],"novelty":false,"is_sacrifice":false}])");

    // This engine exits after an info line but before bestmove. The whole call fails then; the
    // line already read is not returned.
    const auto quitter =
        folder.scripted("quitter", R"(on_go() { echo 'info depth 1 pv e2e4'; exit 0; })");
    answer = core.call("analyze_game", analysis(quitter, {"e2e4"}));
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(Json::parse(answer->json), chess::kEngineExited);
}

TEST_F(Analysis, ASearchThatOverrunsItsTimeLimitIsStoppedThenKilled) {
    struct Case {
        std::string name;
        std::string handlers;
        std::string answer;
    };
    // The first engine gives bestmove from its stop handler, so the call succeeds with an empty
    // best. The second sleeps 300 seconds inside its go handler and cannot react, so the call ends
    // with the killed error.
    const Case cases[] = {
        {"answers stop", R"(on_stop() { echo 'bestmove e2e4'; })",
         R"([{"best":[],"novelty":false,"is_sacrifice":false}])"},
        {"ignores stop and quit", R"(on_go() { sleep 300; })",
         Json(std::string(chess::kEngineKilled)).dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto engine = folder.scripted("overrun", c.handlers);
        auto answer = core.call("analyze_game", analysis(engine, {}, {{"t", "Time"}, {"c", 100}}));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->json, c.answer);
    }
}

TEST_F(Analysis, RefusedCalls) {
    struct Case {
        std::string args;
        std::string error;
    };
    const auto missing = (folder.path() / "missing").string();
    // The engine path does not exist in the first two cases. The infinite search still gets its
    // own error, which shows that the mode is checked before the engine is started. e2e5 is well
    // formed but not legal, while xx cannot be read as a move at all.
    const Case cases[] = {
        {analysis(missing, {}, {{"t", "Infinite"}}), std::string(chess::kInfiniteAnalysis)},
        {analysis(missing, {}), "No such file or directory (os error 2)"},
        {analysis(kStockfish, {"e2e5"}), "illegal uci"},
        {analysis(kStockfish, {"e2e4", "xx"}), "invalid uci"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto answer = core.call("analyze_game", c.args);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(Json::parse(answer->json), c.error);
    }
    EXPECT_TRUE(progress().empty());

    // Novelties without a reference database: all positions analysed, no final event.
    auto answer = core.call(
        "analyze_game", analysis(kStockfish, {"e2e4"}, {{"t", "Depth"}, {"c", 2}}, false, true));
    EXPECT_EQ(Json::parse(answer->json), "Missing reference database");
    // Two positions give 0 and 50; the missing database is reported in place of the closing 100.
    EXPECT_EQ(progress_values(), (std::vector<double>{0, 50}));
}

TEST_F(Analysis, TheFirstPositionNoReferenceGameReachesIsTheNovelty) {
    // The games share the moves up to 2. Nf3 and then part, so after 2... Nc6 the one known
    // continuation is 3. Bb5.
    const auto pgn = folder.write("reference.pgn",
                                  "[Event \"A\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0\n\n"
                                  "[Event \"B\"]\n\n1. e4 e5 2. Nf3 Nf6 0-1\n\n",
                                  0644);
    const auto db = (folder.path() / "reference.db3").string();
    auto imported =
        core.call("convert_pgn", Json{{"file", pgn}, {"dbPath", db}, {"title", "R"}}.dump());
    ASSERT_TRUE(imported && imported->ok) << imported->json;

    const std::vector<std::string> game = {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "f8c5"};
    auto answer = core.call(
        "analyze_game", analysis(kStockfish, game, {{"t", "Depth"}, {"c", 2}}, false, true, db));
    ASSERT_TRUE(answer && answer->ok) << answer->json;
    std::vector<bool> novelties;
    // Index 5 is the position after five moves, ending in f1c4. The position after f8c5 is unknown
    // to the reference games too, yet stays false.
    for (const auto& r : Json::parse(answer->json)) novelties.push_back(r["novelty"]);
    // 3. Bc4 leaves the reference games; nothing after the first novelty is marked.
    EXPECT_EQ(novelties, (std::vector<bool>{false, false, false, false, false, true, false}));
    EXPECT_TRUE(progress().back()["finished"]);

    // Not asked for: the database is not even opened.
    answer =
        core.call("analyze_game", analysis(kStockfish, {"e2e4"}, {{"t", "Depth"}, {"c", 2}}, false,
                                           false, (folder.path() / "absent.db3").string()));
    ASSERT_TRUE(answer && answer->ok) << answer->json;
    // The call succeeded with a path that does not exist, and no file has been created there.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "absent.db3"));
}

TEST(AnalysisSettings, MultiPvIsAlwaysTwo) {
    using chess::EngineOption;
    EXPECT_EQ(chess::analysis_settings({{"Hash", "16"}}),
              (std::vector<EngineOption>{{"Hash", "16"}, {"MultiPV", "2"}}));
    // Present entries are rewritten in place, duplicates included, so order and count stay as
    // given.
    EXPECT_EQ(chess::analysis_settings({{"MultiPV", "5"}, {"Hash", "1"}, {"MultiPV", "1"}}),
              (std::vector<EngineOption>{{"MultiPV", "2"}, {"Hash", "1"}, {"MultiPV", "2"}}));
    // The name is matched with its case: multipv keeps its 5 and counts as another option, so
    // MultiPV is appended.
    EXPECT_EQ(chess::analysis_settings({{"multipv", "5"}}),
              (std::vector<EngineOption>{{"multipv", "5"}, {"MultiPV", "2"}}));
}

}  // namespace
}  // namespace tarvenel::testing
