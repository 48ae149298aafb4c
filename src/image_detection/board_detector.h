#pragma once
// Board localisation: from the bytes of an image to a square RGB crop of the chessboard.
// Large images are shrunk and searched for the lattice of a board's inner corners; the
// squares found are cut out of the image as decoded. Without such a lattice (a photograph,
// a tilted board) non-square images are refined through up to three perspective layers
// (grid lines, their intersections, the outermost four as corners), dark borders trimmed
// and the centred square cut out. Never fails for want of a board.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "error/error.h"

namespace tarvenel::image_detection {

inline constexpr std::size_t kMaxImageBytes = std::size_t{20} * 1048576u;
/// Decoded images beyond these are refused before their pixels are allocated.
inline constexpr std::uint64_t kMaxImagePixels = 64ull * 1000 * 1000;
inline constexpr std::uint32_t kMaxImageSide = 16384;

struct Line {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const Line&) const = default;
};
struct Point {
    double x = 0, y = 0;
};

/// The square RGB board image, or "Image too large ..." / "Failed to decode image: ...".
Result<cv::Mat> detect_board(std::span<const std::uint8_t> bytes);
/// The same for pixels already decoded (8-bit RGB), such as a window's capture.
Result<cv::Mat> detect_board_in(cv::Mat rgb);

/// A board found in a picture, with what lies to the left of its squares where they were
/// found by their lattice: the strip where programs write the rank digits outside the
/// board, up to 0.6 of a square wide and as high as the board (`rank_height` pixels a
/// rank); empty otherwise.
struct LocatedBoard {
    cv::Mat board;
    cv::Mat left_margin;
    int rank_height = 0;
};
Result<LocatedBoard> locate_board(std::span<const std::uint8_t> bytes);
Result<LocatedBoard> locate_board_in(cv::Mat rgb);

/// Width and height from the header of a PNG, JPEG, BMP, GIF or WebP file; none for other
/// formats or a header that cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> peek_image_size(
    std::span<const std::uint8_t> bytes);
/// The most memory that reading the board off the image file `bytes` is reckoned to hold at
/// once, from the size its header announces; for a header not read here, that of the largest
/// image the decoder takes. "Image too large ..." for a header past the limits.
Result<std::uint64_t> decoding_footprint(std::span<const std::uint8_t> bytes);
/// The decoded BGR image and its RGB copy at once, then the RGB image beside the board cut
/// out of it.
inline constexpr std::uint64_t kImageBytesPerPixel = 8;
/// The grey copies, edges and lines of the search for the board, made at shrunk_size().
inline constexpr std::uint64_t kSearchBytesPerPixel = 16;
/// Decodes to 8-bit RGB (alpha dropped, EXIF orientation ignored), refusing images whose
/// header announces more than kMaxImagePixels or a side above kMaxImageSide.
Result<cv::Mat> decode_image(std::span<const std::uint8_t> bytes);
/// The size after the shrink step: shorter side 700 when it is longer, else unchanged.
std::pair<int, int> shrunk_size(int width, int height);
/// Trims dark rows and columns at each edge, at most min(w, h) / 6 per edge.
cv::Mat crop_dark_border(const cv::Mat& image);

/// The squares of an upright chessboard drawn inside a larger picture (a screenshot with
/// frames, panels and text): its 7 x 7 inner corners, where four squares meet in
/// alternating colours, found on one lattice. Gives the board's outer rectangle in
/// pixels, or none when no such lattice is seen (a photograph, a tilted board).
std::optional<cv::Rect2d> find_square_grid(const cv::Mat& rgb);

// Grid lines and intersections of one refinement layer (8-bit grey images).

std::vector<Line> collect_hough_lines(const cv::Mat& grey);
cv::Mat equalize_tiles(const cv::Mat& grey, double clip, int across, int down);
cv::Mat close_mask(const cv::Mat& grey);
/// The grey level at which half the pixels are at or below; 128 when none qualifies.
int median_level(const cv::Mat& grey);
/// Edge map of Canny with Gaussian smoothing sigma 1.4.
cv::Mat canny_edges(const cv::Mat& grey, float low, float high);
/// (r, theta in whole degrees) of every line with at least `votes` edge pixels that is the
/// strongest within `radius` bins in r and theta.
std::vector<std::pair<double, int>> hough_lines(const cv::Mat& edges, unsigned votes, int radius);
std::vector<Line> filter_axis_lines(const std::vector<Line>& lines);
std::pair<std::vector<Line>, std::vector<Line>> merge_axis_lines(const std::vector<Line>& lines);
std::vector<Line> merge_line_groups(const std::vector<Line>& lines);
std::vector<Point> intersection_points(const std::vector<Line>& horizontal,
                                       const std::vector<Line>& vertical);
double slant_degrees(const Line& line);

/// A layer stops, with a log line, past these sizes (they bound the quadratic steps).
inline constexpr std::size_t kMaxAxisLines = 20000;
inline constexpr std::size_t kMaxIntersections = 1000000;

}  // namespace tarvenel::image_detection
