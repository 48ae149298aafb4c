// Call texts with long byte arrays: kept as one binary value, read like arrays.
#include <gtest/gtest.h>

#include "wire/wire.h"

namespace tarvenel::wire {
namespace {

TEST(CallText, LongByteArraysStayCompact) {
    std::string text = R"({"id":1,"args":{"imageData":[)";
    for (int i = 0; i < 5000; ++i) text += (i ? "," : "") + std::to_string(i % 256);
    text += R"(],"small":[1,2,3],"mixed":[)";
    for (int i = 0; i < 2000; ++i) text += std::to_string(i) + ",";
    text += R"(-1],"nested":[[1,2],{"a":[]}]}})";
    Json call = parse_call_text(text);
    ASSERT_TRUE(call.is_object());
    const Json& args = call["args"];
    ASSERT_TRUE(args["imageData"].is_binary());
    std::vector<std::uint8_t> bytes;
    ASSERT_FALSE(read(args["imageData"], bytes));
    ASSERT_EQ(bytes.size(), 5000u);
    EXPECT_EQ(bytes[300], 300 % 256);
    EXPECT_EQ(args["small"], Json::parse("[1,2,3]"));
    EXPECT_EQ(args["mixed"].size(), 2001u);
    EXPECT_EQ(args["mixed"][1999], 1999);
    EXPECT_EQ(args["nested"], Json::parse(R"([[1,2],{"a":[]}])"));
    std::vector<std::uint32_t> wide;
    EXPECT_FALSE(read(args["imageData"], wide));
    EXPECT_EQ(wide.size(), 5000u);
    auto refused = read(args["mixed"], bytes);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "invalid value: integer `256`, expected u8");

    EXPECT_TRUE(parse_call_text("{\"id\": [1, 2").is_discarded());
    // A repeated key keeps its last value and is listed for the records' readers.
    EXPECT_EQ(parse_call_text(R"({"a":1,"a":2})"),
              Json({{"a", 2}, {std::string(kRepeatedKeys), {"a"}}}));
}

TEST(CallText, HalfASurrogatePairKeepsOnlyTheIdAndTheReason) {
    struct Case {
        const char* text;
        const char* refused;  // null: read as it is
    } cases[] = {
        {R"({"id":7,"s":"\ud800"})", R"(\ud800 at byte 13)"},
        {R"({"id":7,"s":"x\uDC00y"})", R"(\uDC00 at byte 14)"},
        {R"({"id":7,"s":"\ud800\u0041"})", R"(\ud800 at byte 13)"},
        {R"({"id":7,"s":"\ud83d\ude00"})", nullptr},
        {R"({"id":7,"s":"\\ud800"})", nullptr},  // an escaped backslash, then plain text
    };
    for (const auto& c : cases) {
        Json call = parse_call_text(c.text);
        ASSERT_TRUE(call.is_object()) << c.text;
        const std::string* refusal = call_refusal(call);
        if (!c.refused) {
            EXPECT_EQ(refusal, nullptr) << c.text;
            EXPECT_EQ(call, Json::parse(c.text)) << c.text;
            continue;
        }
        ASSERT_NE(refusal, nullptr) << c.text;
        EXPECT_EQ(*refusal, std::string("invalid request: the escape ") + c.refused +
                                " is half of a surrogate pair, not a character");
        EXPECT_EQ(call["id"], 7);
        EXPECT_FALSE(call.contains("s"));
    }
    // Text that is no JSON for other reasons stays unreadable.
    EXPECT_TRUE(parse_call_text(R"({"id":7,"s":"\ud800)").is_discarded());
}

// No reader walks a tree of any depth without exhausting its stack: deeper calls are refused
// in words, their id kept wherever it stands.
TEST(CallText, NestingDeeperThanTheLimitKeepsOnlyTheIdAndTheReason) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const std::string reason = "invalid request: the JSON nests deeper than 128 levels";
    const std::string surrogate =
        "invalid request: the escape \\ud800 at byte 13 is half of a "
        "surrogate pair, not a character";
    struct Case {
        std::string text;
        std::string refusal;  // empty: read as it is
    } cases[] = {
        {R"({"id":7,"args":)" + nested(127) + "}", ""},
        {R"({"id":7,"args":)" + nested(128) + "}", reason},
        {R"({"args":{"goMode":)" + nested(90'000) + R"(},"id":7})", reason},
        {R"({"id":7,"s":"\ud800","args":)" + nested(90'000) + "}", surrogate},
    };
    for (const auto& c : cases) {
        Json call = parse_call_text(c.text);
        const std::string* refusal = call_refusal(call);
        EXPECT_EQ(refusal ? *refusal : "", c.refusal) << c.text.substr(0, 40);
        EXPECT_EQ(call["id"], 7);
        EXPECT_EQ(call.size(), 2u);
    }
    Json bare = parse_call_text(nested(50'000));
    ASSERT_NE(call_refusal(bare), nullptr);
    EXPECT_EQ(*call_refusal(bare), reason);
}

}  // namespace
}  // namespace tarvenel::wire
