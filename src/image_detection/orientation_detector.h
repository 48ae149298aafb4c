#pragma once
// Orientation from the rank digits painted in the left-hand file or written beside it: "8" at
// the top and "1" at the bottom mean White is at the bottom. Only 1 (a narrow stroke without holes)
// and 8 (two holes) are read, by shape.

#include <optional>
#include <utility>

#include <opencv2/core.hpp>

namespace tarvenel::image_detection {

enum class RankLabel { None, One, Eight };

/// (seen from Black's side, confidence 1.0 or 0.6), or none without a confident reading.
std::optional<std::pair<bool, float>> detect_orientation_from_labels(const cv::Mat& board_rgb);
/// The same from the digits written left of the board, outside its squares: `margin_rgb` is
/// the strip beside the board, as high as its eight ranks of `square` pixels.
std::optional<std::pair<bool, float>> detect_orientation_from_margin(const cv::Mat& margin_rgb,
                                                                     int square);
/// The label in the left edge of the leftmost square of `row` (0 top, 7 bottom).
RankLabel classify_rank_label(const cv::Mat& grey, int row, int square);
/// Grey as (299 R + 587 G + 114 B) / 1000, integer division.
cv::Mat label_grey(const cv::Mat& board_rgb);

}  // namespace tarvenel::image_detection
