#pragma once
// Pixel helpers shared by the recognition stages: saturating float-to-integer conversion,
// luma, the median of a range of samples, and the separable resamplers (Lanczos radius 3 for
// shrinking photographs, triangle for the model input and previews). Images are cv::Mat of 8-bit
// samples in RGB(A) order.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>

#include <opencv2/core.hpp>

namespace tarvenel::image_detection {

/// Truncates toward zero and clamps into I's range; NaN gives 0. A plain cast of an
/// out-of-range float is undefined behaviour, and coordinates here come from a model.
template <class I>
constexpr I saturate_trunc(double value) {
    static_assert(std::is_integral_v<I>);
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    if (value >= static_cast<double>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

/// Rounds half away from zero, then saturates as saturate_trunc.
template <class I>
constexpr I saturate_round(double value) {
    return saturate_trunc<I>(std::isnan(value) ? value : std::round(value));
}

/// 0.299 R + 0.587 G + 0.114 B in single precision.
inline float luma(const std::uint8_t* rgb) {
    return 0.299f * static_cast<float>(rgb[0]) + 0.587f * static_cast<float>(rgb[1]) +
           0.114f * static_cast<float>(rgb[2]);
}

/// The median of [first, last), not empty: the upper middle of an even count. Reorders the
/// range.
template <class It>
typename std::iterator_traits<It>::value_type median_of(It first, It last) {
    const It middle = first + (last - first) / 2;
    std::nth_element(first, middle, last);
    return *middle;
}

enum class Filter { Triangle, Lanczos3 };

/// Resamples an 8-bit image with 1 to 4 channels to width x height (both at least 1) with
/// a separable filter whose support widens when shrinking, so every source pixel counts.
cv::Mat resample(const cv::Mat& image, int width, int height, Filter filter);

/// An RGB copy (alpha dropped, not blended; grey replicated) of an 8-bit image with 1, 3
/// or 4 channels in RGB(A) order.
cv::Mat to_rgb(const cv::Mat& image);
/// 8-bit grey of an RGB(A) or grey image.
cv::Mat to_grey(const cv::Mat& image);

}  // namespace tarvenel::image_detection
