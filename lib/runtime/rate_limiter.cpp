/*
 * Grants permits from a token bucket that refills lazily: no background timer runs, and each
 * request first credits the periods elapsed since last_refill_. tokens_ and last_refill_ change
 * together under mutex_. A waiting coroutine sleeps with the mutex released, then competes again.
 */
#include "runtime/rate_limiter.h"

#include <algorithm>

#include "runtime/timer.h"

namespace runtime {

RateLimiter::RateLimiter(std::size_t burst, Clock::duration replenish_period, Clock::time_point now)
    : burst_(std::max<std::size_t>(burst, 1)),
      period_(replenish_period),
      tokens_(burst_),
      last_refill_(now) {}

bool RateLimiter::try_acquire(Clock::time_point now) {
    if (period_ <= Clock::duration::zero()) return true;
    std::lock_guard lock(mutex_);
    replenish(now);
    if (tokens_ == 0) return false;
    if (tokens_ == burst_) last_refill_ = now;  // a full bucket starts its refill clock now
    --tokens_;
    return true;
}

asio::awaitable<void> RateLimiter::acquire() {
    for (;;) {
        Clock::duration wait{};
        {
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            if (period_ <= Clock::duration::zero()) co_return;
            replenish(now);
            if (tokens_ > 0) {
                if (tokens_ == burst_) last_refill_ = now;
                --tokens_;
                co_return;
            }
            wait = last_refill_ + period_ - now;
        }
        // Another caller may take the returned token first, so waking up only leads to a new
        // attempt.
        co_await sleep_for(wait);
    }
}

std::size_t RateLimiter::available(Clock::time_point now) {
    if (period_ <= Clock::duration::zero()) return burst_;
    std::lock_guard lock(mutex_);
    replenish(now);
    return tokens_;
}

// The caller holds mutex_ and has ruled out a zero period, which is the divisor here.
void RateLimiter::replenish(Clock::time_point now) {
    if (tokens_ >= burst_ || now <= last_refill_) return;
    const auto periods = static_cast<std::size_t>((now - last_refill_) / period_);
    if (periods == 0) return;
    const std::size_t room = burst_ - tokens_;
    if (periods >= room) {
        tokens_ = burst_;
        last_refill_ = now;
    } else {
        tokens_ += periods;
        // Advancing by whole periods keeps the remainder: with a 100 ms period, 250 ms adds 2
        // tokens and leaves 50 ms towards the next.
        last_refill_ += period_ * static_cast<Clock::rep>(periods);
    }
}

}  // namespace runtime
