/*
 * Reads memory and core figures from /proc and processor features through the CPUID instruction.
 * Gathering the processor facts is kept apart from judging them: bmi2_usable depends on its
 * argument alone, and is_bmi2_compatible joins the two.
 */
#include "system/system.h"

#include <cpuid.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace tarvenel::system {

MemoryFigures read_memory() {
    MemoryFigures figures;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib) {
        // Drops the rest of the line, such as " kB", so the next read starts at a key.
        std::getline(meminfo, unit);
        if (key == "MemTotal:") figures.total_bytes = kib * 1024;
        else if (key == "MemAvailable:") figures.available_bytes = kib * 1024;
    }
    return figures;
}

// Core ids repeat across packages, so pairs are counted: two packages with cores 0 to 3 give 8,
// and hardware threads of one core count once. Without these fields the result is 0.
std::uint32_t physical_cores() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string line, package;
    while (std::getline(cpuinfo, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Cuts the padding before the colon.
        auto key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        auto value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (key == "physical id") package = value;
        else if (key == "core id") cores.emplace(package, value);
    }
    return static_cast<std::uint32_t>(cores.size());
}

std::uint32_t memory_size() { return to_mib(read_memory().total_bytes); }

SystemResources get_system_resources() {
    auto memory = read_memory();
    SystemResources resources;
    resources.total_ram_mb = to_mib(memory.total_bytes);
    resources.available_ram_mb = to_mib(memory.available_bytes);
    auto cores = physical_cores();
    resources.cpu_cores = cores == 0 ? 1 : cores;
    return resources;
}

CpuFacts read_cpu_facts() {
    CpuFacts facts;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    facts.max_leaf = eax;
    char vendor[13] = {};
    // The vendor text lies in EBX, EDX, ECX, in that order.
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    facts.genuine_intel = std::strcmp(vendor, "GenuineIntel") == 0;
    if (facts.max_leaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        constexpr unsigned kAvx = 1u << 28, kXsave = 1u << 26, kOsxsave = 1u << 27;
        // XGETBV faults unless the system has enabled XSAVE, so the flags are tested first.
        if ((ecx & (kAvx | kXsave | kOsxsave)) == (kAvx | kXsave | kOsxsave)) {
            unsigned xcr0_low = 0, xcr0_high = 0;
            asm volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
            // Bits 1 and 2 show that the system saves SSE and AVX registers.
            facts.avx_usable = (xcr0_low & 0x6) == 0x6;
        }
    }
    if (facts.max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        facts.bmi2_flag = (ebx >> 8) & 1;
    }
    return facts;
}

bool bmi2_usable(const CpuFacts& facts) {
    if (facts.max_leaf < 7) return false;
    if (facts.genuine_intel && !facts.avx_usable) return false;
    return facts.bmi2_flag;
}

bool is_bmi2_compatible() {
    // Computed once, on the first call.
    static const bool answer = bmi2_usable(read_cpu_facts());
    return answer;
}

}  // namespace tarvenel::system
