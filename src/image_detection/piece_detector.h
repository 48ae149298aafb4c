#pragma once
// The piece detector: a neural network run by ONNX Runtime on the CPU over the board image
// stretched to 640 x 640, its output decoded with a confidence threshold, overlapping boxes
// suppressed, then the clean-up rules below and the template fallback applied.
//
// Model contract: first input float [1, 3, 640, 640] (RGB planes, samples / 255); first
// output float [1, 16, N]: per candidate i, channel c at c * N + i; channels 0..3 are centre
// x, centre y, width, height in input pixels, 4..15 the probabilities of classes 0..11.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "wire/wire.h"
#include "error/error.h"
#include "image_detection/piece_types.h"

namespace tarvenel::image_detection {

inline constexpr int kModelSide = 640;

struct ExecutionProviderInfo {
    std::string name;
    bool available = false;
};

/// Always the one entry {"CPU", true}.
std::vector<ExecutionProviderInfo> get_available_providers();
/// The first available of CoreML, CUDA, DirectML, CPU in that order, else the first entry.
const ExecutionProviderInfo& select_best_provider(
    const std::vector<ExecutionProviderInfo>& providers);

/// Loads the model into the kept session unless it is there already.
Result<void> prepare_piece_detector(const std::filesystem::path& model);

/// Detections in pixels of the 640 x 640 model input, after all clean-up rules.
Result<std::vector<Detection>> detect_pieces_with_threshold(const cv::Mat& board_rgb,
                                                            const std::filesystem::path& model,
                                                            float threshold);

/// The board image stretched to 640 x 640 with the triangle filter.
cv::Mat model_image(const cv::Mat& board_rgb);

/// Candidates of a [.., 16, N] output whose best class score reaches the threshold.
std::vector<Detection> decode_output(const float* data, std::size_t n, float threshold);
/// Drops detections below the threshold, sorts by confidence (stable) and keeps each box
/// that overlaps no kept box by `iou_limit` or more, whatever its class.
std::vector<Detection> non_max_suppression(std::vector<Detection> detections, float threshold,
                                           float iou_limit);
float intersection_over_union(const Detection& a, const Detection& b);

// Clean-up rules, in the order the detector runs them (image: the 640 x 640 model input).

void correct_detection_colours(std::vector<Detection>& detections, const cv::Mat& image);
void suppress_low_confidence_on_uniform_cells(std::vector<Detection>& detections,
                                              const cv::Mat& image);
/// The occupancy test: false when a weak detection sits on a flat square.
bool stays_on_cell(const Detection& detection, const cv::Mat& image);
void disambiguate_rook_bishop(std::vector<Detection>& detections);
void disambiguate_bishop_knight(std::vector<Detection>& detections);
void disambiguate_extra_king(std::vector<Detection>& detections);

/// What every position obeys, applied to the network's scores once all passes are in: no
/// pawn on the top or bottom row, at most eight pawns and one king a colour, and a king for
/// each colour when some piece of that colour scores for one. A detection that breaks a rule
/// takes its next-best piece type (both colours' scores of a type added, its colour kept); one
/// whose scores name nothing else is left for the legality repair. Detections without scores
/// are left alone.
void apply_piece_constraints(std::vector<Detection>& detections);

/// Per detection the lightness (0..1) of its square's drawing in the 640 x 640 model input:
/// the mean luma inside the piece's outline, its fill counted even where it matches the
/// square. NaN for a detection without scores or off the board, and where the square shows
/// too little drawing to judge.
std::vector<float> drawing_lightness(const std::vector<Detection>& detections,
                                     const cv::Mat& image);
/// One paint fills every piece of a colour: where the white pieces are drawn clearly lighter
/// than the black ones (at least 3 of each) and the lightness ranges of the pieces whose
/// colour the network does not doubt stay apart, a piece drawn well on the other colour's
/// side of the midpoint, and not far beyond that colour's range, takes that colour (its type
/// kept), unless the network gives the other colour under 3 % of its own score (0.3 % when
/// the piece is drawn past the other colour's median). A piece whose other colour the network
/// scores at least 15 % of its own needs no range of the other pieces, only to lie within a
/// tenth of the gap beyond the other colour's median. Of two queens of one colour and none
/// of the other, the one drawn far toward the other colour's paint takes that colour.
void match_side_lightness(std::vector<Detection>& detections, const std::vector<float>& lightness);

// Grid mapping and the rescue pass.

struct ScannedCell {
    int row = 0, col = 0;
    bool looks_white = false;
    bool operator==(const ScannedCell&) const = default;
};

/// The cell of a box: column from the centre, row from half a cell above the bottom edge;
/// none when either lies past 7 (negative values count as 0).
std::optional<std::pair<int, int>> anchor_cell(const Detection& detection);
std::pair<PieceGrid, ConfidenceGrid> map_to_grid_with_confidence(
    const std::vector<Detection>& detections);
std::vector<ScannedCell> scan_empty_cells(const PieceGrid& grid, const cv::Mat& board_rgb);
std::vector<Detection> rescue_filter(const std::vector<Detection>& rescued,
                                     const PieceGrid& first_grid,
                                     const std::vector<std::pair<char, bool>>& missing,
                                     const std::vector<ScannedCell>& scanned, int white_bishops,
                                     int black_bishops);

}  // namespace tarvenel::image_detection

template <>
struct tarvenel::wire::Record<tarvenel::image_detection::ExecutionProviderInfo> {
    using T = tarvenel::image_detection::ExecutionProviderInfo;
    static constexpr std::string_view name = "ExecutionProviderInfo";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("available", &T::available));
};
