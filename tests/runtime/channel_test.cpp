/*
 * Tests the one-value channel, the rate limiter and the UTF-8 check, which share no state with
 * each other. Coroutines are driven from the test thread through block_on(). The limiter's
 * counting is tested with time points passed in by hand, so only the timeout and acquire() cases
 * depend on the real clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runtime/line_reader.h"
#include "runtime/oneshot.h"
#include "runtime/rate_limiter.h"
#include "runtime/runtime.h"
#include "runtime/timer.h"
#include "test_support.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, DeliversTheValueOrReportsClosed) {
    Runtime runtime;
    {
        auto [tx, rx] = oneshot<std::string>();
        // The receiver is a parameter, not a capture, because captures of a coroutine lambda live
        // in the closure object and not in the coroutine frame.
        auto waiting =
            [](OneshotReceiver<std::string>& rx) -> asio::awaitable<Expected<std::string>> {
            co_return co_await rx.receive();
        };
        // The send may happen before or after receive() begins to wait; the value must arrive in
        // either order.
        std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("token")); });
        auto received = runtime.block_on(waiting(rx));
        sender.join();
        ASSERT_TRUE(received);
        EXPECT_EQ(*received, "token");
        // A second receive cannot hang: the value is spent.
        EXPECT_EQ(runtime.block_on(rx.receive()).error(), errc::channel_closed);
    }
    {
        auto [tx, rx] = oneshot<int>();
        EXPECT_FALSE(rx.try_receive().has_value());  // still open
        { auto dropped = std::move(tx); }
        EXPECT_EQ(runtime.block_on(rx.receive()).error(), errc::channel_closed);
    }
    {
        auto [tx, rx] = oneshot<int>();
        EXPECT_FALSE(tx.is_closed());
        { auto dropped = std::move(rx); }
        EXPECT_TRUE(tx.is_closed());
        EXPECT_FALSE(tx.send(1));
    }
}

TEST(Oneshot, TimedOutReceiveLeavesTheChannelUsable) {
    Runtime runtime;
    auto [tx, rx] = oneshot<int>();
    // Giving up on a receive must neither close the channel nor use up its single value, so the
    // later send still succeeds.
    EXPECT_EQ(runtime.block_on(with_timeout(rx.receive(), 5ms)).error(), errc::timed_out);
    EXPECT_TRUE(tx.send(9));
    auto late = runtime.block_on(rx.receive());
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, 9);
}

TEST(RateLimiter, BurstThenOnePermitPerPeriod) {
    const auto start = RateLimiter::Clock::now();
    RateLimiter limiter(5, 200ms, start);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.try_acquire(start)) << i;
    EXPECT_FALSE(limiter.try_acquire(start));
    // The burst of 5 is spent at the start, so permits now return one by one: none at 199 ms, one
    // at 200 ms, none at 300 ms, the next at 400 ms.
    EXPECT_FALSE(limiter.try_acquire(start + 199ms));
    EXPECT_TRUE(limiter.try_acquire(start + 200ms));
    EXPECT_FALSE(limiter.try_acquire(start + 300ms));
    EXPECT_TRUE(limiter.try_acquire(start + 400ms));
    // A long pause refills to the burst, never beyond it.
    EXPECT_EQ(limiter.available(start + 10s), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.try_acquire(start + 10s)) << i;
    EXPECT_FALSE(limiter.try_acquire(start + 10s));
}

TEST(RateLimiter, AcquireWaitsForTheNextPermit) {
    Runtime runtime;
    RateLimiter limiter(1, 20ms);
    const auto start = RateLimiter::Clock::now();
    // With a burst of 1 the first call takes the stored permit and the second has to wait. Only a
    // lower bound is checked, since a busy machine may take longer.
    runtime.block_on(limiter.acquire());
    runtime.block_on(limiter.acquire());
    EXPECT_GE(RateLimiter::Clock::now() - start, 20ms);
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The second valid text holds sequences of two, three and four bytes.
    const Case cases[] = {
        {"info string plain", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF", false},
        {"caf\xE9", false},  // Latin-1
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace runtime
