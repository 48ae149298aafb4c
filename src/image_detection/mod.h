#pragma once
// Board recognition: from the bytes of an image to the piece placement in FEN, with the
// evidence around it, and the commands that run it on the blocking pool.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "wire/wire.h"
#include "error/error.h"
#include "image_detection/piece_detector.h"
#include "image_detection/piece_types.h"
#include "image_detection/state.h"
#include "app/app.h"

namespace tarvenel::image_detection {

inline constexpr const char* kModelResource = "resources/models/chess_pieces.onnx";
inline constexpr const char* kTestImageResource = "resources/models/test_board.jpg";

struct PieceCounts {
    std::uint32_t white = 0;
    std::uint32_t black = 0;
};

enum class OrientationSource { Labels, Pieces, Ambiguous };

struct DetectionResult {
    std::string fen;
    float confidence = 0;
    double pipeline_ms = 0;
    std::string execution_provider;
    PieceCounts piece_counts;
    bool orientation_corrected = false;
    OrientationSource orientation_source = OrientationSource::Ambiguous;
    float orientation_confidence = 0;
    std::vector<std::string> validation_warnings;
    bool needs_user_confirmation = false;
    std::vector<std::string> repair_actions;
};

/// The orientation votes (true: seen from Black) and what they decide.
struct OrientationDecision {
    bool seen_from_black = false;
    OrientationSource source = OrientationSource::Ambiguous;
    float confidence = 0;
};
/// The rank digits' verdict (seen from Black, confidence) and the placement vote; with
/// neither the board stays as shown and the source is ambiguous.
OrientationDecision decide_orientation(std::optional<std::pair<bool, float>> labels,
                                       std::optional<bool> placement);

/// The piece types that a full side should show but the grid lacks, in the rescue order.
std::vector<std::pair<char, bool>> missing_piece_types(const PieceGrid& grid);

/// The whole recognition of one image on the calling thread.
Result<DetectionResult> detect_position_sync(std::vector<std::uint8_t> bytes,
                                             const std::filesystem::path& model);

Result<std::filesystem::path> resolve_model_path(const App& app);
Result<std::filesystem::path> resolve_test_image_path(const App& app);

/// Runs a job of recognition or window capture on the blocking pool; an exception in it (out
/// of memory included) becomes "<task> task panicked: <reason>".
template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> run_guarded(App& app, Job job, std::string_view task) {
    try {
        co_return co_await app.run_blocking(std::move(job));
    } catch (const std::exception& e) {
        co_return Error::custom(fmt::format("{} task panicked: {}", task, e.what()));
    } catch (...) {
        co_return Error::custom(fmt::format("{} task panicked: unknown failure", task));
    }
}

/// The same for pixels already decoded (8-bit RGB): a window's capture needs no image file.
Result<DetectionResult> detect_position_in_pixels(cv::Mat rgb, const std::filesystem::path& model);

/// Resolves the model, waits for the image's share of the decode budget (an image past the
/// pixel limits is refused first) and runs the recognition on the blocking pool.
asio::awaitable<Result<DetectionResult>> detect_position_bytes(App& app,
                                                               RecognitionState& recognition,
                                                               std::vector<std::uint8_t> bytes);
asio::awaitable<Result<DetectionResult>> detect_position_pixels(App& app, cv::Mat rgb);

/// Loads the detector in the background, so that the first recognition does not wait for it;
/// a failure is left for that recognition to report.
void warm_up_recognition(App& app);

// Commands.
asio::awaitable<Result<DetectionResult>> detect_position(std::vector<std::uint8_t> image_data,
                                                         App& app, RecognitionState& recognition);
std::vector<ExecutionProviderInfo> get_detection_providers();

}  // namespace tarvenel::image_detection

template <>
struct tarvenel::wire::Record<tarvenel::image_detection::PieceCounts> {
    using T = tarvenel::image_detection::PieceCounts;
    static constexpr std::string_view name = "PieceCounts";
    static constexpr auto fields =
        std::make_tuple(field("white", &T::white), field("black", &T::black));
};

template <>
struct tarvenel::wire::Enum<tarvenel::image_detection::OrientationSource> {
    using T = tarvenel::image_detection::OrientationSource;
    static constexpr std::string_view name = "OrientationSource";
    static constexpr std::array values = {std::pair{T::Labels, std::string_view("labels")},
                                          std::pair{T::Pieces, std::string_view("pieces")},
                                          std::pair{T::Ambiguous, std::string_view("ambiguous")}};
};

template <>
struct tarvenel::wire::Record<tarvenel::image_detection::DetectionResult> {
    using T = tarvenel::image_detection::DetectionResult;
    static constexpr std::string_view name = "DetectionResult";
    static constexpr auto fields = std::make_tuple(
        field("fen", &T::fen), field("confidence", &T::confidence),
        field("pipeline_ms", &T::pipeline_ms), field("execution_provider", &T::execution_provider),
        field("piece_counts", &T::piece_counts),
        field("orientation_corrected", &T::orientation_corrected),
        field("orientation_source", &T::orientation_source),
        field("orientation_confidence", &T::orientation_confidence),
        field("validation_warnings", &T::validation_warnings),
        field("needs_user_confirmation", &T::needs_user_confirmation),
        field("repair_actions", &T::repair_actions));
};
