#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <mutex>

namespace runtime {

/// A token bucket: up to `burst` permits at once, and one used permit back every
/// `replenish_period`. Thread-safe. The time can be passed in, so that callers (and tests) with
/// their own clock readings get exact answers.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    /// Starts full. A burst of 0 counts as 1; a period of zero or less never limits.
    RateLimiter(std::size_t burst, Clock::duration replenish_period,
                Clock::time_point now = Clock::now());

    /// Takes a permit if one is free at `now`. Never waits.
    bool try_acquire(Clock::time_point now = Clock::now());

    /// Waits, without holding a thread, until a permit is free and takes it.
    asio::awaitable<void> acquire();

    /// Free permits at `now`.
    std::size_t available(Clock::time_point now = Clock::now());

private:
    void replenish(Clock::time_point now);

    std::mutex mutex_;
    const std::size_t burst_;
    const Clock::duration period_;
    std::size_t tokens_;
    Clock::time_point last_refill_;  // the instant the newest returned permit is counted from
};

}  // namespace runtime
