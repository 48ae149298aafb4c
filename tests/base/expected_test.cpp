/*
 * Pins down how a result type behaves when it holds a value, an error, bare success or another
 * result. Each test builds the states directly and reads them back through the bool test and the
 * accessors. Asking a failure for its value throws, and what is thrown depends on the error type.
 */
#include "base/expected.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace base {
namespace {

struct Oops {
    int code = 0;
};

TEST(Expected, HoldsAValueOrAnErrorAndSaysWhichOnMisuse) {
    Expected<std::string, Oops> value = std::string("game");
    Expected<std::string, Oops> failure = unexpected(Oops{7});
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "game");
    EXPECT_EQ(value->size(), 4u);
    EXPECT_EQ(failure.value_or("none"), "none");
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().code, 7);
    EXPECT_THROW((void)failure.value(), BadExpectedAccess);
    EXPECT_THROW((void)value.error(), BadExpectedAccess);

    Expected<void, Oops> done;
    // The inner braces build the Oops from 3, the outer ones the wrapper.
    Expected<void, Oops> refused = Unexpected<Oops>{{3}};
    EXPECT_TRUE(done);
    EXPECT_EQ(refused.error().code, 3);
    EXPECT_THROW(refused.value(), BadExpectedAccess);
}

TEST(Expected, AnErrorCodeThrowsAsItselfAndIsEmptyOnSuccess) {
    Expected<int, std::error_code> timed_out =
        unexpected(std::make_error_code(std::errc::timed_out));
    Expected<int, std::error_code> five = 5;
    // With std::error_code a success answers error() with an empty code, where Oops above throws.
    EXPECT_FALSE(five.error());
    EXPECT_EQ(timed_out.error(), std::errc::timed_out);
    try {
        (void)timed_out.value();
        ADD_FAILURE() << "no throw";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::timed_out);
    }
}

TEST(Expected, AnInnerResultIsAValue) {
    // What a blocking pool hands back: the outer failure is the pool's, the inner the body's.
    Expected<Expected<int, Oops>, std::error_code> nested =
        Expected<int, Oops>(unexpected(Oops{1}));
    // The outer result is true although the inner one failed, so callers must test both.
    ASSERT_TRUE(nested);
    EXPECT_FALSE(*nested);
    EXPECT_EQ(nested->error().code, 1);
}

}  // namespace
}  // namespace base
