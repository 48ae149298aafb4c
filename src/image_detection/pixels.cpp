/*
 * Resizes 8-bit images with a separable filter and converts between channel layouts. resample
 * first works out, for each output column and row, which source samples contribute and by how
 * much; two passes then apply those weights, across the rows and then down the columns. The values
 * between the passes stay in float, so rounding to bytes happens once, at the very end. to_rgb and
 * to_grey are independent of this and return a matrix with its own pixels.
 */
#include "image_detection/pixels.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace tarvenel::image_detection {
namespace {

// support is the half-width, in source samples at scale 1, beyond which weight gives zero;
// taps_for sizes its window from it, so the two must agree.
struct Kernel {
    double support;
    double (*weight)(double);
};

double triangle(double x) {
    x = std::abs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// The limit at zero is returned directly, since the formula would divide 0 by 0 there.
double sinc(double x) {
    if (x == 0.0) return 1.0;
    double a = x * CV_PI;
    return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

Kernel kernel_of(Filter filter) {
    return filter == Filter::Triangle ? Kernel{1.0, triangle} : Kernel{3.0, lanczos3};
}

/// The taps of one output position: the first source index and normalised weights.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Shrinking 8 samples to 4 with the triangle gives ratio 2 and support 2. Output 0 has its centre
// at 1.0 and covers samples 0 to 2, with raw weights 0.75, 0.75 and 0.25; divided by their sum,
// 1.75, they become about 0.43, 0.43 and 0.14.
std::vector<Taps> taps_for(int in_size, int out_size, Kernel kernel) {
    std::vector<Taps> all(static_cast<std::size_t>(out_size));
    double ratio = static_cast<double>(in_size) / out_size;
    // When enlarging, the kernel keeps its natural width; scaled below 1 it could fall between two
    // source samples.
    double scale = std::max(ratio, 1.0);
    double support = kernel.support * scale;
    for (int out = 0; out < out_size; ++out) {
        double centre = (out + 0.5) * ratio;
        int left = std::clamp(static_cast<int>(std::floor(centre - support)), 0, in_size - 1);
        // The lower bound left + 1 guarantees at least one tap, and left being at most in_size - 1
        // keeps the bounds in the order std::clamp requires.
        int right = std::clamp(static_cast<int>(std::ceil(centre + support)), left + 1, in_size);
        Taps& taps = all[static_cast<std::size_t>(out)];
        taps.first = left;
        double sum = 0.0;
        std::vector<double> raw;
        raw.reserve(static_cast<std::size_t>(right - left));
        for (int i = left; i < right; ++i) {
            double w = kernel.weight((i + 0.5 - centre) / scale);
            raw.push_back(w);
            sum += w;
        }
        if (sum == 0.0) {
            // The nearest sample alone.
            raw.assign(raw.size(), 0.0);
            raw[static_cast<std::size_t>(std::clamp(static_cast<int>(centre) - left, 0,
                                                    static_cast<int>(raw.size()) - 1))] = 1.0;
            sum = 1.0;
        }
        taps.weights.reserve(raw.size());
        // Dividing by the sum keeps flat areas at their value, also at the borders where the
        // window is cut short.
        for (double w : raw) taps.weights.push_back(static_cast<float>(w / sum));
    }
    return all;
}

/// Rounds half away from zero and clamps to 0..255, as std::lround then a clamp would: a
/// float plus one half is exact in double precision.
std::uint8_t rounded_sample(float value) {
    // Lanczos weights can be negative, so a sum may land below 0 or above 255; it must be clamped
    // before the cast.
    const double up = std::floor(static_cast<double>(value) + 0.5);
    return static_cast<std::uint8_t>(std::clamp(up, 0.0, 255.0));
}

/// Both passes for a channel count known at compile time, so that the inner loops unroll;
/// the sums run in the same order as for any count.
template <int Channels>
void resample_passes(const cv::Mat& image, cv::Mat& result, const std::vector<Taps>& across,
                     const std::vector<Taps>& down) {
    // The intermediate image has the target's width but the source's height, so the taps in down
    // index its rows directly.
    const int in_h = image.rows, width = result.cols, height = result.rows;
    // Horizontal pass into floats, rows of the source kept.
    std::vector<float> mid(static_cast<std::size_t>(in_h) * width * Channels);
    for (int y = 0; y < in_h; ++y) {
        const std::uint8_t* row = image.ptr<std::uint8_t>(y);
        float* out = &mid[static_cast<std::size_t>(y) * width * Channels];
        for (int x = 0; x < width; ++x) {
            const Taps& taps = across[static_cast<std::size_t>(x)];
            float acc[Channels] = {};
            const std::uint8_t* src = row + static_cast<std::size_t>(taps.first) * Channels;
            for (float w : taps.weights) {
                for (int c = 0; c < Channels; ++c) acc[c] += w * static_cast<float>(src[c]);
                src += Channels;
            }
            for (int c = 0; c < Channels; ++c) out[x * Channels + c] = acc[c];
        }
    }
    // Vertical pass, rounded and clamped.
    std::vector<float> acc(static_cast<std::size_t>(width) * Channels);
    // Adds whole rows at a time, which reads the intermediate in memory order.
    for (int y = 0; y < height; ++y) {
        const Taps& taps = down[static_cast<std::size_t>(y)];
        std::fill(acc.begin(), acc.end(), 0.0f);
        int source_row = taps.first;
        for (float w : taps.weights) {
            const float* src = &mid[static_cast<std::size_t>(source_row) * width * Channels];
            for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w * src[i];
            ++source_row;
        }
        std::uint8_t* out = result.ptr<std::uint8_t>(y);
        for (std::size_t i = 0; i < acc.size(); ++i) out[i] = rounded_sample(acc[i]);
    }
}

}  // namespace

cv::Mat resample(const cv::Mat& image, int width, int height, Filter filter) {
    CV_Assert(image.depth() == CV_8U && image.channels() >= 1 && image.channels() <= 4);
    CV_Assert(width > 0 && height > 0 && !image.empty());
    Kernel kernel = kernel_of(filter);
    auto across = taps_for(image.cols, width, kernel);
    auto down = taps_for(image.rows, height, kernel);
    cv::Mat result(height, width, image.type());
    switch (image.channels()) {
        case 1: resample_passes<1>(image, result, across, down); break;
        case 2: resample_passes<2>(image, result, across, down); break;
        case 3: resample_passes<3>(image, result, across, down); break;
        // Only four channels reach this branch, because the assertion above admits 1 to 4.
        default: resample_passes<4>(image, result, across, down); break;
    }
    return result;
}

cv::Mat to_rgb(const cv::Mat& image) {
    cv::Mat out;
    switch (image.channels()) {
        case 1: cv::cvtColor(image, out, cv::COLOR_GRAY2RGB); break;
        case 4: cv::cvtColor(image, out, cv::COLOR_RGBA2RGB); break;
        // Cloned because assigning a cv::Mat would share the caller's pixels.
        default: out = image.clone(); break;
    }
    return out;
}

cv::Mat to_grey(const cv::Mat& image) {
    cv::Mat out;
    switch (image.channels()) {
        case 1: out = image.clone(); break;
        case 4: cv::cvtColor(image, out, cv::COLOR_RGBA2GRAY); break;
        default: cv::cvtColor(image, out, cv::COLOR_RGB2GRAY); break;
    }
    return out;
}

}  // namespace tarvenel::image_detection
