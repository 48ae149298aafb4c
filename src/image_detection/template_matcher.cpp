/*
 * Turns bishop detections into rooks when a side has no rook at all and the image supports the
 * change. apply_template_fallback selects the sides by their piece counts, checks that the board
 * has a familiar colour theme, then cuts out each bishop's square and reduces it to a mask of grey
 * pixels. match_score compares that mask with the two shapes drawn by render_template, and the
 * strongest candidates are relabelled in place. Just the class of a detection changes; its box,
 * confidences and scores stay as they were.
 */
#include "image_detection/template_matcher.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "image_detection/pixels.h"
#include "app/log.h"

namespace tarvenel::image_detection {
namespace {

constexpr std::string_view kTarget = "tarvenel::image_detection::template_matcher";

struct Theme {
    Rgb light, dark;
};
constexpr std::array<Theme, 2> kThemes{{
    {{238, 238, 210}, {118, 150, 86}},  // green
    {{240, 217, 181}, {181, 136, 99}},  // brown
}};

double distance(const Rgb& a, const Rgb& b) {
    double sum = 0;
    for (int c = 0; c < 3; ++c) sum += (double(a[c]) - b[c]) * (double(a[c]) - b[c]);
    return std::sqrt(sum);
}

// Takes the median of each channel over a patch of up to 13 x 13 pixels around the square's
// centre, clipped to the image, so a minority of stray pixels doesn't shift the result. The image
// must have three channels.
Rgb square_colour(const cv::Mat& image, int row, int column, float sq_w, float sq_h) {
    const int cx = saturate_trunc<int>((column + 0.5f) * sq_w);
    const int cy = saturate_trunc<int>((row + 0.5f) * sq_h);
    std::array<std::vector<std::uint8_t>, 3> channels;
    for (int y = std::max(0, cy - 6); y <= std::min(image.rows - 1, cy + 6); ++y) {
        const std::uint8_t* p = image.ptr<std::uint8_t>(y);
        for (int x = std::max(0, cx - 6); x <= std::min(image.cols - 1, cx + 6); ++x)
            for (int c = 0; c < 3; ++c) channels[c].push_back(p[x * 3 + c]);
    }
    Rgb colour{0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        auto& v = channels[c];
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        colour[c] = v[v.size() / 2];
    }
    return colour;
}

// Samples 16 squares in two rows that are empty in the starting position, eight light and eight
// dark with the top left square light. The medians still give the board's colours when up to three
// squares of a shade are covered by pieces.
bool known_theme(const cv::Mat& image) {
    const float sq_w = image.cols / 8.0f, sq_h = image.rows / 8.0f;
    std::vector<Rgb> light, dark;
    for (int row : {2, 5}) {
        for (int column = 0; column < 8; ++column) {
            Rgb colour = square_colour(image, row, column, sq_w, sq_h);
            ((row + column) % 2 == 0 ? light : dark).push_back(colour);
        }
    }
    Rgb board_light = median_rgb(light), board_dark = median_rgb(dark);
    // The worse of the two distances counts, so both shades must fit the same theme. A light
    // square of (230, 230, 200) lies about 15 from the green theme's light shade and passes.
    for (const Theme& theme : kThemes)
        if (std::max(distance(board_light, theme.light), distance(board_dark, theme.dark)) <= 30.0)
            return true;
    return false;
}

}  // namespace

// Each channel is sorted on its own, so the result need not be one of the inputs: (10, 200, 0),
// (20, 100, 0) and (30, 150, 0) give (20, 150, 0).
Rgb median_rgb(std::vector<Rgb> colours) {
    if (colours.empty()) return {0, 0, 0};
    Rgb out{};
    for (int c = 0; c < 3; ++c) {
        std::vector<std::uint8_t> v;
        v.reserve(colours.size());
        for (const Rgb& colour : colours) v.push_back(colour[c]);
        std::sort(v.begin(), v.end());
        out[c] = v[v.size() / 2];
    }
    return out;
}

// Both shapes are 48 wide and 20 high, 255 on 0. The rook is four bars, 7 wide with gaps of 3, on
// a solid base; the bishop is a wedge that widens downwards.
cv::Mat render_template(bool bishop) {
    cv::Mat t = cv::Mat::zeros(20, 48, CV_8U);
    if (!bishop) {
        for (int y = 0; y <= 12; ++y)
            for (int start : {5, 15, 25, 35})
                for (int x = start; x <= start + 6; ++x) t.at<std::uint8_t>(y, x) = 255;
        for (int y = 13; y <= 19; ++y)
            for (int x = 5; x <= 42; ++x) t.at<std::uint8_t>(y, x) = 255;
        return t;
    }
    for (int y = 0; y < 20; ++y) {
        // Half the wedge's width: 2 in the top row, 6 in row 10 (columns 18 to 29) and 9 in the
        // last.
        const int k = static_cast<int>(2.0f + 8.0f * static_cast<float>(y) / 20.0f);
        for (int x = 24 - k; x <= 24 + k - 1; ++x) {
            if (y <= 2 && std::abs(x - 24) <= 1) continue;
            t.at<std::uint8_t>(y, x) = 255;
        }
    }
    return t;
}

// Slides the template over every position and keeps the best normalised correlation, between 0 and
// 1 up to rounding. No mean is subtracted, so a fully lit window still scores well: the rook
// lights 630 of its 960 pixels and gets sqrt(630 / 960), about 0.81, which is why callers compare
// two scores. A template as wide or as high as the image gives 0.
float match_score(const cv::Mat& image, const cv::Mat& templ) {
    if (templ.cols >= image.cols || templ.rows >= image.rows) return 0.0f;
    double templ_energy = 0;
    for (int y = 0; y < templ.rows; ++y)
        for (int x = 0; x < templ.cols; ++x) {
            double v = templ.at<std::uint8_t>(y, x);
            templ_energy += v * v;
        }
    double best = 0;
    for (int oy = 0; oy + templ.rows <= image.rows; ++oy) {
        for (int ox = 0; ox + templ.cols <= image.cols; ++ox) {
            double cross = 0, energy = 0;
            for (int y = 0; y < templ.rows; ++y) {
                const std::uint8_t* ip = image.ptr<std::uint8_t>(oy + y) + ox;
                const std::uint8_t* tp = templ.ptr<std::uint8_t>(y);
                for (int x = 0; x < templ.cols; ++x) {
                    cross += double(ip[x]) * tp[x];
                    energy += double(ip[x]) * ip[x];
                }
            }
            double norm = std::sqrt(energy * templ_energy);
            // A zero norm means the window or the template is all black; cross is then 0 too, and
            // so is the score.
            double score = norm == 0 ? cross : cross / norm;
            best = std::max(best, score);
        }
    }
    return static_cast<float>(std::max(best, 0.0));
}

void apply_template_fallback(std::vector<Detection>& detections, const cv::Mat& image) {
    int counts[12] = {};
    int black = 0, white = 0;
    for (const Detection& d : detections) {
        if (d.cls < 12) ++counts[d.cls];
        if (d.cls <= 5) ++black;
        else if (d.cls <= 11) ++white;
    }
    // Classes 11 and 5 are the rooks, 6 and 0 the bishops. Two bishops and four other white pieces
    // without a rook qualify; a single detected rook rules the side out.
    const bool examine_white = counts[11] == 0 && counts[6] >= 2 && white >= 6;
    const bool examine_black = counts[5] == 0 && counts[0] >= 2 && black >= 6;
    if (!examine_white && !examine_black) return;
    // The theme matters because the mask further down separates pieces from the board by colour
    // alone.
    if (image.cols < 8 || image.rows < 8 || !known_theme(image)) {
        log::info(kTarget, "[template-fallback] theme unknown, skipping");
        return;
    }
    const float sq_w = image.cols / 8.0f, sq_h = image.rows / 8.0f;
    for (bool white_side : {true, false}) {
        if (white_side ? !examine_white : !examine_black) continue;
        cv::Mat rook = render_template(false), bishop = render_template(true);
        if (sq_w < 8 || sq_h < 8) continue;
        const unsigned bishop_cls = white_side ? 6 : 0, rook_cls = white_side ? 11 : 5;
        struct Candidate {
            std::size_t index;
            float ratio;
        };
        std::vector<Candidate> candidates;
        for (std::size_t i = 0; i < detections.size(); ++i) {
            const Detection& d = detections[i];
            if (d.cls != bishop_cls) continue;
            const double col_f = d.cx / sq_w;
            // Uses the box's bottom edge less half a square, so a tall box counts for the square
            // it stands on. With 80-pixel squares, cy 155 and h 110 give (155 + 55 - 40) / 80 =
            // 2.1, row 2, where the centre alone would give row 1. Boxes must be in the pixels of
            // this image.
            const double row_f = (d.cy + d.h / 2 - sq_h / 2) / sq_h;
            // saturate_trunc turns NaN into 0, which would pass for a real row or column.
            if (std::isnan(col_f) || std::isnan(row_f)) continue;
            const int column = saturate_trunc<int>(col_f), row = saturate_trunc<int>(row_f);
            if (column < 0 || column > 7 || row < 0 || row > 7) continue;
            // The crop spans 90% of the square's shorter side, which keeps neighbouring squares
            // out.
            const float radius = 0.45f * std::min(sq_w, sq_h);
            const float centre_x = (column + 0.5f) * sq_w, centre_y = (row + 0.5f) * sq_h;
            const int x0 = saturate_trunc<int>(std::max(centre_x - radius, 0.0f));
            const int x1 = saturate_trunc<int>(std::min(centre_x + radius, float(image.cols - 1)));
            const int y0 = saturate_trunc<int>(std::max(centre_y - radius, 0.0f));
            const int y1 = saturate_trunc<int>(std::min(centre_y + radius, float(image.rows - 1)));
            if (!(x1 > x0 && y1 > y0)) continue;
            // A fixed 64 x 64 size lets the fixed templates fit whatever the board's resolution.
            cv::Mat crop =
                resample(image(cv::Rect(x0, y0, x1 - x0, y1 - y0)), 64, 64, Filter::Triangle);
            cv::Mat mask(64, 64, CV_8U);
            int foreground = 0;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const std::uint8_t* p = crop.ptr<std::uint8_t>(y) + x * 3;
                    int chroma =
                        std::abs(p[0] - p[1]) + std::abs(p[1] - p[2]) + std::abs(p[0] - p[2]);
                    // The least colourful theme shade, (238, 238, 210), has a chroma of 56, so
                    // board squares become 0 while grey piece pixels become 255.
                    bool grey = chroma < 25;
                    mask.at<std::uint8_t>(y, x) = grey ? 255 : 0;
                    foreground += grey;
                }
            }
            const float fraction = foreground / 4096.0f;
            // Accepts 123 to 2048 of the 4096 pixels; outside that the mask is nearly empty or
            // more than half filled.
            if (fraction < 0.03f || fraction > 0.5f) {
                log::debug(
                    kTarget,
                    "[template-fallback] skip ({:.0f},{:.0f}) fg_frac={:.3f} outside trust band",
                    d.cx, d.cy, fraction);
                continue;
            }
            const float rook_score = match_score(mask, rook);
            const float bishop_score = match_score(mask, bishop);
            // The minimum of 0.05 avoids a division by zero and stops a tiny bishop score from
            // inflating the ratio.
            const float floor = std::max(bishop_score, 0.05f);
            const float ratio = rook_score / floor;
            log::debug(
                kTarget,
                "[template-fallback] probe ({:.0f},{:.0f}) fg_frac={:.3f} rook={:.3f} bishop={:.3f} "
                "ratio={:.3f}",
                d.cx, d.cy, fraction, rook_score, bishop_score, ratio);
            // With a bishop score of 0.50 the rook needs more than 0.65. The absolute limit of
            // 0.15 takes over when the bishop score is below about 0.115.
            if (rook_score > 1.3f * floor && rook_score > 0.15f) {
                log::info(kTarget,
                          "[template-fallback] candidate flip bishop->rook at ({:.0f},{:.0f}) "
                          "rook_score={:.3f} bishop_score={:.3f} ratio={:.3f}",
                          d.cx, d.cy, rook_score, bishop_score, ratio);
                candidates.push_back({i, ratio});
            }
        }
        // NaN must be mapped to a real order, since comparing it directly would break the ordering
        // std::stable_sort relies on.
        auto key = [](float ratio) { return std::isnan(ratio) ? -INFINITY : ratio; };
        std::stable_sort(
            candidates.begin(), candidates.end(),
            [&](const Candidate& a, const Candidate& b) { return key(a.ratio) > key(b.ratio); });
        // At most two flips per side, the number of rooks a side starts with; equal ratios keep
        // detection order.
        if (candidates.size() > 2) candidates.resize(2);
        // The stored indices remain valid because detections is neither resized nor reordered
        // here.
        for (const Candidate& c : candidates) {
            Detection& d = detections[c.index];
            log::info(
                kTarget,
                "[template-fallback] flipped bishop->rook at ({:.0f},{:.0f}) class {} -> {} ratio={:.3f}",
                d.cx, d.cy, d.cls, rook_cls, c.ratio);
            d.cls = rook_cls;
        }
    }
}

}  // namespace tarvenel::image_detection
