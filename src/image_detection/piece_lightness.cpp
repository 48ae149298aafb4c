// The colour of a piece by the paint it is drawn in: on one screenshot every white piece is
// filled alike and every black piece alike, so a piece the network gives one colour but whose
// drawing is as light as the other colour's pieces takes the other colour.
//
// A square's drawing is read on a 32 x 32 copy of its cell, lightly blurred: the pixels unlike
// both the cell's own background and the board's two square colours are the piece's ink, the
// piece is what its ink encloses (so a fill matching the square counts), and its lightness is
// the mean luma there. Light, dark and highlighted squares read one drawing alike; a circle
// drawn round the square is left out of the ink.

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "image_detection/piece_detector.h"
#include "image_detection/pixels.h"
#include "app/log.h"

namespace tarvenel::image_detection {
namespace {

constexpr std::string_view kTarget = "tarvenel::image_detection::piece_lightness";

constexpr int kSide = 32;      // a cell's side in the copy read
constexpr int kRing = 2;       // the cell's border that shows its background
constexpr int kCorner = 6;     // corners left out: coordinates and capture rings sit there
constexpr float kInk = 24.0f;  // least colour step (over the board's noise) that is ink
constexpr float kInkRamp = 32.0f;
constexpr float kLeastInk = 20.0f;  // less ink than this: too little drawing to judge
/// Circles drawn round a square lie between these radii from the cell's centre.
constexpr float kRingFrom = 12.5f, kRingTo = 16.5f;
constexpr int kRingSectors = 16, kRingLeastSectors = 12;
constexpr float kPi = 3.14159265f;
/// The two colours' drawings must differ at least this much in lightness (median of each).
constexpr float kSidesApart = 0.1f;
/// A piece lies this far past the midpoint of the medians, and at most kBeyondRangeShare
/// beyond the other colour's range, as shares of the medians' gap.
constexpr float kPastMiddleShare = 0.25f;
constexpr float kBeyondRangeShare = 0.1f;
/// A piece whose other colour the network scores at least this share of its own is doubted.
constexpr float kUnsure = 0.1f;
/// A network that gives the other colour at least this share of its own is torn between them.
constexpr float kTorn = 0.15f;
/// A network that gives the other colour less than this share of its own is left alone; a
/// piece drawn at least as far over as the other colour's median needs less doubt.
constexpr float kLeastDoubt = 0.03f;
constexpr float kOverMedianShare = 0.5f;
constexpr float kLeastDoubtOverMedian = 0.003f;
/// Two queens of a colour drawn this share of the gap apart in lightness are not alike.
constexpr float kQueensApartShare = 0.4f;

using Rgb = std::array<float, 3>;

float colour_step(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

Rgb median_colour(const std::vector<Rgb>& colours) {
    Rgb median{};
    std::vector<float> channel(colours.size());
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < colours.size(); ++i) channel[i] = colours[i][c];
        median[c] = median_of(channel.begin(), channel.end());
    }
    return median;
}

bool in_ring(int x, int y) {
    return x < kRing || y < kRing || x >= kSide - kRing || y >= kSide - kRing;
}

bool in_corner(int x, int y) {
    return (x < kCorner || x >= kSide - kCorner) && (y < kCorner || y >= kSide - kCorner);
}

/// Per pixel of a cell's copy, row by row, how much it is ink (0..1).
using CellInk = std::array<float, std::size_t{kSide} * kSide>;

/// How far the centre of a cell's pixel column or row `v` lies from the cell's centre.
float from_centre(int v) { return static_cast<float>(v) + 0.5f - kSide / 2.0f; }

bool on_ring(int x, int y) {
    const float r = std::hypot(from_centre(x), from_centre(y));
    return r >= kRingFrom && r <= kRingTo;
}

/// Whether a cell's ink (per pixel, 0..1) holds a circle round the cell: ink on the ring in
/// nearly every direction, which no piece has (a piece is narrower than it is tall).
bool ringed(const CellInk& shares) {
    std::array<bool, kRingSectors> inked{};
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (!on_ring(x, y) || shares[y * kSide + x] < 0.5f) continue;
            const float angle = std::atan2(from_centre(y), from_centre(x));
            const auto sector = static_cast<int>((angle + kPi) / (2 * kPi) * kRingSectors);
            inked[std::min(sector, kRingSectors - 1)] = true;
        }
    return std::count(inked.begin(), inked.end(), true) >= kRingLeastSectors;
}

/// The lightness of each of the 64 cells' drawings, row by row from the top left.
std::array<float, 64> cell_lightness(const cv::Mat& image) {
    cv::Mat small = resample(image, 8 * kSide, 8 * kSide, Filter::Triangle);
    cv::GaussianBlur(small, small, cv::Size(5, 5), 0.7);
    const auto pixel = [&](int cell, int x, int y) {
        const std::uint8_t* p = small.ptr<std::uint8_t>((cell / 8) * kSide + y) +
                                (std::ptrdiff_t{cell % 8} * kSide + x) * 3;
        return Rgb{float(p[0]), float(p[1]), float(p[2])};
    };
    std::array<Rgb, 64> background{};
    std::array<float, 64> spread{};
    for (int cell = 0; cell < 64; ++cell) {
        std::vector<Rgb> ring;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (in_ring(x, y)) ring.push_back(pixel(cell, x, y));
        background[cell] = median_colour(ring);
        std::vector<float> steps;
        steps.reserve(ring.size());
        for (const Rgb& rgb : ring) steps.push_back(colour_step(rgb, background[cell]));
        spread[cell] = median_of(steps.begin(), steps.end());
    }
    std::array<Rgb, 2> squares{};
    for (int parity = 0; parity < 2; ++parity) {
        std::vector<Rgb> same;
        for (int cell = 0; cell < 64; ++cell)
            if ((cell / 8 + cell % 8) % 2 == parity) same.push_back(background[cell]);
        squares[parity] = median_colour(same);
    }
    // A textured board raises the step that counts as ink.
    const float threshold = kInk + median_of(spread.begin(), spread.end());

    std::array<float, 64> lightness{};
    lightness.fill(NAN);
    for (int cell = 0; cell < 64; ++cell) {
        CellInk shares{};
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                if (in_corner(x, y)) continue;
                const Rgb rgb = pixel(cell, x, y);
                const float step =
                    std::min({colour_step(rgb, background[cell]), colour_step(rgb, squares[0]),
                              colour_step(rgb, squares[1])});
                shares[y * kSide + x] = std::clamp((step - threshold) / kInkRamp, 0.0f, 1.0f);
            }
        // A circle drawn round the piece (a user's mark, a capture ring) is not its drawing,
        // and would enclose the square's colour with the piece.
        if (ringed(shares))
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    if (on_ring(x, y)) shares[y * kSide + x] = 0;
        // Outside the piece is what the border reaches through pixels that are not ink.
        cv::Mat outside(kSide + 2, kSide + 2, CV_8UC1, cv::Scalar(0));
        float ink = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                ink += shares[y * kSide + x];
                if (shares[y * kSide + x] >= 0.5f) outside.at<std::uint8_t>(y + 1, x + 1) = 255;
            }
        if (ink < kLeastInk) continue;
        cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(128));
        double sum = 0;
        int inside = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                if (outside.at<std::uint8_t>(y + 1, x + 1) == 128) continue;
                const Rgb rgb = pixel(cell, x, y);
                sum += (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255.0;
                ++inside;
            }
        if (inside > 0) lightness[cell] = static_cast<float>(sum / inside);
    }
    return lightness;
}

bool has_scores(const Detection& d) {
    return std::any_of(d.scores.begin(), d.scores.end(), [](float s) { return s > 0; });
}

}  // namespace

std::vector<float> drawing_lightness(const std::vector<Detection>& detections,
                                     const cv::Mat& image) {
    std::vector<float> lightness(detections.size(), NAN);
    if (detections.empty() || image.empty()) return lightness;
    const std::array<float, 64> cells = cell_lightness(image);
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const auto cell = anchor_cell(detections[i]);
        if (cell && detections[i].cls < kClassCount && has_scores(detections[i]))
            lightness[i] = cells[cell->first * 8 + cell->second];
    }
    return lightness;
}

void match_side_lightness(std::vector<Detection>& detections, const std::vector<float>& lightness) {
    const std::size_t n = std::min(detections.size(), lightness.size());
    const auto judged = [&](std::size_t i) {
        return !std::isnan(lightness[i]) && detections[i].cls < kClassCount;
    };
    std::array<std::vector<float>, 2> sides;  // black, white
    for (std::size_t i = 0; i < n; ++i)
        if (judged(i)) sides[is_white_class(detections[i].cls)].push_back(lightness[i]);
    if (sides[0].size() < 3 || sides[1].size() < 3) return;
    std::array<float, 2> median{};
    for (std::size_t side = 0; side < 2; ++side)
        median[side] = median_of(sides[side].begin(), sides[side].end());
    const float gap = median[1] - median[0];
    if (!(gap >= kSidesApart)) return;  // white drawn clearly lighter, or nothing to go on

    // A piece whose colour the network doubts says nothing of how this board paints the
    // colours: most such are misread (a black king read white, say). The others' lightness
    // must keep the colours apart: one piece of a colour drawn among the other's is a set
    // that paints a type its own way, and lightness is not the colour there.
    const auto other_class = [](unsigned cls) { return is_white_class(cls) ? cls - 6 : cls + 6; };
    const auto doubted = [&](const Detection& d) {
        return d.scores[other_class(d.cls)] >= kUnsure * d.scores[d.cls];
    };
    const float middle = (median[0] + median[1]) / 2;
    // How far lightness `l` lies past the midpoint toward the other colour of a piece of
    // colour `white`, as a share of the medians' gap.
    const auto past_middle = [&](float l, bool white) {
        return (white ? middle - l : l - middle) / gap;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!judged(i)) continue;
        Detection& d = detections[i];
        const bool white = is_white_class(d.cls);
        // The other pieces of each colour, as read now.
        float own_lo = INFINITY, own_hi = -INFINITY, other_lo = INFINITY, other_hi = -INFINITY;
        int own = 0, other = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i || !judged(j) || doubted(detections[j])) continue;
            const float l = lightness[j];
            if (is_white_class(detections[j].cls) == white) {
                own_lo = std::min(own_lo, l);
                own_hi = std::max(own_hi, l);
                ++own;
            } else {
                other_lo = std::min(other_lo, l);
                other_hi = std::max(other_hi, l);
                ++other;
            }
        }
        if (!(own_hi < other_lo || other_hi < own_lo)) continue;  // the colours overlap
        const unsigned cls = other_class(d.cls);
        // Clearly past the midpoint on the other colour's side, and not far beyond that
        // colour's lightest or darkest piece (a piece lit by a highlight is not paint). A
        // piece the network is torn over needs only to lie within the medians' reach: a
        // sparse board leaves too few other pieces to span a colour's range.
        const float l = lightness[i], beyond = kBeyondRangeShare * gap;
        const float past = past_middle(l, white);
        const bool torn = d.scores[cls] >= kTorn * d.scores[d.cls];
        if (torn ? !(past >= kPastMiddleShare && past <= 1 + kBeyondRangeShare)
                 : own < 2 || other < 3 ||
                       !(past >= kPastMiddleShare && l >= other_lo - beyond &&
                         l <= other_hi + beyond))
            continue;
        const float least_doubt = past >= kOverMedianShare ? kLeastDoubtOverMedian : kLeastDoubt;
        if (!(d.scores[cls] >= least_doubt * d.scores[d.cls])) continue;  // the network is sure
        log::info(
            kTarget,
            "[colour] ({:.0f},{:.0f}): '{}' -> '{}', drawn {:.2f} light (black {:.2f}, white {:.2f})",
            d.cx, d.cy, class_letter(d.cls), class_letter(cls), l, median[0], median[1]);
        d.cls = cls;
    }

    // Two queens of one colour and none of the other: a set draws its queens alike, so of a
    // pair drawn far apart the one on the other colour's side of the midpoint is that
    // colour's queen, however sure the network is (a set may draw its white queen with more
    // dark lines than its other white pieces, which then read it black).
    constexpr unsigned kBlackQueen = 4, kWhiteQueen = kBlackQueen + 6;
    for (const unsigned queen : {kBlackQueen, kWhiteQueen}) {
        const bool white = is_white_class(queen);
        std::vector<std::size_t> queens, others;
        for (std::size_t i = 0; i < n; ++i) {
            if (detections[i].cls == queen) queens.push_back(i);
            if (detections[i].cls == other_class(queen)) others.push_back(i);
        }
        if (queens.size() != 2 || !others.empty() || !judged(queens[0]) || !judged(queens[1]))
            continue;
        // toward: how far toward the other colour's paint each queen is drawn.
        const auto toward = [&](std::size_t i) { return white ? -lightness[i] : lightness[i]; };
        const std::size_t odd = toward(queens[0]) > toward(queens[1]) ? queens[0] : queens[1];
        const std::size_t twin = odd == queens[0] ? queens[1] : queens[0];
        if (past_middle(lightness[odd], white) < 0 ||
            toward(odd) - toward(twin) < kQueensApartShare * gap)
            continue;
        Detection& d = detections[odd];
        log::info(kTarget,
                  "[colour] ({:.0f},{:.0f}): '{}' -> '{}', drawn {:.2f} light, its twin {:.2f}",
                  d.cx, d.cy, class_letter(d.cls), class_letter(other_class(d.cls)), lightness[odd],
                  lightness[twin]);
        d.cls = other_class(d.cls);
    }
}

}  // namespace tarvenel::image_detection
