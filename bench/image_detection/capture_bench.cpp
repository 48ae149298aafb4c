// On a private Xvfb: the preview of a 3200 x 1800 window (capture, scale to 1600 pixels,
// JPEG), and a crop as the live page recognises it (capture of the crop, its RGB pixels) of
// that window and of a 1920 x 1080 one.
#include <benchmark/benchmark.h>

#include "../../tests/image_detection/x_server.h"
#include "image_detection/capture_x11.h"

namespace {

void PreviewOf3200x1800(benchmark::State& state) {
    tarvenel::image_detection::testing::XServer server(3300, 1900);
    auto window = server.open_window(3200, 1800, "Bench", "bench");
    tarvenel::image_detection::X11CaptureBackend backend;
    for (auto _ : state) {
        auto preview = backend.capture_window_preview(window);
        if (!preview) state.SkipWithError(preview.error().display().c_str());
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(PreviewOf3200x1800)->Unit(benchmark::kMillisecond)->Iterations(10);

void Crop(benchmark::State& state, int width, int height, int side) {
    tarvenel::image_detection::testing::XServer server(width + 100, height + 100);
    auto window = server.open_window(width, height, "Bench", "bench");
    tarvenel::image_detection::X11CaptureBackend backend;
    const auto x = static_cast<std::uint32_t>((width - side) / 2);
    const auto y = static_cast<std::uint32_t>((height - side) / 2);
    const auto s = static_cast<std::uint32_t>(side);
    for (auto _ : state) {
        auto frame = backend.capture_window_crop({window, x, y, s, s});
        if (!frame) state.SkipWithError(frame.error().display().c_str());
        benchmark::DoNotOptimize(frame->rgb());
    }
}
BENCHMARK_CAPTURE(Crop, 800of3200x1800, 3200, 1800, 800)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(Crop, 460of1920x1080, 1920, 1080, 460)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
