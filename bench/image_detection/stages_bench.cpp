// Where one recognition spends its time, with the shipped model, on the two pictures of
// bench/ui/recognition_bench.mjs: the live page's crop (a screenshot's board and a margin of
// 30 pixels, 460 x 460) and a 12-megapixel photo as the page sends it (drawn at 1920 x 1440,
// PNG). Stages: the capture's PNG encoding, decoding, board localisation, the network (a new
// picture every iteration, so that the kept output is not reused) and the whole recognition.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_detection/board_detector.h"
#include "image_detection/capture.h"
#include "image_detection/mod.h"
#include "image_detection/piece_detector.h"

namespace {

using namespace tarvenel::image_detection;
namespace fs = std::filesystem;

const fs::path kSource = TARVENEL_SOURCE_DIR;
const fs::path kModel = kSource / "resources/models/chess_pieces.onnx";

/// The fixture screenshot (RGB) whose board lies at (63, 81) with squares of 50 pixels.
cv::Mat fixture() {
    cv::Mat bgr =
        cv::imread((kSource / "tests/image_detection/fixtures/middlegame-crowded.jpg").string());
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

cv::Mat live_crop() { return fixture()(cv::Rect(33, 51, 460, 460)).clone(); }

/// The fixture four times larger on a 4000 x 3000 grey canvas with noise, drawn at 1920 x 1440.
cv::Mat photo() {
    cv::Mat large;
    cv::resize(fixture(), large, {}, 4, 4, cv::INTER_CUBIC);
    cv::Mat canvas(3000, 4000, CV_8UC3, cv::Scalar::all(236));
    large.copyTo(
        canvas(cv::Rect((4000 - large.cols) / 2, (3000 - large.rows) / 2, large.cols, large.rows)));
    cv::Mat noise(canvas.size(), CV_16SC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
    cv::Mat noisy;
    canvas.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(canvas, CV_8UC3);
    cv::Mat drawn;
    cv::resize(canvas, drawn, {1920, 1440}, 0, 0, cv::INTER_AREA);
    return drawn;
}

const cv::Mat& picture(int which) {
    static const cv::Mat pictures[] = {live_crop(), photo()};
    return pictures[which];
}
const char* kNames[] = {"live crop 460x460", "photo drawn 1920x1440"};

std::vector<std::uint8_t> png_of(const cv::Mat& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::vector<std::uint8_t> out;
    cv::imencode(".png", bgr, out);
    return out;
}

/// The picture with one pixel changed by `n`, so that each iteration is a new picture.
cv::Mat changed(const cv::Mat& rgb, int n) {
    cv::Mat copy = rgb.clone();
    copy.at<cv::Vec3b>(0, 0)[0] = static_cast<std::uint8_t>(n);
    return copy;
}

void CapturePng(benchmark::State& state) {
    cv::Mat rgba;
    cv::cvtColor(picture(0), rgba, cv::COLOR_RGB2RGBA);
    CapturedFrame frame{{rgba.datastart, rgba.dataend}, 460, 460};
    for (auto _ : state) benchmark::DoNotOptimize(frame.png_bytes());
}
BENCHMARK(CapturePng)->Unit(benchmark::kMillisecond)->Iterations(10);

void Decode(benchmark::State& state) {
    const auto bytes = png_of(picture(static_cast<int>(state.range(0))));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(decode_image(bytes));
}
BENCHMARK(Decode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

void Localisation(benchmark::State& state) {
    const auto bytes = png_of(picture(static_cast<int>(state.range(0))));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(detect_board(bytes));
}
BENCHMARK(Localisation)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

void Network(benchmark::State& state) {
    const cv::Mat board = detect_board(png_of(picture(static_cast<int>(state.range(0))))).value();
    state.SetLabel(kNames[state.range(0)]);
    if (auto ready = prepare_piece_detector(kModel); !ready)
        state.SkipWithError(ready.error().display().c_str());
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cv::Mat fresh = changed(board, ++n);
        state.ResumeTiming();
        benchmark::DoNotOptimize(detect_pieces_with_threshold(fresh, kModel, 0.25f));
    }
}
BENCHMARK(Network)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

void WholeRecognition(benchmark::State& state) {
    const cv::Mat& rgb = picture(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    (void)prepare_piece_detector(kModel);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bytes = png_of(changed(rgb, ++n));
        state.ResumeTiming();
        auto result = detect_position_sync(std::move(bytes), kModel);
        if (!result) state.SkipWithError(result.error().display().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(WholeRecognition)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
