#pragma once

#include <chrono>
#include <thread>

namespace runtime::testing {

// A limit that only a hung test reaches; passing tests never wait for it.
inline constexpr auto kGuard = std::chrono::seconds(60);

// Polls `condition` from a thread outside the runtime until it holds or kGuard passes.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace runtime::testing
