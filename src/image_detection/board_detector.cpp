/*
 * Turns a picture into an RGB cut-out of the chessboard in it. The size in the file header is
 * checked before decoding, and the search then runs on a copy whose shorter side is about 700
 * pixels at most. A straight chequered grid is tried first: corners, their spacing, a fitted
 * lattice, and if needed the squares' own grey levels give a box that is cut from the full-size
 * picture. Failing that, up to three rounds of Hough lines, crossings and perspective correction
 * narrow the picture, and dark borders are trimmed. The stages hand their results on as values;
 * the decoder limits, set once per process, are the exception.
 */
#include "image_detection/board_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_detection/pixels.h"
#include "app/log.h"

namespace tarvenel::image_detection {
namespace {

constexpr std::string_view kTarget = "tarvenel::image_detection::board_detector";

// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters. The
// bytes 00 00 02 80 give 640. The caller must have checked that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t le16(const std::uint8_t* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t le24(const std::uint8_t* p) {
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t le32(const std::uint8_t* p) { return (le16(p + 2) << 16) | le16(p); }

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
    if (bytes.size() < at + prefix.size()) return false;
    // The cast matters for prefixes with bytes above 0x7F: where char is signed, '\x89' is -119
    // and would never equal the byte 137.
    return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Walks the marker segments from behind the two-byte start marker to the first frame header, which
// holds the size. A truncated or malformed file gives none, which the callers take as "size
// unknown" and not as a refusal.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::span<const std::uint8_t> b) {
    std::size_t i = 2;
    while (i + 1 < b.size()) {
        // After a segment the next marker must follow at once; any other byte means the walk has
        // lost its place.
        if (b[i] != 0xFF) return std::nullopt;
        std::uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;  // fill byte
            continue;
        }
        i += 2;
        // These markers stand alone. Reading a length after them would take the next marker's
        // bytes for one.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        // 0xD9 ends the image, so no frame header can follow; the second test makes sure the two
        // length bytes can be read.
        if (marker == 0xD9 || i + 2 > b.size()) return std::nullopt;
        std::uint32_t length = be16(&b[i]);
        // Frame headers share the range C0 to CF with three markers that carry no size: C4
        // (Huffman tables), C8 (reserved) and CC (arithmetic coding settings).
        bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // From i on come the length (2 bytes), the sample precision (1), the height (2) and
            // the width (2), seven bytes in all. The height is stored first, but the pair is
            // returned as width, height.
            if (i + 7 > b.size()) return std::nullopt;
            return std::pair{be16(&b[i + 5]), be16(&b[i + 3])};
        }
        // The length counts its own two bytes, so less than 2 is malformed. With i at 4 and a
        // length of 16 the next marker is expected at 20.
        if (length < 2) return std::nullopt;
        i += length;
    }
    return std::nullopt;
}

/// OpenCV's own size guard, for formats whose header is not read here: it reads the
/// variable once, on the first decode.
void limit_decoder_pixels() {
    static std::once_flag once;
    // The final 0 keeps a value that is already set in the environment. The once flag keeps
    // decodes on several threads from changing the environment at the same time.
    std::call_once(once, [] {
        ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", fmt::format("{}", kMaxImagePixels).c_str(), 0);
        ::setenv("OPENCV_IO_MAX_IMAGE_WIDTH", fmt::format("{}", kMaxImageSide).c_str(), 0);
        ::setenv("OPENCV_IO_MAX_IMAGE_HEIGHT", fmt::format("{}", kMaxImageSide).c_str(), 0);
    });
}

// ---------------------------------------------------------------------------------------------
// Projective transform from four point pairs, by Gaussian elimination with partial pivoting.

std::optional<cv::Matx33d> perspective_transform(const std::array<cv::Point2f, 4>& from,
                                                 const std::array<cv::Point2f, 4>& to) {
    // The ninth coefficient is fixed at 1, leaving eight unknowns. From u = (h0 x + h1 y + h2) /
    // (h6 x + h7 y + 1), multiplied out, comes the first row of a pair; v gives the second. Column
    // 8 holds the right-hand side.
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
        double r1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        double r2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(r1, r1 + 9, a[std::ptrdiff_t{2} * i]);
        std::copy(r2, r2 + 9, a[std::ptrdiff_t{2} * i + 1]);
    }
    // The largest coefficient sets the measure for "too small" below, so the test works alike for
    // small and large pixel coordinates.
    double scale = 0;
    for (auto& row : a)
        for (int j = 0; j < 8; ++j) scale = std::max(scale, std::abs(row[j]));
    if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
    for (int col = 0; col < 8; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 8; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
        // With partial pivoting this is the largest entry left in the column. If even that is
        // negligible, the equations do not determine a transform, as when two of the source
        // corners coincide.
        if (std::abs(a[pivot][col]) < 1e-10 * scale) return std::nullopt;
        std::swap(a[pivot], a[col]);
        // The column is cleared above the pivot as well as below it, so no back substitution is
        // needed: each unknown is its right-hand side over its diagonal entry. Starting at j = col
        // is enough, because the pivot row is already zero to the left.
        for (int r = 0; r < 8; ++r) {
            if (r == col) continue;
            double f = a[r][col] / a[col][col];
            for (int j = col; j < 9; ++j) a[r][j] -= f * a[col][j];
        }
    }
    double h[8];
    for (int i = 0; i < 8; ++i) h[i] = a[i][8] / a[i][i];
    cv::Matx33d m(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0);
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(m.val[i])) return std::nullopt;
    return m;
}

// Projects the point on the line and clamps the foot to the segment. For the segment (0,0)-(10,0)
// and the point (13,4), t is 1.3, clamped to 1, and the distance is that to (10,0), which is 5.
double point_segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double len2 = dx * dx + dy * dy;
    // A segment of almost no length counts as a point; dividing by len2 would blow up.
    if (len2 < 1e-10) return std::hypot(px - ax, py - ay);
    double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// For segments that do not cross, the shortest distance is reached at an endpoint of one of them,
// so four endpoint tests suffice. Segments crossing midway get the distance of the nearest
// endpoint, not 0.
double line_distance(const Line& l, const Line& m) {
    return std::min({point_segment_distance(m.x1, m.y1, l.x1, l.y1, l.x2, l.y2),
                     point_segment_distance(m.x2, m.y2, l.x1, l.y1, l.x2, l.y2),
                     point_segment_distance(l.x1, l.y1, m.x1, m.y1, m.x2, m.y2),
                     point_segment_distance(l.x2, l.y2, m.x1, m.y1, m.x2, m.y2)});
}

// Folds the direction into 0 to 180 degrees, so that swapping the ends of a line hardly matters:
// -90 becomes 90. Exactly 180 stays as it is, and filter_axis_lines accepts both ends of the range
// as horizontal.
double direction_degrees(const Line& line) {
    double a = std::atan2(line.y2 - line.y1, line.x2 - line.x1) * 180.0 / CV_PI;
    while (a < 0) a += 180.0;
    return a;
}

// Exactly 45 degrees counts as horizontal, so every line with finite ends falls into one of the
// two families.
bool is_horizontal(const Line& line) { return slant_degrees(line) <= 45.0; }

// Dark means low and even. A line of pixels that is half 10 and half 50 has a mean of 30 but a
// variance of 400, so it is kept as picture content and not taken for a border.
struct DarkRun {
    static bool dark(const std::vector<double>& samples) {
        if (samples.empty()) return false;  // mean of no samples counts as 255
        const auto count = static_cast<double>(samples.size());
        double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / count;
        double variance = 0;
        if (samples.size() >= 2) {
            for (double s : samples) variance += (s - mean) * (s - mean);
            variance /= count;
        }
        return variance < 200.0 && mean < 80.0;
    }
};

// Every second pixel is enough to judge a line. The image must have a single 8-bit channel, as
// at<std::uint8_t> does not convert.
bool dark_row(const cv::Mat& grey, int y) {
    std::vector<double> samples;
    for (int x = 0; x < grey.cols; x += 2) samples.push_back(grey.at<std::uint8_t>(y, x));
    return DarkRun::dark(samples);
}
bool dark_column(const cv::Mat& grey, int x) {
    std::vector<double> samples;
    for (int y = 0; y < grey.rows; y += 2) samples.push_back(grey.at<std::uint8_t>(y, x));
    return DarkRun::dark(samples);
}

// The result is a view that shares its pixels with the argument. An odd remainder goes to the
// right or bottom: 101 x 98 is cut from column 1.
cv::Mat centre_square(const cv::Mat& image) {
    if (image.cols == image.rows) return image;
    int s = std::min(image.cols, image.rows);
    return image(cv::Rect((image.cols - s) / 2, (image.rows - s) / 2, s, s));
}

// ---------------------------------------------------------------------------------------------
// The square grid: inner corners of the board, where two light and two dark squares meet.

struct GridCorner {
    // The position is the boundary where four boxes meet: pixel (x, y) is the top-left one of the
    // lower right box.
    double x = 0, y = 0;
    float strength = 0;
};

/// The grey mean of the k x k box whose top-left pixel is (x, y), from an integral image.
double box_mean(const cv::Mat& integral, int x, int y, int k) {
    // The integral image has one row and one column more than the grey one, and its entry (y, x)
    // sums the pixels above and to the left. The row y + k is therefore valid up to the image
    // height. The caller keeps the box inside the image.
    const double* top = integral.ptr<double>(y);
    const double* bottom = integral.ptr<double>(y + k);
    return (bottom[x + k] - bottom[x] - top[x + k] + top[x]) / (static_cast<double>(k) * k);
}

/// Local maxima of the corner response for boxes of k pixels: at (x, y) the four boxes
/// meeting there, diagonal pairs alike and the two pairs apart. Edges, frame corners and
/// T-junctions score below zero, so only crossings of a chequered pattern remain.
std::vector<GridCorner> grid_corners(const cv::Mat& grey, const cv::Mat& integral, int k) {
    const int w = grey.cols, h = grey.rows;
    std::vector<GridCorner> corners;
    // A crossing needs a whole box on either side, so smaller images have none to offer.
    if (w < 2 * k + 1 || h < 2 * k + 1) return corners;
    cv::Mat response(h, w, CV_32F, cv::Scalar(0));
    for (int y = k; y + k <= h; ++y) {
        float* out = response.ptr<float>(y);
        for (int x = k; x + k <= w; ++x) {
            // Clockwise from the upper left: a, b, c, d. The diagonal pairs are thus a with c and
            // b with d.
            const double a = box_mean(integral, x - k, y - k, k),
                         b = box_mean(integral, x, y - k, k);
            const double c = box_mean(integral, x, y, k), d = box_mean(integral, x - k, y, k);
            // A crossing with a = c = 200 and b = d = 100 scores 100. A plain vertical edge with a
            // = d = 200 and b = c = 100 scores 0 - 100 - 100 = -200, and a single light box among
            // three dark ones scores 50 - 100 = -50.
            const double value = std::abs(a + c - b - d) / 2 - std::abs(a - c) - std::abs(b - d);
            out[x] = value > 0 ? static_cast<float>(value) : 0.0f;
        }
    }
    cv::Mat peaks;
    // Each pixel of peaks holds the largest response within k pixels both ways, so a response that
    // reaches its own peak value is a local maximum.
    cv::dilate(response, peaks,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * k + 1, 2 * k + 1)));
    constexpr float kWeakest = 8.0f;  // grey levels between light and dark squares
    for (int y = k; y + k <= h; ++y) {
        const float* r = response.ptr<float>(y);
        const float* p = peaks.ptr<float>(y);
        for (int x = k; x + k <= w; ++x)
            if (r[x] >= kWeakest && r[x] >= p[x]) corners.push_back({double(x), double(y), r[x]});
    }
    // Plateaus give several maxima side by side; the strongest of each neighbourhood stands.
    std::stable_sort(corners.begin(), corners.end(), [](const GridCorner& a, const GridCorner& b) {
        return a.strength > b.strength;
    });
    // The corners come strongest first, so one is dropped only in favour of another at least as
    // strong within k pixels both ways.
    std::vector<GridCorner> kept;
    for (const GridCorner& corner : corners) {
        bool near = false;
        for (const GridCorner& other : kept)
            if (std::abs(other.x - corner.x) <= k && std::abs(other.y - corner.y) <= k) {
                near = true;
                break;
            }
        if (!near) kept.push_back(corner);
        // Because of the order the limit cuts off the weakest corners. It also bounds the pairwise
        // comparisons in grid_spacing.
        if (kept.size() >= 600) break;  // a board has 49; the rest is texture or text
    }
    return kept;
}

/// The commonest distance between a corner and its nearest neighbour to the right or below
/// on the same line, among distances of [shortest, longest] pixels; 0 when none.
double grid_spacing(const std::vector<GridCorner>& corners, double shortest, double longest) {
    // A distance d votes in bin 2d, rounded, so the bins are half a pixel wide. The two extra
    // places leave a right-hand neighbour for the last bin when smoothing.
    std::vector<double> votes(static_cast<std::size_t>(2 * longest) + 2, 0.0);
    for (const GridCorner& p : corners) {
        double right = 0, below = 0;
        for (const GridCorner& q : corners) {
            const double dx = q.x - p.x, dy = q.y - p.y;
            // The allowed offset from the line grows with the distance: at 40 pixels it is 2 + 2 =
            // 4. Keeping the nearest qualifying neighbour stops distances of two or three squares
            // from being voted for where the corner in between was found.
            if (dx >= shortest && dx <= longest && std::abs(dy) <= 2 + 0.05 * dx &&
                (right == 0 || dx < right))
                right = dx;
            if (dy >= shortest && dy <= longest && std::abs(dx) <= 2 + 0.05 * dy &&
                (below == 0 || dy < below))
                below = dy;
        }
        // A distance still 0 means no neighbour on that side, and casts no vote.
        for (double d : {right, below})
            if (d > 0) votes[static_cast<std::size_t>(std::lround(2 * d))] += 1;
    }
    double best = 0, best_votes = 0;
    for (std::size_t i = 1; i + 1 < votes.size(); ++i) {
        // Corners sit on whole pixels, so a true spacing of 39.5 shows up as distances of 39 and
        // 40 in bins 78 and 80. Bin 79 adds both up, wins over either, and gives 39.5.
        const double v = votes[i - 1] + votes[i] + votes[i + 1];  // half-pixel bins, smoothed
        if (v > best_votes) {
            best_votes = v;
            best = static_cast<double>(i) / 2.0;
        }
    }
    // Fewer than six agreeing votes are taken for chance, and the caller skips this box size.
    return best_votes >= 6 ? best : 0.0;
}

// The first and last lines start out reversed, so the first match sets both and a negative last
// line tells that nothing matched. A matched count of 0 stands for "no lattice".
struct GridFit {
    double x0 = 0, y0 = 0, dx = 0, dy = 0;  // inner corner (i, j) at (x0 + i dx, y0 + j dy)
    int matched = 0;
    // Root mean square distance in pixels between the matched corners and their fitted nodes.
    double residual = 0;
    bool spans = false;  // corners matched on the first and last lines both ways
    // The first and last lattice lines, each way, on which a corner was matched.
    int first_column = 7, last_column = -1, first_row = 7, last_row = -1;
};

/// The straight line v = origin + index * step through (index, v) pairs, by least squares.
struct LineFit {
    // Running sums are all the fit needs, so the pairs themselves are not kept.
    double n = 0, sum_i = 0, sum_ii = 0, sum_v = 0, sum_iv = 0;
    void add(double index, double v) {
        n += 1;
        sum_i += index;
        sum_ii += index * index;
        sum_v += v;
        sum_iv += index * v;
    }
    /// (origin, step), or none when the indices do not differ.
    std::optional<std::pair<double, double>> solve() const {
        // The determinant is 0 when all indices are equal, as with corners from one column only: a
        // step cannot be told from that.
        const double det = n * sum_ii - sum_i * sum_i;
        if (!(det > 0)) return std::nullopt;
        // For the pairs (0, 10), (1, 50), (2, 90) the determinant is 3 * 5 - 9 = 6, the step (690
        // - 450) / 6 = 40 and the origin (150 - 120) / 3 = 10.
        const double step = (n * sum_iv - sum_i * sum_v) / det;
        return std::pair{(sum_v - step * sum_i) / n, step};
    }
};

/// Matches the corners to the 7 x 7 lattice and fits it again to the matched ones.
GridFit fit_lattice(const std::vector<GridCorner>& corners, GridFit fit) {
    // Each round matches against the lattice of the round before and then refits it, so that
    // corners just out of reach can come within tolerance. The matched count and the spans flag
    // therefore describe the lattice as it stood before the last refit.
    for (int round = 0; round < 3; ++round) {
        // Twelve hundredths of a square, but at least 2 pixels: for squares of 50 pixels a corner
        // may be 6 off its node.
        const double tolerance = std::max(2.0, 0.12 * std::min(fit.dx, fit.dy));
        // x depends on the column alone and y on the row alone, so the lattice stays parallel to
        // the image axes. A tilted board shows as a large residual.
        LineFit columns_fit, rows_fit;
        fit.first_column = fit.first_row = 7;
        fit.last_column = fit.last_row = -1;
        struct Match {
            int i, j;
            double x, y;
        };
        std::vector<Match> matches;
        for (int j = 0; j < 7; ++j)
            for (int i = 0; i < 7; ++i) {
                const double ex = fit.x0 + i * fit.dx, ey = fit.y0 + j * fit.dy;
                const GridCorner* nearest = nullptr;
                // The reach shrinks to the best distance found so far, which makes the quick test
                // below stricter as the search goes on.
                double distance = tolerance;
                for (const GridCorner& c : corners) {
                    // The distance is at least either offset: most corners are far off.
                    if (std::abs(c.x - ex) > distance || std::abs(c.y - ey) > distance) continue;
                    const double d = std::hypot(c.x - ex, c.y - ey);
                    if (d <= distance) {
                        distance = d;
                        nearest = &c;
                    }
                }
                // A node without a corner, perhaps hidden by a piece, adds nothing to the fit and
                // is no failure.
                if (!nearest) continue;
                fit.first_column = std::min(fit.first_column, i);
                fit.last_column = std::max(fit.last_column, i);
                fit.first_row = std::min(fit.first_row, j);
                fit.last_row = std::max(fit.last_row, j);
                matches.push_back({i, j, nearest->x, nearest->y});
                columns_fit.add(i, nearest->x);
                rows_fit.add(j, nearest->y);
            }
        fit.matched = static_cast<int>(matches.size());
        fit.spans = fit.first_row == 0 && fit.last_row == 6 && fit.first_column == 0 &&
                    fit.last_column == 6;
        const auto across = columns_fit.solve(), down = rows_fit.solve();
        // With matches on fewer than two columns or two rows there is no step to solve for. The
        // lattice is then returned unmoved, with the residual it had before. Past this line there
        // are matches, so the mean below does not divide by zero.
        if (!across || !down) return fit;
        std::tie(fit.x0, fit.dx) = *across;
        std::tie(fit.y0, fit.dy) = *down;
        double squares = 0;
        for (const Match& m : matches)
            squares +=
                std::pow(m.x - fit.x0 - m.i * fit.dx, 2) + std::pow(m.y - fit.y0 - m.j * fit.dy, 2);
        fit.residual = std::sqrt(squares / static_cast<double>(matches.size()));
    }
    return fit;
}

/// Corner indices bucketed in square cells of `side` pixels over the image, so that the
/// corners within `side` of a point lie in the 3 x 3 cells around it: a lookup by index,
/// the lattice search asks it millions of times.
class CornerCells {
public:
    CornerCells(const std::vector<GridCorner>& corners, double side) : side_(side) {
        // The table reaches to the farthest occupied cell. Corner positions are pixel positions
        // and not negative, so no cell index lies below 0.
        for (const GridCorner& c : corners) {
            columns_ = std::max(columns_, cell(c.x) + 1);
            rows_ = std::max(rows_, cell(c.y) + 1);
        }
        starts_.assign(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
        // Counting one place further on lets the running sum turn counts into starting offsets:
        // cells with 2, 0 and 3 corners give 0, 2, 2, 5, and cell m owns the members from
        // starts_[m] up to starts_[m + 1].
        for (const GridCorner& c : corners) ++starts_[index(cell(c.x), cell(c.y)) + 1];
        for (std::size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
        members_.resize(corners.size());
        // The offsets are copied because filling moves them forward, while starts_ must keep the
        // beginnings for the lookups.
        std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
        for (std::size_t n = 0; n < corners.size(); ++n)
            members_[next[index(cell(corners[n].x), cell(corners[n].y))]++] = n;
    }

    /// Whether some corner lies within `radius` (at most the cell side) of (x, y).
    bool any_near(const std::vector<GridCorner>& corners, double x, double y, double radius) const {
        // Held in 64 bits, so stepping one cell to either side cannot overflow even where cell()
        // has saturated.
        const std::int64_t cx = cell(x), cy = cell(y);
        for (std::int64_t ox = -1; ox <= 1; ++ox)
            for (std::int64_t oy = -1; oy <= 1; ++oy) {
                const std::int64_t column = cx + ox, row = cy + oy;
                // Nodes of a proposed lattice can lie outside the area of the corners, where there
                // are no cells to look into.
                if (column < 0 || row < 0 || column >= columns_ || row >= rows_) continue;
                const std::size_t at = index(column, row);
                for (std::size_t m = starts_[at]; m < starts_[at + 1]; ++m) {
                    const GridCorner& c = corners[members_[m]];
                    if (std::hypot(c.x - x, c.y - y) <= radius) return true;
                }
            }
        return false;
    }

private:
    // Rounding down rather than toward zero puts points just left of or above the image in cell
    // -1, not in cell 0.
    std::int64_t cell(double v) const {
        return saturate_trunc<std::int32_t>(std::floor(v / side_));
    }
    // Needs a column and row already checked against the table: a column past the end would
    // silently name a cell of the next row.
    std::size_t index(std::int64_t column, std::int64_t row) const {
        return static_cast<std::size_t>(row * columns_ + column);
    }

    double side_;
    std::int64_t columns_ = 0, rows_ = 0;
    // The members are indices into the vector given to the constructor. any_near must get that
    // same vector, unchanged.
    std::vector<std::size_t> starts_, members_;
};

/// The best 7 x 7 lattice of spacing `spacing` among the corners: every corner proposes the
/// lattice origins that would put it on a node, and the origin matching most corners wins.
GridFit best_lattice(const std::vector<GridCorner>& corners, double spacing) {
    const double tolerance = std::max(2.0, 0.12 * spacing);
    // The cell side equals the search radius, which is the most any_near allows for its 3 x 3
    // cells to be enough.
    const CornerCells cells(corners, tolerance);
    const auto present = [&](double x, double y) {
        return cells.any_near(corners, x, y, tolerance);
    };
    // Packs two signed numbers into one key. The step through 32 unsigned bits keeps a negative cy
    // from spreading its sign over the half that belongs to cx.
    const auto key = [](std::int32_t cx, std::int32_t cy) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) |
               static_cast<std::uint32_t>(cy);
    };
    GridFit best;
    // Origins are remembered to the whole pixel. The corners of one board propose nearly the same
    // origin over and over, and this tests it once. At most 150 * 49 = 7350 origins are tried,
    // with 49 lookups each.
    std::unordered_map<std::uint64_t, bool> tried;
    // The strongest corners propose (a board's are among them); all of them confirm.
    const std::size_t proposing = std::min<std::size_t>(corners.size(), 150);
    for (std::size_t n = 0; n < proposing; ++n)
        for (int j = 0; j < 7; ++j)
            for (int i = 0; i < 7; ++i) {
                const double x0 = corners[n].x - i * spacing, y0 = corners[n].y - j * spacing;
                const std::uint64_t origin =
                    key(saturate_round<std::int32_t>(x0), saturate_round<std::int32_t>(y0));
                if (!tried.emplace(origin, true).second) continue;
                int matched = 0;
                for (int jj = 0; jj < 7; ++jj)
                    for (int ii = 0; ii < 7; ++ii)
                        matched += present(x0 + ii * spacing, y0 + jj * spacing);
                // A strictly greater count is required, so among equals the origin proposed by the
                // stronger corner stays.
                if (matched > best.matched) best = {x0, y0, spacing, spacing, matched, 0, false};
            }
    if (best.matched == 0) return best;
    best = fit_lattice(corners, best);
    // A spacing first guessed a little short fits a run of columns one off the board's
    // own; the lattice moved by a line each way, fitted again, settles that.
    GridFit settled = best;
    for (int ox = -1; ox <= 1; ++ox)
        for (int oy = -1; oy <= 1; ++oy) {
            if (!ox && !oy) continue;
            GridFit moved = best;
            moved.x0 += ox * best.dx;
            moved.y0 += oy * best.dy;
            moved = fit_lattice(corners, moved);
            // A moved lattice must match more corners than the best so far; on a tie the unmoved
            // one stands.
            if (moved.matched > settled.matched) settled = moved;
        }
    return settled;
}

/// How many of the 112 pairs of neighbouring squares of the board whose top-left square
/// starts at (x, y), `square` pixels a side, look alike: a square reads as the median of
/// four patches near its corners, clear of most pieces. A board's squares alternate, so
/// the board in its place has none; moved a file or rank off it, a line of squares falls on
/// the frame or the window around and several pairs match. None when it leaves the image.
std::optional<int> alike_neighbours(const cv::Mat& integral, double x, double y, double square) {
    // For squares of 50 pixels the patches are 8 pixels wide and 3 from the edge, and the far ones
    // begin at 50 - 3 - 8 = 39. The centre, where a piece stands, is left out.
    const int patch = std::max(2, static_cast<int>(std::lround(0.15 * square)));
    const int inset = static_cast<int>(std::lround(0.06 * square));
    // The integral image is one larger than the picture both ways.
    const int width = integral.cols - 1, height = integral.rows - 1;
    if (x < 0 || y < 0 || x + 8 * square > width || y + 8 * square > height) return std::nullopt;
    std::array<std::array<double, 8>, 8> level{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const int left = static_cast<int>(x + c * square),
                      top = static_cast<int>(y + r * square);
            const int far = static_cast<int>(square) - inset - patch;
            // The two minimums below keep a patch inside the picture at its right and lower edge,
            // where box_mean would otherwise read past the integral image.
            std::array<double, 4> means{};
            int n = 0;
            for (int py : {inset, far})
                for (int px : {inset, far})
                    means[n++] = box_mean(integral, std::min(left + px, width - patch),
                                          std::min(top + py, height - patch), patch);
            std::sort(means.begin(), means.end());
            // Averaging the middle two of four discards one outlier on either side: patches of 60,
            // 200, 200 and 200, one of them covered by a piece, still read as 200.
            level[r][c] = (means[1] + means[2]) / 2;
        }
    // 56 steps along the rows and 56 down the columns make up the 112 pairs.
    std::vector<double> steps;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            if (c < 7) steps.push_back(std::abs(level[r][c] - level[r][c + 1]));
            if (r < 7) steps.push_back(std::abs(level[r][c] - level[r + 1][c]));
        }
    std::vector<double> sorted = steps;
    // The bar follows the picture's own contrast: with squares of 200 and 120 the median step is
    // 80, so steps below 24 count as alike. The floor of 6 grey levels covers pictures of very low
    // contrast.
    const double alike = std::max(6.0, 0.3 * median_of(sorted.begin(), sorted.end()));
    return static_cast<int>(
        std::count_if(steps.begin(), steps.end(), [&](double step) { return step < alike; }));
}

/// A lattice that matched many corners but not on its first and last lines both ways (the
/// squares of a board picture can hide a file's corners) is placed by the squares: of the
/// placements that keep every matched corner, the one whose 64 squares alternate wins, when
/// it alone does.
GridFit place_by_squares(const cv::Mat& integral, GridFit fit) {
    const int first_i = fit.first_column, last_i = fit.last_column;
    const int first_j = fit.first_row, last_j = fit.last_row;
    // Nothing was matched, so there is no corner to hold the placement to.
    if (last_i < 0 || last_j < 0) return fit;
    const double square = std::min(fit.dx, fit.dy);
    std::optional<std::pair<int, int>> best;
    int best_alike = 3, ties = 0;  // at most two pairs alike: a highlight, a piece's shadow
    // These bounds keep the matched lines within 0 to 6 after the shift. With columns 0 to 5
    // matched, sx runs from -1 to 0: the missing column lies either to the left or to the right.
    for (int sy = last_j - 6; sy <= first_j; ++sy)
        for (int sx = last_i - 6; sx <= first_i; ++sx) {
            // The lattice starts at the first inner corner, which is one square in from the
            // board's edge, hence the minus one.
            const auto alike = alike_neighbours(integral, fit.x0 + (sx - 1) * fit.dx,
                                                fit.y0 + (sy - 1) * fit.dy, square);
            if (!alike || *alike > best_alike) continue;
            // A second placement with the same count makes the choice ambiguous; a better one
            // found later clears the ties again.
            if (*alike == best_alike && best) {
                ++ties;
                continue;
            }
            best = {sx, sy};
            best_alike = *alike;
            ties = 0;
        }
    // Left as it was, the lattice still does not span, and find_square_grid turns it down.
    if (!best || ties > 0) return fit;
    fit.x0 += best->first * fit.dx;
    fit.y0 += best->second * fit.dy;
    // The corners stay where they are and only their line numbers change: moved by -1, columns 0
    // to 5 become 1 to 6.
    fit.first_column -= best->first;
    fit.last_column -= best->first;
    fit.first_row -= best->second;
    fit.last_row -= best->second;
    // Set although the outer lines still lack matched corners: the squares have now settled the
    // placement in their stead.
    fit.spans = true;
    return fit;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decoding

namespace {

/// "Image too large ..." for a picture past the pixel limits.
std::optional<Error> refuse_oversized(std::uint32_t width, std::uint32_t height) {
    // The product is taken in 64 bits. In 32 bits, 65536 x 65536 would wrap to 0 and pass.
    if (width <= kMaxImageSide && height <= kMaxImageSide &&
        std::uint64_t{width} * std::uint64_t{height} <= kMaxImagePixels)
        return std::nullopt;
    return Error::custom(fmt::format(
        "Image too large ({}x{} pixels). Maximum supported size is {} megapixels with sides up "
        "to {} pixels.",
        width, height, kMaxImagePixels / 1000000, kMaxImageSide));
}

}  // namespace

// Reads the stored width and height without decoding any pixels. None means a format not handled
// here or a header cut short; decode_image then relies on the limits given to OpenCV.
std::optional<std::pair<std::uint32_t, std::uint32_t>> peek_image_size(
    std::span<const std::uint8_t> b) {
    // The 8-byte signature is followed by the length and the type of the first chunk, 4 bytes
    // each, so the width begins at 16 and the height at 20.
    if (starts_with(b, "\x89PNG\r\n\x1a\n") && b.size() >= 24)
        return std::pair{be32(&b[16]), be32(&b[20])};
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return jpeg_size(b);
    if (starts_with(b, "BM") && b.size() >= 26) {
        // Both are signed in this format. A negative height means that the rows are stored top
        // down, and its magnitude is the size.
        auto width = static_cast<std::int32_t>(le32(&b[18]));
        auto height = static_cast<std::int32_t>(le32(&b[22]));
        auto magnitude = [](std::int32_t v) {
            // The absolute value of INT32_MIN does not fit into 32 signed bits, so it is given
            // directly as 2^31.
            return v == INT32_MIN ? std::uint32_t{1u << 31}
                                  : static_cast<std::uint32_t>(std::abs(v));
        };
        return std::pair{magnitude(width), magnitude(height)};
    }
    if (starts_with(b, "GIF8") && b.size() >= 10) return std::pair{le16(&b[6]), le16(&b[8])};
    if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8) && b.size() >= 30) {
        // Stored as size minus one in 24 bits each: 799 stands for 800.
        if (starts_with(b, "VP8X", 12)) return std::pair{le24(&b[24]) + 1, le24(&b[27]) + 1};
        if (starts_with(b, "VP8L", 12) && b.size() >= 25) {
            // One 32-bit word packs both sizes minus one, the width in the lowest 14 bits and the
            // height in the next 14.
            std::uint32_t bits = le32(&b[21]);
            return std::pair{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
        }
        // The lossy form stores the sizes themselves in 14 bits; the two bits above them are a
        // scaling hint and are masked off.
        if (starts_with(b, "VP8 ", 12))
            return std::pair{le16(&b[26]) & 0x3FFF, le16(&b[28]) & 0x3FFF};
    }
    return std::nullopt;
}

// Estimates the bytes needed for the full-size picture plus its shrunk search copy, from the
// header alone. An oversized picture gives the same error that decoding would.
Result<std::uint64_t> decoding_footprint(std::span<const std::uint8_t> bytes) {
    auto size = peek_image_size(bytes);
    // With an unknown size the largest permitted picture is assumed, so the estimate errs on the
    // high side.
    if (!size) return kMaxImagePixels * (kImageBytesPerPixel + kSearchBytesPerPixel);
    if (auto refused = refuse_oversized(size->first, size->second)) return std::move(*refused);
    const auto [width, height] =
        shrunk_size(static_cast<int>(size->first), static_cast<int>(size->second));
    return std::uint64_t{size->first} * size->second * kImageBytesPerPixel +
           std::uint64_t(width) * std::uint64_t(height) * kSearchBytesPerPixel;
}

Result<cv::Mat> decode_image(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return Error::custom("Failed to decode image: the image data is empty");
    // The refusal comes before decoding, so the pixels of an oversized picture are never
    // allocated.
    if (auto size = peek_image_size(bytes))
        if (auto refused = refuse_oversized(size->first, size->second)) return std::move(*refused);
    // Has to come before the first imdecode, since limits set after it would go unread.
    limit_decoder_pixels();
    cv::Mat decoded;
    try {
        // Wraps the caller's bytes without copying them. The constructor takes a non-const
        // pointer, but decoding only reads from it.
        cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8U,
                       const_cast<std::uint8_t*>(bytes.data()));
        // Orientation tags are ignored, so the decoded picture has the width and height that were
        // checked in the header.
        decoded = cv::imdecode(buffer, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception& e) {
        return Error::custom(fmt::format("Failed to decode image: {}", e.err));
    } catch (const std::bad_alloc&) {
        return Error::custom("Failed to decode image: out of memory");
    }
    // OpenCV reports unreadable data by an empty matrix rather than by an exception.
    if (decoded.empty())
        return Error::custom(
            "Failed to decode image: the format is not recognised or the data is corrupt");
    cv::Mat rgb;
    // OpenCV decodes to blue, green, red; the code from here on works on red, green, blue.
    cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// Scales the shorter side down to about 700 and keeps the proportions: 2800 x 1400 becomes 1400 x
// 700. Smaller pictures are never enlarged.
std::pair<int, int> shrunk_size(int width, int height) {
    int s = std::min(width, height);
    if (s <= 700) return {width, height};
    double f = 700.0 / s;
    return {std::max(1, saturate_trunc<int>(width * f)),
            std::max(1, saturate_trunc<int>(height * f))};
}

// ---------------------------------------------------------------------------------------------
// Localisation

cv::Mat crop_dark_border(const cv::Mat& image) {
    cv::Mat grey = to_grey(image);
    int w = grey.cols, h = grey.rows;
    // No side loses more than a sixth of the shorter dimension, so a dark picture is not trimmed
    // away: for 600 x 480 the limit is 80 pixels.
    int limit = std::min(w, h) / 6;
    if (limit == 0) return image;
    // The four runs are measured on the untrimmed picture, so their order does not matter. Each
    // ends at the first line that is not dark.
    int top = 0, bottom_run = 0, left = 0, right_run = 0;
    while (top < limit && dark_row(grey, top)) ++top;
    while (bottom_run < limit && dark_row(grey, h - 1 - bottom_run)) ++bottom_run;
    while (left < limit && dark_column(grey, left)) ++left;
    while (right_run < limit && dark_column(grey, w - 1 - right_run)) ++right_run;
    int bottom = h - bottom_run, right = w - right_run;
    if (!(left < right && top < bottom)) return image;
    if (left == 0 && top == 0 && right == w && bottom == h) return image;
    log::info(kTarget, "[board] border crop: ({},{}) to ({},{}) from {}x{}", left, top, right,
              bottom, w, h);
    // A view into the given image, not a copy of its pixels.
    return image(cv::Rect(left, top, right - left, bottom - top));
}

std::optional<cv::Rect2d> find_square_grid(const cv::Mat& rgb) {
    cv::Mat grey = to_grey(rgb);
    cv::Mat integral;
    // Computed once and shared by all box sizes. It must hold doubles, because box_mean reads it
    // as such.
    cv::integral(grey, integral, CV_64F);
    GridFit best;
    // Boxes of about a fifth of a square stay in the corners of the squares, clear of most
    // of the pieces; each box size covers squares of 3 to 8 boxes.
    for (int k : {3, 5, 8, 12, 18}) {
        const auto corners = grid_corners(grey, integral, k);
        // Twenty matched corners are demanded below, so with fewer found the lattice search is
        // spared.
        if (corners.size() < 20) continue;
        // Boxes of 8 pixels look for squares of 24 to 64. The ranges of neighbouring box sizes
        // overlap, so a board may be found more than once and the best fit is kept.
        const double spacing = grid_spacing(corners, 3.0 * k, 8.0 * k);
        if (spacing == 0) continue;
        GridFit fit = best_lattice(corners, spacing);
        // Only a lattice with enough corners but an unsettled position goes on to the slower
        // comparison of squares.
        if (fit.matched >= 20 && !fit.spans) fit = place_by_squares(integral, fit);
        log::info(kTarget,
                  "[board] grid, boxes of {}: spacing {:.1f}, {} of 49 corners, residual {:.2f}", k,
                  fit.dx, fit.matched, fit.residual);
        // A board shows most of its inner corners even when crowded; a tilted board's
        // corners leave the straight lattice. Squares of pictured wood differ a little.
        const double square = std::min(fit.dx, fit.dy);
        const bool board_like = fit.matched >= 20 && fit.spans && square >= 8 &&
                                fit.residual <= std::max(1.5, 0.08 * square) &&
                                std::abs(fit.dx - fit.dy) <= 0.05 * square;
        // More matched corners win; at equal counts the closer fit does.
        if (board_like && (fit.matched > best.matched ||
                           (fit.matched == best.matched && fit.residual < best.residual)))
            best = fit;
    }
    if (best.matched == 0) return std::nullopt;
    const double square = std::min(best.dx, best.dy);
    // The board begins one square before the first inner corner. With x0 = 50 and dx = 40 it runs
    // from 10 to 330.
    cv::Rect2d board(best.x0 - best.dx, best.y0 - best.dy, 8 * best.dx, 8 * best.dy);
    // The edges are extrapolated, so they may overshoot the picture by a quarter of a square and
    // are clipped. A larger overshoot means that part of the board is missing, and the line search
    // takes over.
    const double slack = 0.25 * square;
    if (board.x < -slack || board.y < -slack || board.br().x > rgb.cols + slack ||
        board.br().y > rgb.rows + slack)
        return std::nullopt;
    return board & cv::Rect2d(0, 0, rgb.cols, rgb.rows);
}

// For callers that want the board alone; the left margin and rank height are dropped.
Result<cv::Mat> detect_board(std::span<const std::uint8_t> bytes) {
    auto located = locate_board(bytes);
    if (!located) return std::move(located).error();
    return std::move(located.value().board);
}

Result<cv::Mat> detect_board_in(cv::Mat rgb) {
    auto located = locate_board_in(std::move(rgb));
    if (!located) return std::move(located).error();
    return std::move(located.value().board);
}

Result<LocatedBoard> locate_board(std::span<const std::uint8_t> bytes) {
    // Checked before any header is read or pixel decoded. The 20 in the message is a literal and
    // has to follow kMaxImageBytes.
    if (bytes.size() > kMaxImageBytes)
        return Error::custom(
            fmt::format("Image too large ({:.1f} MB). Maximum supported size is {:.0f} MB.",
                        static_cast<double>(bytes.size()) / 1048576.0, 20.0));
    auto decoded = decode_image(bytes);
    if (!decoded) return std::move(decoded).error();
    return locate_board_in(std::move(decoded.value()));
}

Result<LocatedBoard> locate_board_in(cv::Mat rgb) {
    // Repeated here because already decoded pictures enter at this point without passing
    // decode_image.
    if (auto refused = refuse_oversized(static_cast<std::uint32_t>(rgb.cols),
                                        static_cast<std::uint32_t>(rgb.rows)))
        return std::move(*refused);
    cv::Mat current = std::move(rgb);

    // A second handle on the same pixels, not a copy. When current is replaced by the shrunk
    // picture, this one still holds the full size for the final cut.
    const cv::Mat original = current;
    auto [sw, sh] = shrunk_size(current.cols, current.rows);
    if (sw != current.cols || sh != current.rows)
        current = resample(current, sw, sh, Filter::Lanczos3);
    // The area at the start of the search, against which later crops are measured.
    const double a0 = static_cast<double>(current.cols) * current.rows;

    // Screenshots: the squares themselves, wherever they are in the window, cut out of the
    // image at its own resolution.
    if (auto grid = find_square_grid(current)) {
        // Shrinking keeps the proportions, so one factor serves both axes. A picture of 2800 x
        // 1400 is searched at half size, and a grid found at x = 100 starts at 200 in the
        // original.
        const double scale = static_cast<double>(original.cols) / current.cols;
        // The intersection takes back any pixel that rounding has carried past the edge.
        const cv::Rect box =
            cv::Rect(saturate_round<int>(grid->x * scale), saturate_round<int>(grid->y * scale),
                     saturate_round<int>(grid->width * scale),
                     saturate_round<int>(grid->height * scale)) &
            cv::Rect(0, 0, original.cols, original.rows);
        log::info(kTarget, "[board] square grid at ({},{}) size {}x{} of {}x{}", box.x, box.y,
                  box.width, box.height, original.cols, original.rows);
        // Less than two pixels per square is no usable board; such a box falls through to the line
        // search.
        if (box.width >= 16 && box.height >= 16) {
            LocatedBoard located;
            // The strip to the left is at most 0.6 of a square wide, or as wide as the picture
            // allows: for a board of 400 pixels up to 30. Under 3 pixels it is left out.
            const int margin = std::min(box.x, static_cast<int>(0.6 * box.width / 8));
            if (margin >= 3) {
                located.left_margin =
                    to_rgb(original(cv::Rect(box.x - margin, box.y, margin, box.height)));
                located.rank_height = box.height / 8;
            }
            cv::Mat board = original(box);
            // The two spacings are fitted separately and may differ slightly, so the cut is
            // stretched to the mean side: 400 x 410 becomes 405 x 405.
            if (box.width != box.height) {
                const int side = (box.width + box.height) / 2;
                board = resample(board, side, side, Filter::Triangle);
            }
            located.board = to_rgb(board);
            return located;
        }
    }

    double ratio = static_cast<double>(current.cols) / current.rows;
    // A nearly square picture is taken as already cropped to its board, and straightening it could
    // only cut into the squares.
    if (ratio >= 0.85 && ratio <= 1.18) {
        log::info(kTarget,
                  "[board] image is roughly square ({}x{}, ratio {:.3f}), skipping perspective "
                  "correction",
                  current.cols, current.rows, ratio);
    } else {
        // Each round works on the crop of the round before. Leaving the loop early keeps the last
        // accepted crop, so a failed round is not an error.
        for (int layer = 0; layer < 3; ++layer) {
            const double a_cur = static_cast<double>(current.cols) * current.rows;
            cv::Mat grey = to_grey(current);
            auto kept = filter_axis_lines(collect_hough_lines(grey));
            // A quadrilateral needs two lines each way, so at least four.
            if (kept.size() < 4) {
                log::info(kTarget, "[board] layer {}: too few lines ({}), stopping", layer,
                          kept.size());
                break;
            }
            // The caps here and on the crossings bound the time spent on textured pictures, where
            // merging and intersecting grow with the product of the line counts.
            if (kept.size() > kMaxAxisLines) {
                log::info(kTarget, "[board] layer {}: too many lines ({}), stopping", layer,
                          kept.size());
                break;
            }
            auto [horizontal, vertical] = merge_axis_lines(kept);
            if (horizontal.size() < 2 || vertical.size() < 2) {
                log::info(kTarget, "[board] layer {}: not enough h/v lines, stopping", layer);
                break;
            }
            if (horizontal.size() * vertical.size() > kMaxIntersections) {
                log::info(kTarget, "[board] layer {}: too many line crossings ({}x{}), stopping",
                          layer, horizontal.size(), vertical.size());
                break;
            }
            auto points = intersection_points(horizontal, vertical);
            if (points.size() < 4) {
                log::info(kTarget, "[board] layer {}: too few intersections ({}), stopping", layer,
                          points.size());
                break;
            }
            // The corners are the extremes of x + y and x - y. Of (10,10), (90,12), (88,95) and
            // (8,92) the sums are 20, 102, 183, 100 and the differences 0, 78, -7, -84: the
            // smallest sum is top left, the largest bottom right, the largest difference top
            // right, the smallest bottom left.
            Point tl = points[0], br = points[0], tr = points[0], bl = points[0];
            for (const Point& p : points) {
                if (p.x + p.y < tl.x + tl.y) tl = p;
                if (p.x + p.y > br.x + br.y) br = p;
                if (p.x - p.y > tr.x - tr.y) tr = p;
                if (p.x - p.y < bl.x - bl.y) bl = p;
            }
            auto f32 = [](Point p) {
                return cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
            };
            std::array<cv::Point2f, 4> corners{f32(tl), f32(tr), f32(br), f32(bl)};
            // The top edge gives the width and the left edge the height, each at least 100 pixels.
            int width = std::max(100, saturate_trunc<int>(cv::norm(corners[1] - corners[0])));
            int height = std::max(100, saturate_trunc<int>(cv::norm(corners[3] - corners[0])));
            // The lines run far beyond the picture, and so can their crossings. This keeps the
            // straightened image from growing past the side limit or four times the current area.
            if (width > static_cast<int>(kMaxImageSide) ||
                height > static_cast<int>(kMaxImageSide) ||
                static_cast<double>(width) * height > 4.0 * a_cur) {
                log::info(kTarget, "[board] layer {}: crop {}x{} -> {}x{} is too large, stopping",
                          layer, current.cols, current.rows, width, height);
                break;
            }
            // In the same order as corners: top left, top right, bottom right, bottom left. The
            // pairs are matched by index.
            std::array<cv::Point2f, 4> target{cv::Point2f(0, 0), cv::Point2f(float(width), 0),
                                              cv::Point2f(float(width), float(height)),
                                              cv::Point2f(0, float(height))};
            cv::Mat result;
            if (auto transform = perspective_transform(corners, target)) {
                // Takes the forward matrix and inverts it itself. Parts that lie outside the
                // source turn black, which the border trimming afterwards can remove.
                cv::warpPerspective(current, result, cv::Mat(*transform), cv::Size(width, height),
                                    cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
            } else {
                // Without a transform the picture stays as it is; the ratio is then 1 and the loop
                // ends below.
                result = current;
            }
            const double a_new = static_cast<double>(result.cols) * result.rows;
            const double r = a_new / a_cur;
            log::info(kTarget, "[board] layer {}: crop {}x{} -> {}x{} ({}% of current)", layer,
                      current.cols, current.rows, result.cols, result.rows,
                      saturate_round<long long>(100.0 * r));
            // Measured against the starting area, not the last round, so that several modest crops
            // cannot add up to a cut through the board. The test comes before the assignment,
            // which leaves the previous crop in place.
            if (a_new < 0.4 * a0) {
                log::info(kTarget, "[board] layer {}: crop too small, using previous", layer);
                break;
            }
            current = result;
            // A crop that keeps more than 85 percent, or grows, shows that the lines already lie
            // near the edges.
            if (r > 0.85) {
                log::info(kTarget,
                          "[board] layer {}: crop barely changed image, stopping refinement",
                          layer);
                break;
            }
        }
    }
    // The borders go first, so that the central square is taken from the content and not from an
    // uneven frame.
    current = centre_square(crop_dark_border(current));
    return LocatedBoard{to_rgb(current), {}, 0};
}

// ---------------------------------------------------------------------------------------------
// Grid lines

cv::Mat equalize_tiles(const cv::Mat& grey, double clip, int across, int down) {
    // Starts as a copy, so tiles that are skipped below keep their own pixels. Tile counts of zero
    // or less change nothing.
    cv::Mat out = grey.clone();
    if (across <= 0 || down <= 0) return out;
    const int width = grey.cols, height = grey.rows;
    // The tile size is rounded down, so a remainder makes one more, narrower tile: 100 pixels
    // across 6 give tiles of 16 and a seventh of 4.
    const int tw = width / across, th = height / down;
    // A tile size of 0 would keep the loops from ever advancing.
    if (tw == 0 || th == 0) return out;
    for (int y0 = 0; y0 < height; y0 += th) {
        for (int x0 = 0; x0 < width; x0 += tw) {
            const int x1 = std::min(x0 + tw, width), y1 = std::min(y0 + th, height);
            const std::uint64_t n = std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0);
            std::array<std::uint64_t, 256> bins{};
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
                for (int x = x0; x < x1; ++x) ++bins[row[x]];
            }
            // clip times the count an even histogram would have: a tile of 25600 pixels has 100
            // per level, so a clip of 3 caps each bin at 300.
            const auto limit = saturate_trunc<std::uint32_t>(static_cast<double>(n) * clip / 256.0);
            std::uint64_t excess = 0;
            for (auto& bin : bins) {
                if (bin > limit) {
                    excess += bin - limit;
                    bin = limit;
                }
            }
            // The clipped counts are spread evenly and the remainder is dropped: an excess of 1000
            // adds 3 to each bin and loses 232. This limits how far nearly flat tiles are
            // stretched.
            for (auto& bin : bins) bin += excess / 256;
            std::array<std::uint64_t, 256> cdf{};
            std::uint64_t running = 0, cdf_min = 0;
            for (int v = 0; v < 256; ++v) {
                running += bins[v];
                cdf[v] = running;
                if (cdf_min == 0 && running != 0) cdf_min = running;
            }
            // The divisor below is an unsigned difference that would be 0 or wrap around; such a
            // tile is left unchanged.
            if (n <= cdf_min) continue;
            std::array<std::uint8_t, 256> map{};
            for (int v = 0; v < 256; ++v) {
                // The lowest occupied level maps to 0. With cdf_min 100 and n 1100, a running
                // count of 600 gives 500 * 255 / 1000 = 127.5, rounded to 128.
                double mapped = (static_cast<double>(cdf[v]) - static_cast<double>(cdf_min)) *
                                255.0 / static_cast<double>(n - cdf_min);
                map[v] = static_cast<std::uint8_t>(std::clamp(std::round(mapped), 0.0, 255.0));
            }
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* src = grey.ptr<std::uint8_t>(y);
                std::uint8_t* dst = out.ptr<std::uint8_t>(y);
                for (int x = x0; x < x1; ++x) dst[x] = map[src[x]];
            }
        }
    }
    return out;
}

cv::Mat close_mask(const cv::Mat& grey) {
    // Growing and then shrinking by 5 pixels fills black gaps up to 10 pixels wide, while the
    // outlines of larger black areas return to about where they were. The result holds only 0 and
    // 255.
    cv::Mat mask = grey != 0;  // 255 where nonzero
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11));
    cv::Mat grown, closed;
    // Pixels outside the image are no neighbours: they count as zero for the growth and as
    // nonzero for the shrink.
    cv::dilate(mask, grown, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::erode(grown, closed, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    return closed;
}

// The lowest level at which the running count reaches half of the pixels. collect_hough_lines
// derives its edge thresholds from it.
int median_level(const cv::Mat& grey) {
    std::array<std::uint64_t, 256> bins{};
    for (int y = 0; y < grey.rows; ++y) {
        const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x) ++bins[row[x]];
    }
    const std::uint32_t half = static_cast<std::uint32_t>(static_cast<std::uint32_t>(grey.cols) *
                                                          static_cast<std::uint32_t>(grey.rows)) /
                               2;
    std::uint64_t running = 0;
    for (int v = 0; v < 256; ++v) {
        running += bins[v];
        if (running >= half) return v;
    }
    return 128;
}

cv::Mat canny_edges(const cv::Mat& grey, float low, float high) {
    cv::Mat smooth, edges;
    // The size (0, 0) lets OpenCV choose the kernel from the deviation of 1.4. Repeating the
    // border pixels avoids false edges along the frame.
    cv::GaussianBlur(grey, smooth, cv::Size(0, 0), 1.4, 1.4, cv::BORDER_REPLICATE);
    // Uses a 3 x 3 gradient; the final argument selects the Euclidean length of the gradient over
    // the sum of its parts.
    cv::Canny(smooth, edges, low, high, 3, true);
    return edges;
}

// Every edge pixel votes for the lines r = x cos t + y sin t through it, one for each whole
// degree. A vertical line at x = 100 collects its votes at t = 0, r = 100, a horizontal one at y =
// 50 at t = 90, r = 50.
std::vector<std::pair<double, int>> hough_lines(const cv::Mat& edges, unsigned votes, int radius) {
    const int r_max = static_cast<int>(std::ceil(std::hypot(edges.cols, edges.rows)));
    // r can be negative for angles past 90 degrees, so the columns are shifted by r_max to cover
    // both signs.
    const int r_bins = 2 * r_max + 1;
    std::array<float, 180> cos_t, sin_t;
    for (int t = 0; t < 180; ++t) {
        double a = t * CV_PI / 180.0;
        cos_t[t] = static_cast<float>(std::cos(a));
        sin_t[t] = static_cast<float>(std::sin(a));
    }
    // The counts are kept as floats because cv::dilate does not accept 32-bit integers; whole
    // numbers stay exact up to 2^24.
    cv::Mat acc = cv::Mat::zeros(180, r_bins, CV_32F);
    for (int y = 0; y < edges.rows; ++y) {
        const std::uint8_t* row = edges.ptr<std::uint8_t>(y);
        for (int x = 0; x < edges.cols; ++x) {
            if (!row[x]) continue;
            for (int t = 0; t < 180; ++t) {
                int r = static_cast<int>(std::lround(static_cast<float>(x) * cos_t[t] +
                                                     static_cast<float>(y) * sin_t[t]));
                acc.at<float>(t, r + r_max) += 1.0f;
            }
        }
    }
    cv::Mat peaks;
    cv::Mat kernel =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
    // Each cell gets the highest count within radius degrees and pixels. The angles do not wrap
    // around, so 0 and 179 degrees are not treated as neighbours.
    cv::dilate(acc, peaks, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    std::vector<std::pair<double, int>> lines;
    for (int t = 0; t < 180; ++t) {
        const float* a = acc.ptr<float>(t);
        const float* p = peaks.ptr<float>(t);
        for (int r = 0; r < r_bins; ++r) {
            if (a[r] < static_cast<float>(votes) || a[r] < p[r]) continue;
            // Among equal counts within the radius the first in raster order stands.
            bool earlier_equal = false;
            for (int tt = std::max(0, t - radius); tt <= t && !earlier_equal; ++tt) {
                const float* row = acc.ptr<float>(tt);
                // Rows of smaller angles are searched across the whole window, the cell's own row
                // only to its left: just the cells that come earlier in raster order.
                int r_end = tt < t ? std::min(r_bins - 1, r + radius) : r - 1;
                for (int rr = std::max(0, r - radius); rr <= r_end; ++rr) {
                    if (row[rr] == a[r]) {
                        earlier_equal = true;
                        break;
                    }
                }
            }
            if (!earlier_equal) lines.emplace_back(static_cast<double>(r - r_max), t);
        }
    }
    return lines;
}

std::vector<Line> collect_hough_lines(const cv::Mat& grey) {
    struct Variant {
        double clip;
        int across, down, passes;
        bool close;
    };
    // Three versions spread the contrast in different tile layouts and close small gaps; the last
    // is the plain grey picture. Their lines are simply gathered, and merge_axis_lines later joins
    // those found more than once.
    static constexpr std::array<Variant, 4> variants{
        {{3.0, 2, 6, 5, true}, {3.0, 6, 2, 5, true}, {5.0, 3, 3, 5, true}, {0.0, 0, 0, 0, false}}};
    // The foot of the perpendicular and any point of the picture are within one diagonal of the
    // origin, at most 1.42 times the longer side. Twice that side each way therefore carries the
    // segment across the whole picture.
    const double length = 2.0 * std::max(grey.cols, grey.rows);
    std::vector<Line> all;
    for (const Variant& variant : variants) {
        cv::Mat image = grey.clone();
        for (int pass = 0; pass < variant.passes; ++pass)
            image = equalize_tiles(image, variant.clip, variant.across, variant.down);
        if (variant.close) image = close_mask(image);
        // The thresholds follow the brightness: a median of 100 gives 70 and 130. A closed mask
        // has a median of 0 or 255, so its thresholds are 0 and 0, or 178.5 and 255.
        const float m = static_cast<float>(median_level(image));
        cv::Mat edges = canny_edges(image, std::max(0.0f, 0.7f * m), std::min(255.0f, 1.3f * m));
        for (auto [r, theta] : hough_lines(edges, 40, 8)) {
            double a = theta * CV_PI / 180.0;
            double c = std::cos(a), s = std::sin(a);
            // (r c, r s) is the point of the line nearest the origin and (-s, c) its direction;
            // the ends lie length away on either side. For theta = 0, r = 100 and length 1400 they
            // are (100, 1400) and (100, -1400).
            all.push_back(
                {r * c - length * s, r * s + length * c, r * c + length * s, r * s - length * c});
        }
    }
    return all;
}

double slant_degrees(const Line& line) {
    // The absolute values give 0 for horizontal and 90 for vertical whichever end comes first.
    // Lines rising and falling equally steeply get the same slant.
    return std::atan2(std::abs(line.y2 - line.y1), std::abs(line.x2 - line.x1)) * 180.0 / CV_PI;
}

std::vector<Line> filter_axis_lines(const std::vector<Line>& lines) {
    std::vector<Line> kept;
    for (const Line& line : lines) {
        if (std::hypot(line.x2 - line.x1, line.y2 - line.y1) < 50.0) continue;
        double a = direction_degrees(line);
        // Keeps what lies less than 30 degrees from either axis, leaving room for perspective;
        // diagonals such as 45 are dropped.
        if (a < 30.0 || a > 150.0 || (a > 60.0 && a < 120.0)) kept.push_back(line);
    }
    return kept;
}

std::vector<Line> merge_line_groups(const std::vector<Line>& lines) {
    if (lines.empty()) return {};
    // Members are bucketed by slant in half-degree steps: a qualifying member lies in the
    // line's bucket or a neighbouring one, so each line meets only lines of nearly its slant.
    struct Member {
        std::size_t line;
        std::size_t group;
        double slant;
    };
    std::unordered_map<long long, std::vector<Member>> buckets;
    std::vector<std::vector<std::size_t>> groups;
    auto bucket_of = [](double slant) {
        return saturate_trunc<long long>(std::floor(slant / 0.5));
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double slant = slant_degrees(lines[i]);
        const long long key = bucket_of(slant);
        // The number of groups stands for "none found". Otherwise the oldest matching group wins,
        // whatever order the buckets are visited in.
        std::size_t best = groups.size();
        for (long long k = key - 1; k <= key + 1; ++k) {
            auto it = buckets.find(k);
            if (it == buckets.end()) continue;
            for (const Member& m : it->second) {
                // Only an older group can improve the choice, so the costlier distance is not
                // computed for the rest.
                if (m.group >= best) continue;
                // Being near one member is enough, so groups can grow in a chain: parallel lines
                // at 0, 8 and 16 pixels end up together, although the outer two are 16 apart.
                // Existing groups are not joined afterwards, which makes the outcome depend on the
                // order of the input.
                if (std::abs(m.slant - slant) < 0.5 &&
                    line_distance(lines[i], lines[m.line]) < 10.0)
                    best = m.group;
            }
        }
        if (best == groups.size()) groups.emplace_back();
        groups[best].push_back(i);
        buckets[key].push_back({i, best, slant});
    }
    std::vector<Line> merged;
    merged.reserve(groups.size());
    for (const auto& group : groups) {
        if (group.size() == 1) {
            merged.push_back(lines[group[0]]);
            continue;
        }
        std::vector<Point> ends;
        for (std::size_t index : group) {
            ends.push_back({lines[index].x1, lines[index].y1});
            ends.push_back({lines[index].x2, lines[index].y2});
        }
        // The group's first line decides the sorting axis. The merged line joins the two outermost
        // ends, which may belong to different members, so its slant can differ from theirs.
        const bool by_x = is_horizontal(lines[group[0]]);
        std::stable_sort(ends.begin(), ends.end(), [by_x](const Point& a, const Point& b) {
            return by_x ? a.x < b.x : a.y < b.y;
        });
        merged.push_back({ends.front().x, ends.front().y, ends.back().x, ends.back().y});
    }
    return merged;
}

std::pair<std::vector<Line>, std::vector<Line>> merge_axis_lines(const std::vector<Line>& lines) {
    std::vector<Line> horizontal, vertical;
    for (const Line& line : lines) (is_horizontal(line) ? horizontal : vertical).push_back(line);
    // Grouping depends on order, so the lines are brought into a fixed one first; the stable sort
    // keeps equal starts in the order they were found.
    std::stable_sort(horizontal.begin(), horizontal.end(),
                     [](const Line& a, const Line& b) { return a.x1 < b.x1; });
    std::stable_sort(vertical.begin(), vertical.end(),
                     [](const Line& a, const Line& b) { return a.y1 < b.y1; });
    std::vector<Line> merged = merge_line_groups(horizontal);
    auto merged_vertical = merge_line_groups(vertical);
    merged.insert(merged.end(), merged_vertical.begin(), merged_vertical.end());
    // Merging can change a slant, so the families are divided anew from the merged lines.
    std::pair<std::vector<Line>, std::vector<Line>> families;
    for (const Line& line : merged)
        (is_horizontal(line) ? families.first : families.second).push_back(line);
    return families;
}

std::vector<Point> intersection_points(const std::vector<Line>& horizontal,
                                       const std::vector<Line>& vertical) {
    std::vector<Point> points;
    for (const Line& a : horizontal) {
        const double ax = a.x2 - a.x1, ay = a.y2 - a.y1;
        for (const Line& b : vertical) {
            const double bx = b.x2 - b.x1, by = b.y2 - b.y1;
            // The cross product of the directions. Near 0 the lines are parallel and have no
            // single crossing to divide for.
            const double d = ax * by - ay * bx;
            if (std::abs(d) < 1e-10) continue;
            const double ox = b.x1 - a.x1, oy = b.y1 - a.y1;
            // t and u are the positions of the crossing along a and b, from 0 to 1 between their
            // ends. For (0,50)-(100,50) and (30,0)-(30,100), d is 10000, t is 0.3 and u is 0.5,
            // which gives the point (30, 50).
            const double t = (ox * by - oy * bx) / d;
            const double u = (ox * ay - oy * ax) / d;
            if (t >= 0 && t <= 1 && u >= 0 && u <= 1) {
                Point p{a.x1 + t * ax, a.y1 + t * ay};
                if (std::isfinite(p.x) && std::isfinite(p.y)) points.push_back(p);
            }
        }
    }
    // Clustering: each cluster takes the untaken points within 15 pixels of its first point.
    // Points are bucketed in 15-pixel cells, so only the 3 x 3 cells around it are searched;
    // every point before the first untaken one is already taken.
    constexpr double kRadius = 15.0;
    auto cell = [](double v) { return saturate_trunc<std::int32_t>(std::floor(v / kRadius)); };
    auto key = [](std::int32_t cx, std::int32_t cy) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) |
               static_cast<std::uint32_t>(cy);
    };
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells;
    for (std::size_t i = 0; i < points.size(); ++i)
        cells[key(cell(points[i].x), cell(points[i].y))].push_back(i);
    std::vector<bool> taken(points.size(), false);
    std::vector<Point> centres;
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (taken[i]) continue;
        taken[i] = true;
        members.assign(1, i);
        // Distances are measured to this first point and not to the moving mean, so a cluster
        // cannot creep along a row of close crossings.
        const Point& first = points[i];
        const std::int32_t cx = cell(first.x), cy = cell(first.y);
        // The 64-bit counters keep cx + dx from overflowing at a saturated cell. Should the cast
        // back wrap to a distant cell, the distance test still rejects its points.
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                auto it = cells.find(
                    key(static_cast<std::int32_t>(cx + dx), static_cast<std::int32_t>(cy + dy)));
                if (it == cells.end()) continue;
                for (std::size_t j : it->second) {
                    if (taken[j]) continue;
                    if (std::hypot(points[j].x - first.x, points[j].y - first.y) < kRadius) {
                        taken[j] = true;
                        members.push_back(j);
                    }
                }
            }
        }
        // The first point already has the lowest index. Sorting the rest makes the floating-point
        // sums independent of the order in which the cells were visited.
        std::sort(members.begin() + 1, members.end());
        double sx = 0, sy = 0;
        for (std::size_t j : members) {
            sx += points[j].x;
            sy += points[j].y;
        }
        const auto count = static_cast<double>(members.size());
        // The mean stands for the cluster: points at x = 100, 104 and 111 become one at 105.
        centres.push_back({sx / count, sy / count});
    }
    return centres;
}

}  // namespace tarvenel::image_detection
