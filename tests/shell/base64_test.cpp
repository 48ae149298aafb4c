#include <gtest/gtest.h>

#include <string>

#include "shell/base64.h"

namespace {

std::optional<std::string> decoded(std::string_view text) {
    auto bytes = shell::decode_base64(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, DecodesTheStandardAlphabetWithPadding) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"+/8=", "\xfb\xff"},
        {"AA==", std::string(1, '\0')},
        {"AAA=", std::string(2, '\0')},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(decoded(text), bytes) << text;
}

TEST(Base64, RefusesAnythingElse) {
    // Wrong length, padding not at the end, other alphabets, whitespace, stray bits in the
    // padded group (which would make two texts decode to the same bytes).
    for (std::string_view text : {"Zg", "Zg=", "Z===", "====", "Zg==Zg==", "Zm9v====", "Zm-v",
                                  "Zm_v", "Zm9v\n", " Zm9v", "AB=C", "Zh==", "Zm9=", "AAB="})
        EXPECT_EQ(decoded(text), std::nullopt) << text;
}

}  // namespace
