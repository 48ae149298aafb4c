/*
 * Checks the machine facts reported to the front end: memory in mebibytes, the core count and
 * whether BMI2 may be used. The pure rules are tested with fixed inputs, and the live queries go
 * through the real dispatcher, where they can only be compared with each other or with a lower
 * bound.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/table.h"
#include "system/system.h"
#include "test_core.h"

namespace tarvenel::system {
namespace {

TEST(System, MebibytesDropTheRemainder) {
    EXPECT_EQ(to_mib(17179869184ull), 16384u);
    EXPECT_EQ(to_mib(1048575), 0u);
    EXPECT_EQ(to_mib(1048576), 1u);
    // The low 32 bits of the quotient are kept.
    EXPECT_EQ(to_mib((1ull << 52) + (5ull << 20)), 5u);
}

// The flag counts only from leaf 7 on, and a genuine Intel processor must also have usable AVX.
// The second and third cases differ only in the maker.
TEST(System, Bmi2Rule) {
    struct Case {
        CpuFacts facts;
        bool answer;
    };
    const Case cases[] = {
        {{.max_leaf = 6, .genuine_intel = false, .bmi2_flag = true, .avx_usable = true}, false},
        {{.max_leaf = 7, .genuine_intel = false, .bmi2_flag = true, .avx_usable = false}, true},
        {{.max_leaf = 7, .genuine_intel = true, .bmi2_flag = true, .avx_usable = false}, false},
        {{.max_leaf = 13, .genuine_intel = true, .bmi2_flag = true, .avx_usable = true}, true},
        {{.max_leaf = 13, .genuine_intel = true, .bmi2_flag = false, .avx_usable = true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(bmi2_usable(c.facts), c.answer);
    EXPECT_EQ(is_bmi2_compatible(), bmi2_usable(read_cpu_facts()));
}

TEST(System, CoreQueriesThroughTheDispatcher) {
    tarvenel::testing::TestCore core;
    commands::Dispatcher dispatcher(commands::command_table());
    auto memory = core.call(dispatcher, "memory_size", "{}");
    ASSERT_TRUE(memory && memory->ok);
    EXPECT_GT(std::stoul(memory->json), 0u);

    auto resources = core.call(dispatcher, "get_system_resources", "{}");
    ASSERT_TRUE(resources && resources->ok);
    auto json = wire::Json::parse(resources->json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_number_unsigned()) << key;
    }
    // This order is not alphabetical, so the JSON must keep the order in which the fields were
    // written.
    EXPECT_EQ(keys, (std::vector<std::string>{"total_ram_mb", "available_ram_mb", "cpu_cores"}));
    EXPECT_EQ(json["total_ram_mb"].get<std::uint32_t>(), std::stoul(memory->json));
    EXPECT_GE(json["cpu_cores"].get<std::uint32_t>(), 1u);

    auto bmi2 = core.call(dispatcher, "is_bmi2_compatible", "{}");
    EXPECT_EQ(bmi2->json, is_bmi2_compatible() ? "true" : "false");
}

}  // namespace
}  // namespace tarvenel::system
