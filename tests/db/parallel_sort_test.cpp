// The parallel sort against std::sort around its run length and its merge rounds.

#include "db/parallel_sort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>

namespace tarvenel::db {
namespace {

TEST(SortInParallel, SortsLikeStdSortAtEverySizeAroundItsRunsAndMerges) {
    std::mt19937 random(7);
    // One run and its edges, a last run cut short, runs that leave one unpaired in a round.
    for (const std::size_t n : {0, 1, 16384, 16385, 3 * 16384 + 5, 5 * 16384, 100'003}) {
        std::vector<std::uint32_t> items(n);
        for (auto& item : items) item = random() % 5000;  // many equal keys
        std::vector<std::uint32_t> expected = items;
        std::sort(expected.begin(), expected.end(), std::greater<>());
        sort_in_parallel(items, std::greater<>());
        EXPECT_EQ(items, expected) << n << " items";
    }
}

}  // namespace
}  // namespace tarvenel::db
