// Answers are written straight to text: the same text as the JSON tree's writer gives.
#include <gtest/gtest.h>

#include "db/player_stats.h"
#include "lexer/lexer.h"
#include "wire/wire.h"

namespace tarvenel::wire {
namespace {

// Mixes the kinds of field a record can hold: text, an optional, both floating-point widths,
// bytes, a pair and a list of variants.
struct Sample {
    std::string text;
    std::optional<std::int64_t> count;
    double share = 0;
    float ratio = 0;
    std::vector<std::uint8_t> bytes;
    std::pair<std::int32_t, bool> pair;
    std::vector<lexer::Token> tokens;
};

}  // namespace

// A specialization cannot stand inside the unnamed namespace, so that one is closed above and
// opened again below.
template <>
struct Record<Sample> {
    using T = Sample;
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields = std::make_tuple(
        field("text", &T::text), field("count", &T::count), field("share", &T::share),
        field("ratio", &T::ratio), field("bytes", &T::bytes), field("pair", &T::pair),
        field("tokens", &T::tokens));
};

namespace {

TEST(WireWrite, SameTextAsTheTree) {
    // Covers what the two writers could treat differently: escapes, control characters, multi-byte
    // text and invalid UTF-8.
    const std::string texts[] = {
        "",
        "plain text",
        "quote \" and backslash \\",
        "tab\tnew line\ncontrol \x01 and DEL \x7f",
        "R\xc3\xa9ti, \xe4\xb8\xad\xe5\x9b\xbd",
        "broken \xc3 UTF-8 \xff\xfe",
    };
    for (const auto& text : texts) {
        // First an absent optional and an empty list, then below a negative count, a huge double
        // and tokens, one of which carries the same text.
        Sample sample{text, std::nullopt, 0.1, 1.0f / 3, {0, 255}, {-7, true}, {}};
        EXPECT_EQ(write(sample), dump(to_json(sample))) << text;
        sample.count = -42;
        sample.share = 1e300;
        sample.tokens = {lexer::Token{lexer::ParenOpen{}}, lexer::Token{lexer::Comment{text}}};
        EXPECT_EQ(write(sample), dump(to_json(sample))) << text;
    }
    db::PlayerGameInfo info{
        {{"Lichess", "Ann \"A\"", {{"2024.03.??", true, 0, db::GameOutcome::Lost, "", "Sicilian"}}},
         {"", "", {}}}};
    EXPECT_EQ(write(info), dump(to_json(info)));
    // Compared with a literal, since an empty list must give brackets.
    EXPECT_EQ(write(std::vector<std::optional<std::string>>{}), "[]");
}

}  // namespace
}  // namespace tarvenel::wire
