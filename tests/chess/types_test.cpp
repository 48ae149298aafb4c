// Wire forms of the engine records, as the user interface reads and writes them.
#include <gtest/gtest.h>

#include <cmath>

#include "chess/types.h"

namespace tarvenel::chess {
namespace {

using wire::Json;

// Gives the decoded mode, or nothing when the reader refuses the text. The refusal's wording is
// dropped, so the table below checks only that a text is refused, not why.
std::optional<GoMode> go_mode(const char* text) {
    GoMode mode;
    // wire::read gives back an error when it fails and nothing when it succeeds. A true result
    // therefore means refusal, which is why the successful reads below stand under EXPECT_FALSE.
    if (wire::read(Json::parse(text), mode)) return std::nullopt;
    return mode;
}

TEST(EngineRecords, GoModeDecoding) {
    struct Case {
        const char* json;
        std::optional<GoMode> expected;
    };
    // Tag and content may come in either order, or as a two-element array. Infinite takes a
    // missing or null content but refuses 5, while Depth needs its content. The counts are 32-bit
    // unsigned: 4294967295 is read, and 4294967296, -1, 2.5 and the string "20" are refused.
    const Case cases[] = {
        {R"({"t":"Depth","c":20})", GoMode{DepthLimit{20}}},
        {R"({"c":20,"t":"Depth"})", GoMode{DepthLimit{20}}},
        {R"({"t":"Time","c":8000})", GoMode{TimeLimit{8000}}},
        {R"({"t":"Nodes","c":4294967295})", GoMode{NodesLimit{4294967295u}}},
        {R"({"t":"PlayersTime","c":{"white":1,"black":2,"winc":3,"binc":4}})",
         GoMode{PlayersTime{1, 2, 3, 4}}},
        {R"({"t":"Infinite"})", GoMode{Infinite{}}},
        {R"({"t":"Infinite","c":null})", GoMode{Infinite{}}},
        {R"(["Depth", 7])", GoMode{DepthLimit{7}}},
        {R"(["Infinite", null])", GoMode{Infinite{}}},
        {R"({"t":"Infinite","c":5})", std::nullopt},
        {R"({"t":"depth","c":20})", std::nullopt},
        {R"({"t":"Depth"})", std::nullopt},
        {R"({"t":"Depth","c":-1})", std::nullopt},
        {R"({"t":"Depth","c":2.5})", std::nullopt},
        {R"({"t":"Depth","c":4294967296})", std::nullopt},
        {R"({"t":"Depth","c":"20"})", std::nullopt},
        {R"({"c":20})", std::nullopt},
        {R"({"t":"PlayersTime","c":{"white":1,"black":2,"winc":3}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(go_mode(c.json), c.expected);
    }
}

TEST(EngineRecords, EngineOptionsDecoding) {
    EngineOptions options;
    EXPECT_FALSE(wire::read(Json::parse(R"({"fen":"f","moves":["e2e4"],"extra":1,
        "extraOptions":[{"name":"MultiPV","value":"3"}]})"),
                            options));
    // The unknown key `extra` was skipped without an error, and nothing of it shows in the record.
    EXPECT_EQ(options, (EngineOptions{"f", {"e2e4"}, {{"MultiPV", "3"}}}));
    // Records are also read from arrays, by position. The same object is reused on purpose: the
    // earlier "e2e4" must be gone afterwards, so a read replaces lists instead of appending to
    // them.
    EXPECT_FALSE(wire::read(Json::parse(R"(["f", [], [["Hash", "16"]]])"), options));
    EXPECT_EQ(options, (EngineOptions{"f", {}, {{"Hash", "16"}}}));
    // Option values are strings on the wire, and the number 3 is not converted to "3".
    EXPECT_TRUE(wire::read(
        Json::parse(R"({"fen":"f","moves":[],"extraOptions":[{"name":"MultiPV","value":3}]})"),
        options));
    // A list without a default must be present: leaving out `extraOptions` is an error, not an
    // empty list.
    EXPECT_TRUE(wire::read(Json::parse(R"({"fen":"f","moves":[]})"), options));

    AnalysisOptions analysis;
    EXPECT_FALSE(wire::read(
        Json::parse(R"({"fen":"f","moves":[],"annotateNovelties":false,"reversed":true})"),
        analysis));
    // An optional field may be missing; it then reads as absent and the rest of the record is
    // still filled.
    EXPECT_EQ(analysis.reference_db, std::nullopt);
    EXPECT_TRUE(analysis.reversed);
}

TEST(EngineRecords, ResultEncoding) {
    BestMoves line;
    line.nodes = 10;
    line.depth = 3;
    line.score.value.value = MateIn{-3};
    // Set to true although the expected text has no such key: the bound flag stays on the C++ side
    // and is not written.
    line.score.lowerbound = true;
    line.uci_moves = {"e2e4"};
    line.san_moves = {"e4"};
    line.multipv = 1;
    line.nps = 7;
    EXPECT_EQ(wire::write(line),
              R"({"nodes":10,"depth":3,"score":{"value":{"type":"mate","value":-3},"wdl":null},)"
              R"("uciMoves":["e2e4"],"sanMoves":["e4"],"multipv":1,"nps":7})");
    line.score.value.value = Centipawns{35};
    line.score.wdl = std::array<int32_t, 3>{600, 300, 100};
    EXPECT_EQ(wire::write(line.score), R"({"value":{"type":"cp","value":35},"wdl":[600,300,100]})");

    BestMovesPayload payload{{}, "Stockfish", "tab1", "fen", {"e2e4"}, 100.0, 12};
    EXPECT_EQ(wire::write(payload),
              R"({"bestLines":[],"engine":"Stockfish","tab":"tab1","fen":"fen","moves":["e2e4"],)"
              R"("progress":100.0,"elapsedMs":12})");
    // JSON has no form for NaN, so it goes out as null and the payload stays parseable.
    payload.progress = std::nan("");
    EXPECT_NE(wire::write(payload).find(R"("progress":null)"), std::string::npos);

    EXPECT_EQ(wire::write(MoveAnalysis{{}, true, false}),
              R"({"best":[],"novelty":true,"is_sacrifice":false})");
    // Doubles keep enough digits to read back as the same value.
    EXPECT_EQ(wire::write(ReportProgress{33.33333333333333, "report_1", false}),
              R"({"progress":33.33333333333333,"id":"report_1","finished":false})");
    EXPECT_EQ(wire::write(std::vector<EngineLog>{{GuiLine{"isready\n"}}, {EngineLine{"readyok"}}}),
              R"([{"type":"gui","value":"isready\n"},{"type":"engine","value":"readyok"}])");
    // Each option is wrapped as a type tag plus a value object. The check option without a default
    // writes null rather than leaving the key out.
    EngineConfig config{"E",
                        {{SpinDeclaration{"Hash", 16, 1, 1024}},
                         {ButtonDeclaration{"Clear"}},
                         {CheckDeclaration{"Ponder", std::nullopt}},
                         {ComboDeclaration{"Style", "A", {"A", "B c"}}}}};
    EXPECT_EQ(
        wire::write(config),
        R"({"name":"E","options":[{"type":"spin","value":{"name":"Hash","default":16,"min":1,"max":1024}},)"
        R"({"type":"button","value":{"name":"Clear"}},{"type":"check","value":{"name":"Ponder","default":null}},)"
        R"({"type":"combo","value":{"name":"Style","default":"A","var":["A","B c"]}}]})");
}

}  // namespace
}  // namespace tarvenel::chess
