/*
 * Exercises SAN as plain text, with no position involved: which strings parse, how a parsed move
 * is rendered again, what its fields hold and which strings are refused. A text is judged by form
 * alone here, so "Kxh1" passes without any board on which it could be played.
 */
#include <gtest/gtest.h>

#include "rules/san.h"

namespace rules {
namespace {

TEST(SanSyntax, ParsesAndRendersStandardText) {
    struct Case {
        const char* text;
        const char* rendered;
    };
    const Case cases[] = {
        {"e4", "e4"},           {"exd5", "exd5"},     {"Nf3", "Nf3"},       {"Nbd7", "Nbd7"},
        {"R1e2", "R1e2"},       {"Qh4xe1", "Qh4xe1"}, {"e8=Q", "e8=Q"},     {"e8Q", "e8=Q"},
        {"exf8=n+", "exf8=N+"}, {"O-O", "O-O"},       {"0-0-0#", "O-O-O#"}, {"Kxh1", "Kxh1"},
        {"--", "--"},           {"Pe4", "e4"},        {"Bxc3+", "Bxc3+"},   {"bxc3", "bxc3"},
    };
    for (const Case& c : cases) {
        auto san = parse_san(c.text);
        ASSERT_TRUE(san.has_value()) << c.text;
        EXPECT_EQ(to_string(*san), c.rendered) << c.text;
        // Rendering may normalise the input ("e8Q" becomes "e8=Q", "0-0-0#" becomes "O-O-O#"), so
        // the rendered text is parsed again and must give an equal value.
        auto again = parse_san(to_string(*san));
        ASSERT_TRUE(again.has_value()) << c.text;
        EXPECT_EQ(*again, *san) << c.text;
    }
}

TEST(SanSyntax, FieldsOfAParsedMove) {
    auto san = parse_san("Nbxd7#");
    ASSERT_TRUE(san.has_value());
    EXPECT_EQ(san->san.kind, SanKind::Normal);
    EXPECT_EQ(san->san.piece, KNIGHT);
    EXPECT_EQ(san->san.from_file, FILE_B);
    EXPECT_FALSE(san->san.from_rank.has_value());
    EXPECT_TRUE(san->san.capture);
    EXPECT_EQ(san->san.to, SQ_D7);
    EXPECT_EQ(san->suffix, SanSuffix::Checkmate);
}

TEST(SanSyntax, RejectsText) {
    // Some of these are near misses built from valid parts: "Nd8=Q" has a proper square and
    // promotion, but the moving piece is not a pawn.
    for (const char* text : {"", "+", "e9", "i4", "Xe4", "e4e", "Nd8=Q", "e8=", "e8=P", "O-O-O-O",
                             "x", "xe4x", "Ne", "e 4", "N11e4", "---", "o-o"}) {
        auto san = parse_san(text);
        ASSERT_FALSE(san.has_value()) << text;
        EXPECT_EQ(to_string(san.error()), "invalid san");
    }
}

}  // namespace
}  // namespace rules
