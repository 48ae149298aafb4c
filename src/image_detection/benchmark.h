#pragma once
// Times board localisation plus piece detection on the benchmark image that ships beside
// the model, and recommends how often a live capture should be recognised.

#include <cstdint>
#include <filesystem>
#include <vector>

#include <asio/awaitable.hpp>

#include "wire/wire.h"
#include "error/error.h"
#include "app/app.h"

namespace tarvenel::image_detection {

struct BenchmarkResult {
    std::vector<double> passes;
    double average_ms = 0;
    std::string execution_provider;
    std::uint64_t recommended_interval_ms = 0;
};

/// 200 below 100 ms, 500 below 300 ms, else 1000.
std::uint64_t recommended_interval_ms(double average_ms);
/// Three timed passes of localisation and detection at threshold 0.25.
Result<BenchmarkResult> run_benchmark(const std::filesystem::path& test_image,
                                      const std::filesystem::path& model);

/// The command: resolves both resources and runs the benchmark on the blocking pool.
asio::awaitable<Result<BenchmarkResult>> benchmark_detection(App& app);

}  // namespace tarvenel::image_detection

template <>
struct tarvenel::wire::Record<tarvenel::image_detection::BenchmarkResult> {
    using T = tarvenel::image_detection::BenchmarkResult;
    static constexpr std::string_view name = "BenchmarkResult";
    static constexpr auto fields =
        std::make_tuple(field("passes", &T::passes), field("average_ms", &T::average_ms),
                        field("execution_provider", &T::execution_provider),
                        field("recommended_interval_ms", &T::recommended_interval_ms));
};
