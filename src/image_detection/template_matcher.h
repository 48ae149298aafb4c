#pragma once
// The rook/bishop fallback: on the two known board themes, a colour with bishops but no rook
// has its bishop squares compared with drawn battlements and mitre shapes; where the
// battlements fit clearly better, up to two bishops of that colour become rooks.

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "image_detection/piece_types.h"

namespace tarvenel::image_detection {

using Rgb = std::array<std::uint8_t, 3>;

/// Changes bishop classes to rook classes in place; `image` is the 640 x 640 RGB model input.
void apply_template_fallback(std::vector<Detection>& detections, const cv::Mat& image);

/// A 48 x 20 grey image of 0 and 255: the mitre when `bishop`, else the battlements.
cv::Mat render_template(bool bishop);
/// Best normalised cross-correlation (no mean removal) of the template over the image, 0..1.
float match_score(const cv::Mat& image, const cv::Mat& templ);
/// Per-channel median (upper middle for even counts); (0, 0, 0) for none.
Rgb median_rgb(std::vector<Rgb> colours);

}  // namespace tarvenel::image_detection
