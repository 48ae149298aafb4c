// Capture, scale to 1600 pixels and JPEG of a 3200 x 1800 window on a private Xvfb.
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

void CropOf3200x1800(benchmark::State& state) {
    tarvenel::image_detection::testing::XServer server(3300, 1900);
    auto window = server.open_window(3200, 1800, "Bench", "bench");
    tarvenel::image_detection::X11CaptureBackend backend;
    for (auto _ : state) {
        auto frame = backend.capture_window_crop({window, 1000, 500, 800, 800});
        if (!frame) state.SkipWithError(frame.error().display().c_str());
        benchmark::DoNotOptimize(frame->png_bytes());
    }
}
BENCHMARK(CropOf3200x1800)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
