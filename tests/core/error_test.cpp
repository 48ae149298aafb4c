/*
 * Pins down how an Error turns into text and how a Result carries either a value or an Error.
 * display() yields the plain message, taken from a fixed text for the kind, from text given at
 * construction or from an errno, while debug() yields the kind's name with any carried text quoted
 * behind it. The name check walks the kinds by number up to KIND_NB, so it relies on the
 * enumerators running from 0 without gaps.
 */
#include "error/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvenel {
namespace {

TEST(Error, DisplayTexts) {
    struct Case {
        Error error;
        std::string_view text;
    };
    const Case cases[] = {
        {Error(ErrorKind::SearchStopped), "Search stopped"},
        {Error(ErrorKind::NoPuzzles), "No puzzles"},
        {Error(ErrorKind::NotDistinctPlayers),
         "Players aren't the same. They have played against each other"},
        {Error(ErrorKind::EngineHandshakeTimeout),
         "Engine failed UCI handshake within 10s. The binary may be blocked by Gatekeeper, "
         "require Rosetta, or be the wrong architecture."},
        {Error::custom(""), ""},
        {Error::custom("free text"), "free text"},
        {Error(ErrorKind::Fen, "invalid castling part in fen"), "invalid castling part in fen"},
        // A fixed-text variant ignores a message given by mistake.
        {Error(ErrorKind::FileNotFound, "stray"), "File not found"},
        {Error::io_errno(ENOENT), "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text) << c.error.debug();
}

TEST(Error, EveryVariantHasAName) {
    for (int i = 0; i < static_cast<int>(ErrorKind::KIND_NB); ++i) {
        auto kind = static_cast<ErrorKind>(i);
        EXPECT_FALSE(kind_name(kind).empty()) << i;
        // Fixed-text variants display something without being given any text.
        if (!is_wrapping(kind) && kind != ErrorKind::Custom) {
            EXPECT_FALSE(Error(kind).display().empty()) << kind_name(kind);
        }
    }
    EXPECT_EQ(kind_name(ErrorKind::Io), "Io");
    EXPECT_EQ(kind_name(ErrorKind::Custom), "Custom");
}

TEST(Error, DebugForm) {
    EXPECT_EQ(Error(ErrorKind::SearchStopped).debug(), "SearchStopped");
    // The carried text comes back escaped: the raw literal expects a backslash and an n as two
    // characters, so the debug form stays on one line.
    EXPECT_EQ(Error::custom("a \"b\"\n").debug(), R"(Custom("a \"b\"\n"))");
    EXPECT_EQ(Error(ErrorKind::Database, "Record not found").debug(),
              R"(Database("Record not found"))");
}

TEST(Result, CarriesValueOrError) {
    Result<int> ok = 5;
    Result<int> bad = Error(ErrorKind::NoMovesFound);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 5);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(), "No moves found");
    // With no value to hold, success is simply the default-constructed state.
    Result<void> done;
    EXPECT_TRUE(done.has_value());
    Result<void> failed = Error::custom("x");
    EXPECT_EQ(failed.error().display(), "x");
}

}  // namespace
}  // namespace tarvenel
