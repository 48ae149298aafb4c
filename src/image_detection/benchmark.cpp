/*
 * Times the recognition of one still picture and turns the mean duration into a capture interval.
 * The coroutine resolves the model path and then the image path, stopping at the first failure,
 * and passes both to a job run through run_guarded. The job reads the picture once, outside the
 * timing, then decodes it, locates the board and detects the pieces afresh in each pass.
 */
#include "image_detection/benchmark.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <numeric>

#include <fmt/format.h>

#include "image_detection/board_detector.h"
#include "image_detection/mod.h"
#include "image_detection/piece_detector.h"

namespace tarvenel::image_detection {
namespace {

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    std::error_code error;
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // turned away here.
    if (std::filesystem::is_directory(path, error)) return Error::io_errno(EISDIR);
    std::ifstream in(path, std::ios::binary);
    // The stream may leave errno at 0, which is no error code, so ENOENT stands in.
    if (!in) return Error::io_errno(errno ? errno : ENOENT);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) return Error::io_errno(EIO);
    return bytes;
}

}  // namespace

// The bounds are exclusive: a mean of exactly 100 ms already gives 500.
std::uint64_t recommended_interval_ms(double average_ms) {
    if (average_ms < 100.0) return 200;
    if (average_ms < 300.0) return 500;
    return 1000;
}

Result<BenchmarkResult> run_benchmark(const std::filesystem::path& test_image,
                                      const std::filesystem::path& model) {
    auto bytes = read_file(test_image);
    if (!bytes)
        return Error::custom(fmt::format("Failed to read test image: {}", bytes.error().display()));
    BenchmarkResult result;
    result.execution_provider = select_best_provider(get_available_providers()).name;
    for (int pass = 0; pass < 3; ++pass) {
        const auto started = std::chrono::steady_clock::now();
        auto board = detect_board(bytes.value());
        if (!board) return std::move(board).error();
        auto detections = detect_pieces_with_threshold(board.value(), model, 0.25f);
        if (!detections) return std::move(detections).error();
        result.passes.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
    }
    // A failed pass returns early, so exactly three times are summed here.
    result.average_ms = std::accumulate(result.passes.begin(), result.passes.end(), 0.0) / 3.0;
    result.recommended_interval_ms = recommended_interval_ms(result.average_ms);
    return result;
}

asio::awaitable<Result<BenchmarkResult>> benchmark_detection(App& app) {
    auto model = resolve_model_path(app);
    if (!model) co_return std::move(model).error();
    auto image = resolve_test_image_path(app);
    if (!image) co_return std::move(image).error();
    auto job = [image = std::move(image.value()),
                model = std::move(model.value())]() -> Result<BenchmarkResult> {
        return run_benchmark(image, model);
    };
    co_return co_await run_guarded(app, std::move(job), "Benchmark");
}

}  // namespace tarvenel::image_detection
