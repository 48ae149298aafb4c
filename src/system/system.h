#pragma once
// The core's own queries: memory, processor cores and the BMI2 feature test.

#include <cstdint>

#include "wire/wire.h"

namespace tarvenel::system {

struct SystemResources {
    std::uint32_t total_ram_mb = 0;
    std::uint32_t available_ram_mb = 0;
    std::uint32_t cpu_cores = 1;
};

/// Figures as the kernel reports them; 0 for a figure it does not give.
struct MemoryFigures {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};
MemoryFigures read_memory();
/// Physical cores (distinct core ids per package), or 0 when they cannot be told.
std::uint32_t physical_cores();

/// Bytes to MiB, the remainder dropped, low 32 bits kept.
constexpr std::uint32_t to_mib(std::uint64_t bytes) {
    return static_cast<std::uint32_t>(bytes >> 20);
}

/// Total memory in MiB (the remainder dropped), low 32 bits. Reads afresh on every call.
std::uint32_t memory_size();
SystemResources get_system_resources();

/// CPUID facts that decide the BMI2 answer, so the rule can be checked on any processor.
struct CpuFacts {
    std::uint32_t max_leaf = 0;
    bool genuine_intel = false;
    bool bmi2_flag = false;   // leaf 7, EBX bit 8
    bool avx_usable = false;  // AVX, XSAVE, OSXSAVE and XCR0 bits 1 and 2
};
CpuFacts read_cpu_facts();
bool bmi2_usable(const CpuFacts& facts);
/// True when the processor offers BMI2; examined once per process.
bool is_bmi2_compatible();

}  // namespace tarvenel::system

template <>
struct tarvenel::wire::Record<tarvenel::system::SystemResources> {
    using T = tarvenel::system::SystemResources;
    static constexpr std::string_view name = "SystemResources";
    static constexpr auto fields = std::make_tuple(field("total_ram_mb", &T::total_ram_mb),
                                                   field("available_ram_mb", &T::available_ram_mb),
                                                   field("cpu_cores", &T::cpu_cores));
};
