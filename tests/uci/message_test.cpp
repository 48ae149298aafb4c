/*
 * Checks that parse turns one line of engine output into the right Message alternative, and that
 * text it cannot read becomes Unknown or loses just the bad attribute. Handshake, option and
 * bestmove lines are compared as whole messages. Info lines go through as_info, which takes the
 * Info out of the variant, and in several tests then through find, which picks one attribute by
 * kind. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "uci/message.h"

namespace uci {
namespace {

using Kind = Attribute::Kind;

// Returns a copy, so the result outlives the temporary Message that parse yields. With another
// alternative the expectation fails but the test goes on with a default Info instead of
// dereferencing null.
Info as_info(const Message& m) {
    auto* info = std::get_if<Info>(&m);
    EXPECT_NE(info, nullptr);
    return info ? *info : Info{};
}

// Gives the first match, or null if there is none. The pointer leads into info.attributes, so info
// must outlive it.
const Attribute* find(const Info& info, Kind kind) {
    for (const auto& a : info.attributes)
        if (a.kind == kind) return &a;
    return nullptr;
}

TEST(UciParse, HandshakeMessages) {
    EXPECT_EQ(parse("uciok"), Message(UciOk{}));
    EXPECT_EQ(parse("readyok"), Message(ReadyOk{}));
    // Blanks around the word are ignored, but a further word makes the line Unknown.
    EXPECT_EQ(parse("  uciok\t"), Message(UciOk{}));
    EXPECT_EQ(parse("uciok now"), Message(Unknown{}));
    EXPECT_EQ(parse(""), Message(Unknown{}));
    EXPECT_EQ(parse("Stockfish 15.1 by the Stockfish developers"), Message(Unknown{}));
    // The double space must survive, so joining split words with single spaces would fail here.
    EXPECT_EQ(parse("id name Stockfish  15.1"), Message(Id{Id::Field::Name, "Stockfish  15.1"}));
    EXPECT_EQ(parse("id author the developers"), Message(Id{Id::Field::Author, "the developers"}));
    EXPECT_EQ(parse("id name"), Message(Id{Id::Field::Name, ""}));
    EXPECT_EQ(parse("id colour red"), Message(Unknown{}));
}

TEST(UciParse, OptionDeclarationsOfEveryKind) {
    struct Case {
        const char* line;
        OptionDeclaration expected;
    };
    // Names may hold spaces and end at "type". An unreadable or absent number is nullopt, as with
    // "default x". A string default runs to the end of the line, so the "min" inside the Book path
    // stays text, while a combo default stops at the first "var".
    const Case cases[] = {
        {"option name Hash type spin default 16 min 1 max 1024", SpinOption{"Hash", 16, 1, 1024}},
        {"option name Skill Level type spin default -5 min -20 max 20",
         SpinOption{"Skill Level", -5, -20, 20}},
        {"option name Odd type spin default x",
         SpinOption{"Odd", std::nullopt, std::nullopt, std::nullopt}},
        {"option name Ponder type check default false", CheckOption{"Ponder", false}},
        {"option name Use NNUE type check default true", CheckOption{"Use NNUE", true}},
        {"option name Bare type check", CheckOption{"Bare", std::nullopt}},
        {"option name Clear Hash type button", ButtonOption{"Clear Hash"}},
        {"option name Debug Log File type string default ", StringOption{"Debug Log File", ""}},
        {"option name SyzygyPath type string default <empty>",
         StringOption{"SyzygyPath", "<empty>"}},
        {"option name Book type string default C:\\my books\\a min b.bin",
         StringOption{"Book", "C:\\my books\\a min b.bin"}},
        {"option name Style type combo default Very Solid var Very Solid var Normal var Risky Play",
         ComboOption{"Style", "Very Solid", {"Very Solid", "Normal", "Risky Play"}}},
        {"option name NoVars type combo", ComboOption{"NoVars", std::nullopt, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse(c.line), Message(Option{c.expected}));
    }
    EXPECT_EQ(parse("option name NoType"), Message(Unknown{}));
    EXPECT_EQ(parse("option name X type colour"), Message(Unknown{}));
}

TEST(UciParse, InfoLineOfAFullSearch) {
    const auto info = as_info(parse(
        "info depth 3 seldepth 2 multipv 2 score cp -43 wdl 74 925 1 nodes 5000000000 nps 84500 "
        "hashfull 0 tbhits 0 time 2 pv g1f3 d7d5 e7e8q"));
    // The line has eleven keywords but yields ten attributes in line order, because wdl is stored
    // inside the score.
    std::vector<Kind> kinds;
    for (const auto& a : info.attributes) kinds.push_back(a.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Depth, Kind::SelDepth, Kind::MultiPv, Kind::Score,
                                        Kind::Nodes, Kind::Nps, Kind::HashFull, Kind::TbHits,
                                        Kind::Time, Kind::Pv}));
    EXPECT_EQ(find(info, Kind::Depth)->number, 3u);
    EXPECT_EQ(find(info, Kind::MultiPv)->number, 2u);
    // This count is above 4294967295, so storing it in 32 bits would fail here.
    EXPECT_EQ(find(info, Kind::Nodes)->number, 5000000000u);
    const Score& score = find(info, Kind::Score)->score;
    EXPECT_EQ(score.kind, Score::Kind::Cp);
    EXPECT_EQ(score.value, -43);
    EXPECT_EQ(score.wdl, (std::array<int32_t, 3>{74, 925, 1}));
    EXPECT_EQ(find(info, Kind::Pv)->moves, (std::vector<std::string>{"g1f3", "d7d5", "e7e8q"}));
}

TEST(UciParse, ScoreBoundsMateAndBrokenValues) {
    // Copies the attribute out, since a pointer from find would dangle once the local info is
    // gone.
    auto score_of = [](const char* line) -> std::optional<Attribute> {
        const auto info = as_info(parse(line));
        if (const auto* a = find(info, Kind::Score)) return *a;
        return std::nullopt;
    };
    const auto lower = score_of("info depth 9 score cp 20 lowerbound pv e2e4");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->score.lowerbound, true);
    // A bound the line does not mention is nullopt, not false.
    EXPECT_EQ(lower->score.upperbound, std::nullopt);
    const auto mate = score_of("info score mate -2 upperbound pv e2e4");
    ASSERT_TRUE(mate);
    EXPECT_EQ(mate->score.kind, Score::Kind::Mate);
    EXPECT_EQ(mate->score.value, -2);
    EXPECT_EQ(mate->score.upperbound, true);
    // The report may also come before the score.
    EXPECT_EQ(score_of("info wdl 1 2 3 score cp 5")->score.wdl, (std::array<int32_t, 3>{1, 2, 3}));
    // A missing or oversized value drops the whole score instead of leaving a zero.
    EXPECT_EQ(score_of("info score cp"), std::nullopt);
    EXPECT_EQ(score_of("info score cp 99999999999 depth 3"), std::nullopt);
    // A depth out of range is left out, the rest of the line is still read.
    const auto info = as_info(parse("info depth 99999999999 multipv 70000 nodes 7 pv a2a3"));
    EXPECT_EQ(find(info, Kind::Depth), nullptr);
    // 70000 would fit in 32 bits, so multipv has a tighter limit than that.
    EXPECT_EQ(find(info, Kind::MultiPv), nullptr);
    EXPECT_EQ(find(info, Kind::Nodes)->number, 7u);
    EXPECT_EQ(find(info, Kind::Pv)->moves, std::vector<std::string>{"a2a3"});
}

TEST(UciParse, InfoStringKeepsTheRestOfTheLine) {
    const auto info = as_info(parse("info depth 2 string NNUE  enabled pv e2e4"));
    // Stops the test on a wrong size, which keeps the index 1 below in range.
    ASSERT_EQ(info.attributes.size(), 2u);
    EXPECT_EQ(info.attributes[1].kind, Kind::String);
    EXPECT_EQ(info.attributes[1].text, "NNUE  enabled pv e2e4");
    EXPECT_EQ(find(info, Kind::Pv), nullptr);
}

TEST(UciParse, BestMove) {
    EXPECT_EQ(parse("bestmove d2d4 ponder c7c6"), Message(BestMove{"d2d4", "c7c6"}));
    EXPECT_EQ(parse("bestmove e1g1"), Message(BestMove{"e1g1", std::nullopt}));
    // "(none)" and a missing move both give the default BestMove, so callers see one form for no
    // move.
    EXPECT_EQ(parse("bestmove (none)"), Message(BestMove{}));
    EXPECT_EQ(parse("bestmove"), Message(BestMove{}));
}

}  // namespace
}  // namespace uci
