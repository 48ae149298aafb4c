// Milliseconds per recognition stage on drawn boards of three sizes and on noise:
// localisation, grid lines of one layer, detection with the colour test model, repair.
#include <benchmark/benchmark.h>

#include "../../tests/image_detection/boards.h"
#include "image_detection/board_detector.h"
#include "image_detection/legality.h"
#include "image_detection/pixels.h"
#include "image_detection/piece_detector.h"

namespace {

using namespace tarvenel::image_detection;

/// A board filling most of a width x height canvas, encoded as JPEG like a photograph.
std::vector<std::uint8_t> board_image(int width, int height) {
    // The board takes eight tenths of the shorter side, shared among eight squares, rounded down
    // at each division. A 700 pixel side gives 560 and then 70 per square; 1080 gives 864 and then
    // 108.
    const int square = std::min(width, height) * 8 / 10 / 8;
    cv::Mat board = testing::render_board(testing::grid_of(testing::kStart),
                                          {{238, 238, 210}, {118, 150, 86}, square});
    return testing::encode(testing::place_on_canvas(board, width, height, {40, 44, 52}, square / 4),
                           ".jpg");
}

// The upper bound of randu is exclusive, so 256 yields channel values from 0 to 255. PNG is
// lossless and keeps the noise exactly as drawn, where JPEG would smooth it.
std::vector<std::uint8_t> noise_image(int width, int height) {
    cv::Mat noise(height, width, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    return testing::encode(noise, ".png");
}

// The numbers are the benchmark arguments 0 to 3 and must stay in step with kNames, which is
// indexed by the same argument.
std::vector<std::uint8_t> image_for(int which) {
    switch (which) {
        case 0: return board_image(700, 700);
        case 1: return board_image(1920, 1080);
        case 2: return board_image(4032, 3024);
        default: return noise_image(1920, 1080);
    }
}
const char* kNames[] = {"700x700", "1920x1080", "4032x3024", "noise 1920x1080"};

// The picture is drawn and encoded once before the loop. detect_board receives the encoded bytes,
// so its time includes decoding them.
void Localisation(benchmark::State& state) {
    auto bytes = image_for(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(detect_board(bytes));
}
BENCHMARK(Localisation)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);

// Decoding, shrinking and the grey conversion happen before the loop, so only line finding,
// filtering, merging and intersecting are timed, for this one layer.
void GridLines(benchmark::State& state) {
    auto bytes = image_for(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    cv::Mat image = decode_image(bytes).value();
    auto [w, h] = shrunk_size(image.cols, image.rows);
    cv::Mat grey = to_grey(resample(image, w, h, Filter::Lanczos3));
    for (auto _ : state) {
        auto kept = filter_axis_lines(collect_hough_lines(grey));
        auto [horizontal, vertical] = merge_axis_lines(kept);
        // The number of points is the product of the two line counts, so 30 horizontal and 40
        // vertical lines would give 1200. Above the limit the step is left out, and the iteration
        // times the line stages alone.
        if (horizontal.size() * vertical.size() <= kMaxIntersections)
            benchmark::DoNotOptimize(intersection_points(horizontal, vertical));
    }
}
BENCHMARK(GridLines)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);

void Detection(benchmark::State& state) {
    auto bytes = image_for(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    cv::Mat board = detect_board(bytes).value();
    const auto model = std::filesystem::path(TARVENEL_TEST_MODELS) / "colour.onnx";
    (void)detect_pieces_with_threshold(board, model, 0.25f);  // the session is built once
    // A pixel changed every round: the same board again would be answered from the kept
    // network output.
    int round = 0;
    // The copy and the changed pixel fall within the paused span, so they do not count as
    // detection time.
    for (auto _ : state) {
        state.PauseTiming();
        cv::Mat fresh = board.clone();
        // The ten iterations write 1 to 10, so no two of them share a picture. The cast wraps
        // after 255, so values would repeat if there were more than 256 iterations.
        fresh.at<cv::Vec3b>(0, 0)[0] = static_cast<std::uint8_t>(++round);
        state.ResumeTiming();
        benchmark::DoNotOptimize(detect_pieces_with_threshold(fresh, model, 0.25f));
    }
}
BENCHMARK(Detection)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(10);

// The grid is full and far from legal, with eight kings a side and no knights or bishops, which
// gives the repair plenty to do. All confidences are zero, so no square stands out by its score.
void Repair(benchmark::State& state) {
    PieceGrid grid =
        testing::grid_of("KKKKKKKK/PPPPPPPP/QQQQQQQQ/RRRRRRRR/kkkkkkkk/pppppppp/qqqqqqqq/rrrrrrrr");
    ConfidenceGrid confidence{};
    for (auto _ : state) {
        // Each iteration starts from a fresh copy, so whatever the steps change does not carry
        // over into the next one. The copy is part of the measured time.
        PieceGrid work = grid;
        recover_knights_on_starting_squares(work, confidence);
        benchmark::DoNotOptimize(repair(work, confidence));
        benchmark::DoNotOptimize(deficit_report(work));
    }
}
BENCHMARK(Repair)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
