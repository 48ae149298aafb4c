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

}  // namespace
}  // namespace tarvenel::wire
