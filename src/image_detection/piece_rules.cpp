// The clean-up rules of the piece detector, the grid mapping, the empty-cell scan and the
// rescue filter. All work in the 640 x 640 space of the model input, 80-pixel cells.

#include <algorithm>
#include <cmath>

#include "image_detection/piece_detector.h"
#include "image_detection/pixels.h"
#include "app/log.h"

namespace tarvenel::image_detection {
namespace {

// Repairs a list of detections in place by pixel evidence and by chess rules, then places the list
// on an 8 x 8 grid. The class number ties the steps together: 0 to 5 are black, 6 to 11 the same
// types in white, so adding or subtracting 6 changes the colour alone. The early rules judge a
// detection by the pixels under it or by its second-best class; apply_piece_constraints works from
// the full score table instead. anchor_cell gives the constraints, the grid and the rescue filter
// one shared idea of which square a box stands on. After a first grid is built, scan_empty_cells
// reports empty squares that show drawing, and rescue_filter uses that report to admit further
// detections.
constexpr std::string_view kTarget = "tarvenel::image_detection::piece_detector";

/// A network this sure is nearly always right on colour; the brightness rule judges the rest.
constexpr float kTrustedColourConfidence = 0.5f;

/// Truncation toward zero with negatives (and NaN) at 0.
int cell_index(double value) { return std::max(0, saturate_trunc<int>(value)); }

// Gives NaN a fixed place in both sort directions: last where sort_by_confidence sorts downward,
// first where of_class sorts upward, so there a NaN score counts as the weakest.
float confidence_key(float confidence) { return std::isnan(confidence) ? -INFINITY : confidence; }

// Population standard deviation of the luma over a rectangle whose bounds are inclusive at both
// ends. The caller must keep the bounds inside the image, since rows and pixels are read
// unchecked.
double luma_std(const cv::Mat& image, int x0, int y0, int x1, int y1) {
    double sum = 0, sum_sq = 0;
    std::size_t n = 0;
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(x1 - x0 + 1) * (y1 - y0 + 1));
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t* p = image.ptr<std::uint8_t>(y) + std::ptrdiff_t{x0} * 3;
        for (int x = x0; x <= x1; ++x, p += 3) values.push_back(luma(p));
    }
    for (float v : values) sum += v;
    n = values.size();
    // An empty rectangle reads as perfectly flat instead of dividing by zero.
    if (n == 0) return 0;
    double mean = sum / static_cast<double>(n);
    for (float v : values) sum_sq += (v - mean) * (v - mean);
    return std::sqrt(sum_sq / static_cast<double>(n));
}

// The three pairwise differences add up to twice the gap between the largest and smallest channel:
// (200, 190, 180) gives 10 + 10 + 20 = 40. A limit of 25 therefore admits a gap of up to 12.
int chroma(const std::uint8_t* p) {
    return std::abs(p[0] - p[1]) + std::abs(p[1] - p[2]) + std::abs(p[0] - p[2]);
}

// Insufficient leaves the network's colour as it is; the other two may move the class by 6.
enum class Evidence { White, Black, Insufficient };

// Turns bishops into another type when the piece counts of their colour look implausible and the
// network's second choice names that type. The counts are taken once before any flip, so each
// bishop of a colour faces the same verdict from `suspect`, however many were flipped before it.
void flip_by_alternative(std::vector<Detection>& detections, unsigned bishop_black,
                         unsigned other_black, bool (*suspect)(int bishops, int others),
                         std::string_view what) {
    int bishops[2] = {0, 0}, others[2] = {0, 0};
    for (const Detection& d : detections) {
        if (d.cls == bishop_black) ++bishops[0];
        if (d.cls == bishop_black + 6) ++bishops[1];
        if (d.cls == other_black) ++others[0];
        if (d.cls == other_black + 6) ++others[1];
    }
    for (Detection& d : detections) {
        for (int white = 0; white < 2; ++white) {
            const unsigned bishop = bishop_black + 6 * white, other = other_black + 6 * white;
            if (d.cls != bishop || !suspect(bishops[white], others[white])) continue;
            // The second choice must be the wanted type in the same colour, with at least a tenth
            // of the first choice's confidence: a bishop at 0.60 needs about 0.06. The negated
            // comparison also turns away NaN.
            if (d.alt_cls != other || !(d.alt_confidence >= 0.1f * d.confidence)) continue;
            log::info(
                kTarget,
                "[disambiguation] flipping bishop->{} at ({:.0f},{:.0f}) class {} conf={:.3f} alt_{}={:.3f}",
                what, d.cx, d.cy, d.cls, d.confidence, what, d.alt_confidence);
            // Swapping keeps the bishop reading as the alternative, so nothing is lost for later
            // rules; the detection now carries the lower confidence, for example 0.08 after 0.60.
            std::swap(d.cls, d.alt_cls);
            std::swap(d.confidence, d.alt_confidence);
            break;
        }
    }
}

}  // namespace

// Puts the most confident index first; equal confidences keep their incoming order. The detections
// themselves do not move, so the indices stay valid.
void sort_by_confidence(std::vector<std::size_t>& indices,
                        const std::vector<Detection>& detections) {
    // NaN sorts after every number, so the order stays a strict weak ordering.
    std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        return confidence_key(detections[a].confidence) > confidence_key(detections[b].confidence);
    });
}

// Compares the paint in the middle of a weak detection's box with the colour of its square, and
// moves the class by 6 when the evidence is clear. Type, confidence, alternative and scores are
// left untouched, so the alternative may afterwards belong to the other colour.
void correct_detection_colours(std::vector<Detection>& detections, const cv::Mat& image) {
    const int W = image.cols, H = image.rows;
    const float cw = static_cast<float>(W) * 0.125f, ch = static_cast<float>(H) * 0.125f;
    for (Detection& d : detections) {
        if (d.confidence >= kTrustedColourConfidence) continue;
        // The sample is a square reaching a quarter of the box's shorter side each way, its centre
        // moved down toward the piece's body. A 60 x 72 box centred at (120, 120) gives r = 15 and
        // cy = 128.64, so x runs 105..135 and y 113..143.
        const float r = 0.25f * std::min(d.w, d.h);
        const float cy = d.cy + 0.12f * d.h;
        auto clamp_x = [&](float v) {
            return saturate_trunc<int>(std::clamp(v, 0.0f, float(W - 1)));
        };
        auto clamp_y = [&](float v) {
            return saturate_trunc<int>(std::clamp(v, 0.0f, float(H - 1)));
        };
        const int x0 = clamp_x(d.cx - r), x1 = clamp_x(d.cx + r), y0 = clamp_y(cy - r),
                  y1 = clamp_y(cy + r);
        // A box too thin to span two pixels each way, or one clamped flat against the image edge,
        // offers nothing to measure and keeps its class.
        if (!(x0 < x1 && y0 < y1)) continue;

        const int column = std::clamp(cell_index(d.cx / cw), 0, 7);
        const int row = std::clamp(cell_index(std::max(d.cy - d.h / 2, 0.0f) / ch), 0, 7);
        // The square's colour is read at four points a tenth of a cell in from its corners, away
        // from the piece in the middle. For column 1 of a 640-pixel image these are x = 88 and x =
        // 152.
        const int xa =
            std::clamp(saturate_trunc<int>(static_cast<float>(column) * cw + 0.1f * cw), 0, W - 1);
        const int xb = std::clamp(
            saturate_trunc<int>(static_cast<float>(column + 1) * cw - 0.1f * cw), 0, W - 1);
        const int ya =
            std::clamp(saturate_trunc<int>(static_cast<float>(row) * ch + 0.1f * ch), 0, H - 1);
        const int yb =
            std::clamp(saturate_trunc<int>(static_cast<float>(row + 1) * ch - 0.1f * ch), 0, H - 1);
        int sum[3] = {0, 0, 0};
        for (auto [x, y] : {std::pair{xa, ya}, {xb, ya}, {xa, yb}, {xb, yb}}) {
            const std::uint8_t* p = image.ptr<std::uint8_t>(y) + std::ptrdiff_t{x} * 3;
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
        // Four samples sum to at most 1020, so the shift by two brings each channel back within a
        // byte.
        const std::uint8_t average[3] = {static_cast<std::uint8_t>(sum[0] >> 2),
                                         static_cast<std::uint8_t>(sum[1] >> 2),
                                         static_cast<std::uint8_t>(sum[2] >> 2)};
        const float sq_lum = luma(average);
        const int sq_chrom = chroma(average);
        // On a very light or very dark square that has a tint, the square's own pixels would pass
        // for white or black paint. There the judgement rests on the near-grey pixels instead of
        // on brightness alone.
        const bool chrom_path = (sq_lum > 180 || sq_lum < 70) && sq_chrom > 12;

        Evidence evidence = Evidence::Insufficient;
        std::size_t total = 0, grey = 0, grey_bright = 0, bright = 0, dark = 0;
        for (int y = y0; y <= y1; ++y) {
            const std::uint8_t* p = image.ptr<std::uint8_t>(y) + std::ptrdiff_t{x0} * 3;
            for (int x = x0; x <= x1; ++x, p += 3) {
                const float l = luma(p);
                ++total;
                if (l > 180) ++bright;
                if (l < 70) ++dark;
                if (chroma(p) < 25) {
                    ++grey;
                    if (l > 200) ++grey_bright;
                }
            }
        }
        if (chrom_path) {
            // Fewer than 50 near-grey pixels decide nothing, and shares between 0.13 and 0.23 are
            // left open. Of 400 grey pixels, 100 bright ones (0.25) mean white, 80 (0.20) mean
            // nothing and 50 (0.125) mean black.
            if (grey >= 50) {
                const double share = double(grey_bright) / static_cast<double>(grey);
                if (share > 0.23) evidence = Evidence::White;
                else if (share <= 0.13) evidence = Evidence::Black;
            }
        } else {
            // One side must both be present and outweigh the other. Bright 0.30 against dark 0.20
            // reads white; bright 0.20 against dark 0.28 stays undecided, because black needs a
            // lead of more than 0.1. The total cannot be zero after the check on the sample's
            // bounds.
            const double fb = double(bright) / static_cast<double>(total),
                         fd = double(dark) / static_cast<double>(total);
            if (fb > 0.15 && fb - fd > 0.05) evidence = Evidence::White;
            else if (fd > 0.1 && fd - fb > 0.1) evidence = Evidence::Black;
        }
        const unsigned before = d.cls;
        // The range checks keep a class already of the right colour from moving again, and leave
        // numbers of 12 and above alone.
        if (evidence == Evidence::White && d.cls < 6) d.cls += 6;
        else if (evidence == Evidence::Black && d.cls >= 6 && d.cls < 12) d.cls -= 6;
        if (evidence == Evidence::Insufficient)
            log::debug(
                kTarget,
                "[colour] insufficient evidence at ({:.0f},{:.0f}) class={} chrom_path={} sq_lum={:.0f} sq_chrom={}",
                d.cx, d.cy, d.cls, chrom_path, sq_lum, sq_chrom);
        else if (before != d.cls)
            log::debug(
                kTarget,
                "[colour] corrected class {} -> {} at ({:.0f},{:.0f}) chrom_path={} sq_lum={:.0f} sq_chrom={}",
                before, d.cls, d.cx, d.cy, chrom_path, sq_lum, sq_chrom);
        else
            log::debug(
                kTarget,
                "[colour] confirmed class {} at ({:.0f},{:.0f}) chrom_path={} sq_lum={:.0f} sq_chrom={}",
                d.cls, d.cx, d.cy, chrom_path, sq_lum, sq_chrom);
    }
}

// Answers true whenever it cannot judge, so a detection is dropped on positive evidence of a flat
// square and not for want of evidence. The square is found as in anchor_cell, but scaled to the
// image's actual size.
bool stays_on_cell(const Detection& d, const cv::Mat& image) {
    if (d.confidence >= 0.4f) return true;
    const int W = image.cols, H = image.rows;
    const float cw = static_cast<float>(W) / 8.0f, ch = static_cast<float>(H) / 8.0f;
    const int column = cell_index(d.cx / cw);
    const int row = cell_index((d.cy + d.h / 2 - ch / 2) / ch);
    // A box off the board has no square to test; it is kept here and left out later, when the grid
    // is filled.
    if (column > 7 || row > 7) return true;
    // The patch reaches a fifth of a cell each way from the cell's centre, not the box's: for
    // column 1 of 80-pixel cells it spans x = 104..136, clear of the square's borders.
    const float m = 0.2f * std::min(cw, ch);
    const float px = (static_cast<float>(column) + 0.5f) * cw,
                py = (static_cast<float>(row) + 0.5f) * ch;
    const int x0 = saturate_trunc<int>(std::max(px - m, 0.0f));
    const int x1 = saturate_trunc<int>(std::min(px + m, float(W - 1)));
    const int y0 = saturate_trunc<int>(std::max(py - m, 0.0f));
    const int y1 = saturate_trunc<int>(std::min(py + m, float(H - 1)));
    if (!(x0 < x1 && y0 < y1)) return true;
    const double deviation = luma_std(image, x0, y0, x1, y1);
    // A patch half at luma 100 and half at 140 deviates by 20 and keeps its detection; half at 100
    // and half at 120 deviates by 10 and loses it.
    if (deviation > 15.0) return true;
    log::info(
        kTarget,
        "[occupancy] dropped low-conf detection at ({:.0f},{:.0f}) class={} conf={:.2f} std={:.1f} (cell looks empty)",
        d.cx, d.cy, d.cls, d.confidence, deviation);
    return false;
}

// Erasing shifts the later detections down, so index lists or lightness values gathered beforehand
// no longer match the vector.
void suppress_low_confidence_on_uniform_cells(std::vector<Detection>& detections,
                                              const cv::Mat& image) {
    std::erase_if(detections, [&](const Detection& d) { return !stays_on_cell(d, image); });
}

// Classes 0 and 5 are the black bishop and rook. Three bishops of a colour with no rook at all
// suggest rooks misread as bishops.
void disambiguate_rook_bishop(std::vector<Detection>& detections) {
    flip_by_alternative(
        detections, 0, 5, [](int bishops, int rooks) { return bishops > 2 && rooks == 0; }, "rook");
}

// Counts afresh, so bishops an earlier rule has turned into rooks no longer add to the total.
// Three bishops and at most one knight of a colour make its bishops suspect.
void disambiguate_bishop_knight(std::vector<Detection>& detections) {
    flip_by_alternative(
        detections, 0, 2, [](int bishops, int knights) { return bishops > 2 && knights < 2; },
        "knight");
}

// The most confident king of each colour stays; the others take their second choice where it is a
// usable piece of the same colour. A king without such an alternative remains, and
// apply_piece_constraints can still settle it from the full scores.
void disambiguate_extra_king(std::vector<Detection>& detections) {
    for (unsigned king : {1u, 7u}) {
        std::vector<std::size_t> kings;
        for (std::size_t i = 0; i < detections.size(); ++i)
            if (detections[i].cls == king) kings.push_back(i);
        if (kings.size() < 2) continue;
        sort_by_confidence(kings, detections);
        const unsigned first = king == 1 ? 0 : 6;
        for (std::size_t k = 1; k < kings.size(); ++k) {
            Detection& d = detections[kings[k]];
            // Accepts the six class numbers of the king's own colour except the king: 0 to 5
            // without 1 for black, 6 to 11 without 7 for white.
            const bool same_colour_piece =
                d.alt_cls >= first && d.alt_cls < first + 6 && d.alt_cls != king;
            if (!same_colour_piece || !(d.alt_confidence >= 0.1f * d.confidence)) continue;
            log::debug(
                kTarget,
                "[disambiguation] flipping extra king->alt at ({:.0f},{:.0f}) king_class={} conf={:.3f} alt={} alt_conf={:.3f}",
                d.cx, d.cy, d.cls, d.confidence, d.alt_cls, d.alt_confidence);
            std::swap(d.cls, d.alt_cls);
            std::swap(d.confidence, d.alt_confidence);
        }
    }
}

namespace {

// Type numbers are class numbers modulo 6, so they hold for both colours.
constexpr unsigned kKingType = 1, kPawnType = 3;
/// A type scoring less than this is noise: a detection is not given it.
constexpr float kFallbackEvidence = 0.01f;
/// The least king score by which a colour without a king takes one of its pieces for it.
constexpr float kKingEvidence = 0.02f;

// A class is this base plus its type: class 9 splits into base 6 and type 3, a white pawn.
unsigned colour_base(unsigned cls) { return is_white_class(cls) ? 6 : 0; }
unsigned type_of(unsigned cls) { return cls % 6; }
// An all-zero score table marks a detection the constraints cannot reason about, and they pass
// over it.
bool has_scores(const Detection& d) {
    return std::any_of(d.scores.begin(), d.scores.end(), [](float s) { return s > 0; });
}
float type_score(const Detection& d, unsigned type) { return d.scores[type] + d.scores[type + 6]; }

/// The best-scoring type but `excluded`, when it scores at all.
std::optional<unsigned> next_type(const Detection& d, unsigned excluded) {
    std::optional<unsigned> best;
    for (unsigned type = 0; type < 6; ++type) {
        // Written as a negated comparison so that a NaN score is skipped along with the noise.
        // With the pawn excluded, queen 0.04 and bishop 0.008 leave the queen as the one
        // candidate.
        if (type == excluded || !(type_score(d, type) >= kFallbackEvidence)) continue;
        if (!best || type_score(d, type) > type_score(d, *best)) best = type;
    }
    return best;
}

void retype(Detection& d, unsigned cls, std::string_view why) {
    log::info(kTarget, "[constraints] {} at ({:.0f},{:.0f}): '{}' -> '{}' (score {:.3f})", why,
              d.cx, d.cy, class_letter(d.cls), class_letter(cls), type_score(d, type_of(cls)));
    // The old reading has to be saved before the class and confidence are overwritten. The
    // previous alternative is dropped, and the new confidence is the type's score summed over both
    // colours.
    d.alt_cls = d.cls;
    d.alt_confidence = d.confidence;
    d.cls = cls;
    d.confidence = type_score(d, type_of(cls));
}

/// Gives the detections the next-best type but `excluded`, where they have one.
void fall_back(std::vector<Detection>& detections, const std::vector<std::size_t>& which,
               unsigned excluded, std::string_view why) {
    for (std::size_t i : which) {
        Detection& d = detections[i];
        // The type changes within the detection's own colour; without a type that scores enough,
        // the detection keeps its present reading.
        if (auto type = next_type(d, excluded)) retype(d, colour_base(d.cls) + *type, why);
    }
}

/// Indices of the scored detections on the board of one class, lowest `score_of` first.
template <class Score>
std::vector<std::size_t> of_class(const std::vector<Detection>& detections, unsigned cls,
                                  Score score_of) {
    // Because boxes off the board are left out, callers may dereference anchor_cell for the
    // returned indices. Weakest first means the front is what to give up and back() is what to
    // keep.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < detections.size(); ++i)
        if (detections[i].cls == cls && has_scores(detections[i]) && anchor_cell(detections[i]))
            found.push_back(i);
    std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
        return confidence_key(score_of(detections[a])) < confidence_key(score_of(detections[b]));
    });
    return found;
}

}  // namespace

// The order matters: a pawn that falls back may become a king, so the pawn rules precede the king
// rules. Swapping a second king to the other colour comes before the extra-king rule, which would
// otherwise turn it into a different piece.
void apply_piece_constraints(std::vector<Detection>& detections) {
    const auto pawn_score = [](const Detection& d) { return type_score(d, kPawnType); };
    const auto king_score = [](const Detection& d) { return type_score(d, kKingType); };
    for (unsigned base : {0u, 6u}) {
        std::vector<std::size_t> back_rank,
            pawns = of_class(detections, base + kPawnType, pawn_score);
        // Moves the pawns on the outer rows into their own list, so they do not count toward the
        // limit of eight; the rest keep their weakest-first order.
        std::erase_if(pawns, [&](std::size_t i) {
            const int row = anchor_cell(detections[i])->first;
            if (row != 0 && row != 7) return false;
            back_rank.push_back(i);
            return true;
        });
        fall_back(detections, back_rank, kPawnType, "pawn on a back rank");
        // Cuts the list down to the surplus at its weak end: of ten pawns the two lowest-scoring
        // remain in it and fall back. With eight or fewer nothing is left to change.
        if (pawns.size() > 8) pawns.resize(pawns.size() - 8);
        else pawns.clear();
        fall_back(detections, pawns, kPawnType, "ninth pawn");
    }
    // Two kings of one colour and none of the other: one of them is the other colour's.
    for (unsigned base : {0u, 6u}) {
        const unsigned other = 6 - base;
        // Sorted by the other colour's king score alone, so back() is the king most likely to have
        // the wrong colour. Of two white kings scoring 0.02 and 0.30 as black, the second turns
        // black. Of three kings, two keep their colour and go on to the extra-king rule.
        auto kings = of_class(detections, base + kKingType,
                              [&](const Detection& d) { return d.scores[other + kKingType]; });
        if (kings.size() >= 2 && of_class(detections, other + kKingType, king_score).empty())
            retype(detections[kings.back()], other + kKingType, "second king of one colour");
    }
    for (unsigned base : {0u, 6u}) {
        auto kings = of_class(detections, base + kKingType, king_score);
        if (!kings.empty()) {
            kings.pop_back();  // the likeliest stays
            fall_back(detections, kings, kKingType, "extra king");
            continue;
        }
        // Its own pieces first; when none of them scores for a king (a bare king read as a
        // piece of the other colour, say), the other colour's pieces but its king, by the
        // score of this colour's king alone.
        const auto likeliest_king = [&](bool own, auto score_of) {
            std::optional<std::size_t> likeliest;
            for (std::size_t i = 0; i < detections.size(); ++i) {
                const Detection& d = detections[i];
                // Pieces already read as kings are passed over, so one colour's king is not taken
                // to supply the other's. On equal scores the earlier detection wins.
                if ((colour_base(d.cls) == base) != own || d.cls >= kClassCount ||
                    type_of(d.cls) == kKingType || !has_scores(d) || !anchor_cell(d) ||
                    !(score_of(d) >= kKingEvidence))
                    continue;
                if (!likeliest || score_of(d) > score_of(detections[*likeliest])) likeliest = i;
            }
            return likeliest;
        };
        // Within the colour itself the king score sums both colours: 0.01 + 0.03 = 0.04 clears the
        // 0.02 limit. If neither search finds a candidate, the colour stays without a king.
        auto likeliest = likeliest_king(true, king_score);
        if (!likeliest)
            likeliest = likeliest_king(
                false, [&](const Detection& d) { return d.scores[base + kKingType]; });
        if (likeliest) retype(detections[*likeliest], base + kKingType, "colour without a king");
    }
}

// Measuring up from the bottom edge puts a tall box on the square its base stands on. With cy =
// 105 and h = 110 the box spans y = 50..160 and starts in row 0, yet (160 - 40) / 80 = 1.5 gives
// row 1. The constants assume 80-pixel cells.
std::optional<std::pair<int, int>> anchor_cell(const Detection& d) {
    const int column = cell_index(d.cx / 80.0f);
    const int row = cell_index((d.cy + d.h / 2 - 40.0f) / 80.0f);
    if (row > 7 || column > 7) return std::nullopt;
    return std::pair{row, column};
}

std::pair<PieceGrid, ConfidenceGrid> map_to_grid_with_confidence(
    const std::vector<Detection>& detections) {
    PieceGrid grid = empty_grid();
    ConfidenceGrid confidence{};
    for (const Detection& d : detections) {
        auto cell = anchor_cell(d);
        if (!cell || d.cls >= kClassCount) continue;
        auto [row, column] = *cell;
        // The first detection on a square holds it unless a later one exceeds 0.5, so the order of
        // the input matters: after 0.3, a 0.4 is ignored and a 0.7 takes over. Letter and
        // confidence are written together to stay in step.
        if (grid[row][column] == '.' || d.confidence > 0.5f) {
            grid[row][column] = class_letter(d.cls);
            confidence[row][column] = d.confidence;
        }
    }
    return {grid, confidence};
}

// Takes the board at its own size and stretches it first, so the fixed 80-pixel cells match those
// of anchor_cell.
std::vector<ScannedCell> scan_empty_cells(const PieceGrid& grid, const cv::Mat& board_rgb) {
    cv::Mat image = model_image(board_rgb);
    std::vector<ScannedCell> cells;
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
            if (grid[row][col] != '.') continue;
            const int cx = static_cast<int>((col + 0.5) * 80),
                      cy = static_cast<int>((row + 0.5) * 80);
            // Reaches 20 pixels each way from the cell's centre: column 1 gives x = 100..140, a
            // patch of 41 x 41 pixels.
            const int x0 = std::max(cx - 20, 0), x1 = std::min(cx + 20, 639);
            const int y0 = std::max(cy - 20, 0), y1 = std::min(cy + 20, 639);
            const double deviation = luma_std(image, x0, y0, x1, y1);
            // Stricter than the limit of 15 in stays_on_cell: it takes more contrast to report a
            // piece nobody detected than to keep one the network did.
            if (deviation <= 25.0) continue;
            std::size_t dark = 0, bright = 0, n = 0;
            for (int y = y0; y <= y1; ++y) {
                const std::uint8_t* p = image.ptr<std::uint8_t>(y) + std::ptrdiff_t{x0} * 3;
                for (int x = x0; x <= x1; ++x, p += 3, ++n) {
                    const float l = luma(p);
                    dark += l < 70;
                    bright += l > 180;
                }
            }
            const double dark_share = double(dark) / static_cast<double>(n),
                         bright_share = double(bright) / static_cast<double>(n);
            // Equal shares, including none of either, count as black.
            const bool white = bright_share > dark_share;
            log::debug(
                kTarget,
                "[scan] missed piece at row={} col={} std={:.1f} bright={:.2f} dark={:.2f} -> {}",
                row, col, deviation, bright_share, dark_share, white ? "white" : "black");
            cells.push_back({row, col, white});
        }
    }
    return cells;
}

// Picks from a further set of detections those that fill a gap, keeping their order. A detection
// passes if its letter is among the missing ones, or if it is a bishop on a scanned square while
// its colour has fewer than two.
std::vector<Detection> rescue_filter(const std::vector<Detection>& rescued,
                                     const PieceGrid& first_grid,
                                     const std::vector<std::pair<char, bool>>& missing,
                                     const std::vector<ScannedCell>& scanned, int white_bishops,
                                     int black_bishops) {
    std::vector<Detection> kept;
    for (const Detection& d : rescued) {
        auto cell = anchor_cell(d);
        if (!cell || d.cls >= kClassCount) continue;
        const int row = cell->first, column = cell->second;
        // What the first grid already holds takes precedence; a rescued piece may fill an empty
        // square but not replace a reading.
        if (first_grid[row][column] != '.') continue;
        const char letter = class_letter(d.cls);
        const bool wanted_type = std::any_of(missing.begin(), missing.end(),
                                             [&](const auto& m) { return m.first == letter; });
        const bool in_scan = std::any_of(scanned.begin(), scanned.end(), [&](const ScannedCell& s) {
            return s.row == row && s.col == column;
        });
        // A second bishop can be absent without the type being missing, so bishops get this
        // separate way in, with the pixel scan as supporting evidence. The passed counts are not
        // updated as bishops are accepted.
        const bool bishop_seen = (d.cls == 0 && black_bishops < 2 && in_scan) ||
                                 (d.cls == 6 && white_bishops < 2 && in_scan);
        if (wanted_type || bishop_seen) kept.push_back(d);
    }
    return kept;
}

}  // namespace tarvenel::image_detection
