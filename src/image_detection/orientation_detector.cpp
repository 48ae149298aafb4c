#include "image_detection/orientation_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "image_detection/pixels.h"

namespace tarvenel::image_detection {
namespace {

constexpr double kMinDigitContrast = 24.0;  // grey levels between a digit and its square
constexpr double kFlagWidth = 1.5;          // a "1" is at least this many strokes wide
// The rows of a "1" between these shares of its height are its stem alone.
constexpr double kStemFrom = 0.4, kStemTo = 0.75;

/// 4-connected components of `inside` over a w x h grid, labelled in raster order.
struct Components {
    std::vector<int> label;  // -1 outside
    std::vector<int> sizes;
    std::vector<std::array<int, 4>> boxes;  // min x, min y, max x, max y
};

Components label_components(const std::vector<std::uint8_t>& inside, int w, int h) {
    Components out;
    out.label.assign(inside.size(), -1);
    std::vector<int> stack;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int start = y * w + x;
            if (!inside[start] || out.label[start] >= 0) continue;
            int id = static_cast<int>(out.sizes.size());
            out.sizes.push_back(0);
            out.boxes.push_back({x, y, x, y});
            stack.assign(1, start);
            out.label[start] = id;
            while (!stack.empty()) {
                int p = stack.back();
                stack.pop_back();
                int px = p % w, py = p / w;
                ++out.sizes[id];
                auto& box = out.boxes[id];
                box = {std::min(box[0], px), std::min(box[1], py), std::max(box[2], px),
                       std::max(box[3], py)};
                const int nx[4] = {px - 1, px + 1, px, px};
                const int ny[4] = {py, py, py - 1, py + 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
                    int q = ny[k] * w + nx[k];
                    if (inside[q] && out.label[q] < 0) {
                        out.label[q] = id;
                        stack.push_back(q);
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace

cv::Mat label_grey(const cv::Mat& rgb) {
    cv::Mat grey(rgb.rows, rgb.cols, CV_8U);
    for (int y = 0; y < rgb.rows; ++y) {
        const std::uint8_t* p = rgb.ptr<std::uint8_t>(y);
        std::uint8_t* g = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < rgb.cols; ++x, p += 3)
            g[x] = static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u);
    }
    return grey;
}

namespace {

/// Otsu's split of the grey levels [lo, hi] of `histogram`: the t with the largest
/// |A| |B| (mean A - mean B)^2 for A = [lo, t], the smallest t on ties; none when all of
/// them share one level.
std::optional<int> otsu_threshold(const std::array<std::uint64_t, 256>& histogram, int lo, int hi) {
    double n = 0, total_sum = 0;
    for (int v = lo; v <= hi; ++v) {
        n += double(histogram[v]);
        total_sum += double(v) * double(histogram[v]);
    }
    std::optional<int> threshold;
    double best = 0;
    double count_a = 0, sum_a = 0;
    for (int t = lo; t <= hi; ++t) {
        count_a += double(histogram[t]);
        sum_a += double(t) * double(histogram[t]);
        if (count_a == 0) continue;
        double count_b = n - count_a;
        if (count_b == 0) break;
        double diff = sum_a / count_a - (total_sum - sum_a) / count_b;
        double score = count_a * count_b * diff * diff;
        if (score > best) {
            best = score;
            threshold = t;
        }
    }
    return threshold;
}

std::array<std::uint64_t, 256> grey_histogram(const cv::Mat& grey) {
    std::array<std::uint64_t, 256> histogram{};
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) ++histogram[grey.at<std::uint8_t>(y, x)];
    return histogram;
}

/// Whether component `which`, a mark without holes, is drawn as a "1".
bool is_one(const Components& components, std::size_t which, int strip_w) {
    const auto [bx0, by0, bx1, by1] = components.boxes[which];
    const int bh = by1 - by0 + 1;
    // Per row of the box, the first and last column of the mark (a 4-connected mark has
    // pixels on every row of its box).
    std::vector<std::pair<int, int>> rows;
    for (int y = by0; y <= by1; ++y) {
        int first = bx1 + 1, last = bx0 - 1;
        for (int x = bx0; x <= bx1; ++x)
            if (components.label[y * strip_w + x] == static_cast<int>(which)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        rows.emplace_back(first, last);
    }
    std::vector<int> widths, firsts, lasts;
    for (const auto& [first, last] : rows) widths.push_back(last - first + 1);
    const int stroke = median_of(widths.begin(), widths.end());
    if (bx1 - bx0 + 1 < kFlagWidth * stroke) return false;
    // The stem is where the middle rows lie; each of them is one stroke wide.
    const auto middle_first = static_cast<std::size_t>(kStemFrom * bh);
    const auto middle_last = static_cast<std::size_t>(kStemTo * bh);
    for (std::size_t i = middle_first; i <= middle_last && i < rows.size(); ++i) {
        const auto [first, last] = rows[i];
        if (last - first + 1 >= kFlagWidth * stroke) return false;
        firsts.push_back(first);
        lasts.push_back(last);
    }
    if (firsts.empty()) return false;
    const int stem_first = median_of(firsts.begin(), firsts.end()),
              stem_last = median_of(lasts.begin(), lasts.end());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [first, last] = rows[i];
        if (i < middle_first && first < stem_first) return true;                     // the flag
        if (i > middle_last && first < stem_first && last > stem_last) return true;  // the foot
    }
    return false;
}

/// The digit in a strip of grey pixels one square high (`square` pixels), by its shape: the
/// foreground is the levels on one side of `threshold`, the darker when `dark_foreground`.
RankLabel classify_label_strip(const cv::Mat& grey, int square, int threshold,
                               bool dark_foreground) {
    const int strip_w = grey.cols, strip_h = grey.rows;
    if (strip_w < 3 || strip_h < 6) return RankLabel::None;
    const int n = strip_w * strip_h;

    std::vector<std::uint8_t> fg(static_cast<std::size_t>(n));
    for (int y = 0; y < strip_h; ++y)
        for (int x = 0; x < strip_w; ++x) {
            int v = grey.at<std::uint8_t>(y, x);
            fg[y * strip_w + x] = dark_foreground ? v <= threshold : v > threshold;
        }
    Components components = label_components(fg, strip_w, strip_h);
    // A digit is a small mark wholly inside the strip. The edge of a piece that stands on
    // the square runs out of it on the right or the bottom, and a frame runs down its
    // whole height: neither is a digit, however thin.
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < components.sizes.size(); ++i) {
        const auto& box = components.boxes[i];
        const bool inside = box[2] < strip_w - 1 && box[3] < strip_h - 1;
        if (inside && box[3] - box[1] < 0.45 * square &&
            (!largest || components.sizes[i] > components.sizes[*largest]))
            largest = i;
    }
    if (!largest) return RankLabel::None;
    const auto [bx0, by0, bx1, by1] = components.boxes[*largest];
    const int bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
    // Digits are written a tenth to a third of a square high, and even a "1" has some width.
    if (components.sizes[*largest] < 8 || double(bw) * bh > 0.75 * n || bh < 5 || bw < 2 ||
        bh < 0.1 * square || bh > 0.35 * square || bw < 0.12 * bh)
        return RankLabel::None;
    // Drawn digits stand out from their square; a grain of the board's picture or of JPEG
    // is within a few grey levels of it.
    double ink = 0, paper = 0;
    int ink_count = 0, paper_count = 0;
    for (int y = 0; y < strip_h; ++y)
        for (int x = 0; x < strip_w; ++x) {
            const int v = grey.at<std::uint8_t>(y, x);
            if (components.label[y * strip_w + x] == static_cast<int>(*largest)) {
                ink += v;
                ++ink_count;
            } else if (!fg[y * strip_w + x]) {
                paper += v;
                ++paper_count;
            }
        }
    if (paper_count == 0 || std::abs(ink / ink_count - paper / paper_count) < kMinDigitContrast)
        return RankLabel::None;
    const float aspect = static_cast<float>(bw) / static_cast<float>(bh);

    // Holes: background regions inside the box (grown by 2) that the border fill misses.
    const int ex0 = std::max(0, bx0 - 2), ey0 = std::max(0, by0 - 2);
    const int ex1 = std::min(strip_w - 1, bx1 + 2), ey1 = std::min(strip_h - 1, by1 + 2);
    const int ew = ex1 - ex0 + 1, eh = ey1 - ey0 + 1;
    std::vector<std::uint8_t> background(static_cast<std::size_t>(ew) * eh);
    for (int y = 0; y < eh; ++y)
        for (int x = 0; x < ew; ++x) background[y * ew + x] = !fg[(ey0 + y) * strip_w + ex0 + x];
    Components regions = label_components(background, ew, eh);
    std::vector<bool> touches(regions.sizes.size(), false);
    for (int y = 0; y < eh; ++y)
        for (int x = 0; x < ew; ++x)
            if ((x == 0 || y == 0 || x == ew - 1 || y == eh - 1) && regions.label[y * ew + x] >= 0)
                touches[regions.label[y * ew + x]] = true;
    const int holes = static_cast<int>(std::count(touches.begin(), touches.end(), false));

    // A "1" is an upright stroke with a flag on its left at the top or a foot on both sides
    // at the bottom. A line of even width is the edge of a frame or a vein of the board's
    // picture; a mark as wide in its middle as at its ends is an "8" that the threshold
    // opened, and one that leans away to the right is the rim of a highlight.
    if (holes == 0 && aspect < 0.65f)
        return is_one(components, *largest, strip_w) ? RankLabel::One : RankLabel::None;
    if (holes == 2 && aspect >= 0.35f && aspect <= 1.1f) return RankLabel::Eight;
    return RankLabel::None;
}

std::optional<std::pair<bool, float>> verdict_of(RankLabel top, RankLabel bottom) {
    using L = RankLabel;
    if (top == L::Eight && bottom == L::One) return std::pair{false, 1.0f};
    if (top == L::One && bottom == L::Eight) return std::pair{true, 1.0f};
    if (top == L::Eight && bottom == L::None) return std::pair{false, 0.6f};
    if (top == L::One && bottom == L::None) return std::pair{true, 0.6f};
    if (top == L::None && bottom == L::One) return std::pair{false, 0.6f};
    if (top == L::None && bottom == L::Eight) return std::pair{true, 0.6f};
    if (top != L::None && bottom != L::None) return std::pair{false, 0.6f};
    return std::nullopt;
}

}  // namespace

RankLabel classify_rank_label(const cv::Mat& grey, int row, int square) {
    const int y0 = row * square;
    if (grey.cols < 3 || grey.rows - y0 < 6) return RankLabel::None;
    // A quarter of the square: room for a wide digit with a margin on its right.
    const int strip_w =
        std::min(std::max(static_cast<int>(std::round(square * 0.25)), 6), grey.cols);
    const int strip_h = std::min(square, grey.rows - y0);
    const cv::Mat strip = grey(cv::Rect(0, y0, strip_w, strip_h));
    const auto histogram = grey_histogram(strip);
    const int threshold = otsu_threshold(histogram, 0, 255).value_or(128);
    std::uint64_t below = 0;
    for (int v = 0; v <= threshold; ++v) below += histogram[v];
    const bool dark_foreground = 2 * below < static_cast<std::uint64_t>(strip.total());
    return classify_label_strip(strip, square, threshold, dark_foreground);
}

std::optional<std::pair<bool, float>> detect_orientation_from_labels(const cv::Mat& board_rgb) {
    const int side = std::min(board_rgb.cols, board_rgb.rows);
    if (side < 128) return std::nullopt;
    const int square = side / 8;
    cv::Mat grey = label_grey(board_rgb);
    return verdict_of(classify_rank_label(grey, 0, square), classify_rank_label(grey, 7, square));
}

std::optional<std::pair<bool, float>> detect_orientation_from_margin(const cv::Mat& margin_rgb,
                                                                     int square) {
    if (square < 16 || margin_rgb.cols < 3 || margin_rgb.rows < 8 * square) return std::nullopt;
    cv::Mat grey = label_grey(margin_rgb);
    // Beside the board lie the window's background, a frame and the digit, often on the
    // frame: three levels, so the digit is looked for on either side of Otsu's split of the
    // whole strip and of each of its two halves.
    const auto rank = [&](int row) {
        const cv::Mat strip = grey(cv::Rect(0, row * square, grey.cols, square));
        const auto histogram = grey_histogram(strip);
        const auto whole = otsu_threshold(histogram, 0, 255);
        if (!whole) return RankLabel::None;
        for (const auto threshold : {whole, otsu_threshold(histogram, 0, *whole),
                                     otsu_threshold(histogram, *whole + 1, 255)}) {
            if (!threshold) continue;
            for (bool dark : {true, false}) {
                const RankLabel label = classify_label_strip(strip, square, *threshold, dark);
                if (label != RankLabel::None) return label;
            }
        }
        return RankLabel::None;
    };
    return verdict_of(rank(0), rank(7));
}

}  // namespace tarvenel::image_detection
