// A sort on TBB's pool whose hand-back to the caller ThreadSanitizer can see.
#pragma once

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tarvenel::db {

/// Sorts `items` by `less` (not stable) on the data-parallel pool: runs sorted in parallel,
/// then merged in pairs, a round at a time. Each task takes a mutex as it ends and the caller
/// takes it after every round. TBB's return from parallel_for already orders the tasks before
/// the caller, but Debian's TBB is not built with ThreadSanitizer, which sees that order only
/// through the mutex; with tbb::parallel_sort it reports the caller's later writes as racing
/// with the comparisons the workers made.
template <typename T, typename Less>
void sort_in_parallel(std::vector<T>& items, Less less) {
    constexpr std::size_t RUN = 16384;
    const std::size_t n = items.size();
    if (n <= RUN) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::mutex handed_back;
    const auto at = [&](std::size_t i) { return items.begin() + std::ptrdiff_t(std::min(i, n)); };
    tbb::parallel_for(std::size_t(0), (n + RUN - 1) / RUN, [&](std::size_t run) {
        std::sort(at(run * RUN), at((run + 1) * RUN), less);
        const std::lock_guard lock(handed_back);
    });
    { const std::lock_guard lock(handed_back); }
    for (std::size_t width = RUN; width < n; width *= 2) {
        tbb::parallel_for(std::size_t(0), (n + 2 * width - 1) / (2 * width), [&](std::size_t pair) {
            const std::size_t first = pair * 2 * width;
            std::inplace_merge(at(first), at(first + width), at(first + 2 * width), less);
            const std::lock_guard lock(handed_back);
        });
        const std::lock_guard lock(handed_back);
    }
}

}  // namespace tarvenel::db
