/*
 * Takes a chess position from an encoded image or from pixels to a FEN string with warnings. The
 * async entry points resolve the model path and hand the work to a blocking pool, where the board
 * is located and recognise_board does the rest. That function detects pieces, builds the grid,
 * settles which side it is seen from and turns it, and only then repairs it, because the repairs
 * read ranks from row numbers. Failing to locate the board or to run the first detection ends in
 * an error; later doubts become warnings or a request for confirmation.
 */
#include "image_detection/mod.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "image_detection/board_detector.h"
#include "image_detection/fen_generator.h"
#include "image_detection/legality.h"
#include "image_detection/orientation_detector.h"
#include "app/log.h"

namespace tarvenel::image_detection {
namespace {

constexpr std::string_view kTarget = "tarvenel::image_detection";

std::string_view log_form(OrientationSource source) {
    switch (source) {
        case OrientationSource::Labels: return "Labels";
        case OrientationSource::Pieces: return "Pieces";
        default: return "Ambiguous";
    }
}

int count_letter(const PieceGrid& grid, char letter) {
    int n = 0;
    for (const auto& row : grid)
        for (char c : row) n += c == letter;
    return n;
}

Result<std::filesystem::path> resolve_resource(const App& app, const char* resource,
                                               std::string_view failure) {
    if (!app.folders().resources)
        return Error::custom(fmt::format("{}: the program's resource folder is unknown", failure));
    return *app.folders().resources / resource;
}

}  // namespace

// Weighs the digits read at the board against where the pieces stand. Both inputs say true for
// seen from Black, and labels carries its own confidence.
OrientationDecision decide_orientation(std::optional<std::pair<bool, float>> labels,
                                       std::optional<bool> placement) {
    OrientationDecision decision;
    if (!labels && !placement) return decision;  // nothing to go on: as shown, and ask
    if (!labels) {
        decision.seen_from_black = *placement;
        decision.source = OrientationSource::Pieces;
        decision.confidence = 0.7f;
        return decision;
    }
    if (!placement || labels->first == *placement) {
        decision.seen_from_black = labels->first;
        decision.source = OrientationSource::Labels;
        decision.confidence = labels->second;
        return decision;
    }
    // They disagree: both digits read outweigh the pieces, one digit alone does not.
    decision.seen_from_black = labels->second >= 1.0f ? labels->first : *placement;
    // The source is Ambiguous even when the labels prevail. Labels of {true, 1.0} against a
    // placement of false give seen from Black, {true, 0.5} give the board as shown, and both
    // report 0.5.
    decision.source = OrientationSource::Ambiguous;
    decision.confidence = 0.5f;
    return decision;
}

// Names the kinds a side with six or more pieces seems to lack, each with true for White, to help
// decide on a second detection. Knights count as missing below two, rooks and bishops only at
// none: 8 white pieces with 2 rooks, 1 knight and 1 bishop give just 'N'.
std::vector<std::pair<char, bool>> missing_piece_types(const PieceGrid& grid) {
    const RookBishopTally t = count_rook_bishop_tally(grid);
    const int white_knights = count_letter(grid, 'N'), black_knights = count_letter(grid, 'n');
    std::vector<std::pair<char, bool>> missing;
    if (t.white_rooks == 0 && t.white_total >= 6) missing.emplace_back('R', true);
    if (t.black_rooks == 0 && t.black_total >= 6) missing.emplace_back('r', false);
    if (t.white_total >= 6 && white_knights < 2) missing.emplace_back('N', true);
    if (t.black_total >= 6 && black_knights < 2) missing.emplace_back('n', false);
    if (t.white_bishops == 0 && t.white_total >= 6) missing.emplace_back('B', true);
    if (t.black_bishops == 0 && t.black_total >= 6) missing.emplace_back('b', false);
    return missing;
}

namespace {

/// The recognition once the board is cut out; the pipeline's time counts from `started`.
Result<DetectionResult> recognise_board(const LocatedBoard& located,
                                        const std::filesystem::path& model,
                                        std::chrono::steady_clock::time_point started) {
    const cv::Mat& board = located.board;
    log::info(kTarget, "[detection] board cropped: {}x{}", board.cols, board.rows);

    auto first = detect_pieces_with_threshold(board, model, 0.25f);
    if (!first) return std::move(first).error();
    std::vector<Detection> detections = std::move(first.value());
    log::info(kTarget, "[detection] found {} pieces", detections.size());
    for (const Detection& d : detections)
        log::info(kTarget, "[detection]   '{}' at ({:.0f},{:.0f}) size {:.0f}x{:.0f} conf {:.2f}",
                  class_letter(d.cls), d.cx, d.cy, d.w, d.h, d.confidence);

    const PieceGrid first_grid = map_to_grid_with_confidence(detections).first;
    const auto missing = missing_piece_types(first_grid);
    const auto scanned_first = scan_empty_cells(first_grid, board);
    // The second run of the model is spent only when a kind is missing or the scan names a cell
    // that may hold a missed piece.
    if (!missing.empty() || !scanned_first.empty()) {
        log::info(kTarget,
                  "[detection] running rescue pass: {} missing type(s), {} scanned-missed cell(s)",
                  missing.size(), scanned_first.size());
        // At 0.1 weaker detections come through than at 0.25, which is why they pass rescue_filter
        // and are not simply added.
        auto rescue = detect_pieces_with_threshold(board, model, 0.1f);
        if (!rescue) {
            log::warn(kTarget, "[detection] rescue pass failed: {}", rescue.error().display());
        } else {
            auto kept = rescue_filter(rescue.value(), first_grid, missing, scanned_first,
                                      count_letter(first_grid, 'B'), count_letter(first_grid, 'b'));
            log::info(kTarget, "[detection] rescue pass kept {} detection(s)", kept.size());
            for (const Detection& d : kept)
                log::info(kTarget, "[detection]   rescued '{}' at ({:.0f},{:.0f}) conf {:.3f}",
                          class_letter(d.cls), d.cx, d.cy, d.confidence);
            detections.insert(detections.end(), kept.begin(), kept.end());
        }
    }

    // Both steps work on the list of detections, so they must come after the rescued ones have
    // joined it and before the grid is built from it.
    match_side_lightness(detections, drawing_lightness(detections, model_image(board)));
    apply_piece_constraints(detections);
    auto [grid, confidence] = map_to_grid_with_confidence(detections);
    log::info(kTarget, "[detection] raw grid (before orientation):");
    for (int r = 0; r < 8; ++r)
        log::info(kTarget, "[detection]   row {}: {}", r, std::string_view(grid[r].data(), 8));
    // The scan sets grid cells against the picture, so it has to run before the grid is turned;
    // the cells it returns are turned below for the warnings.
    const auto scanned = scan_empty_cells(grid, board);
    if (!scanned.empty())
        log::info(kTarget, "[detection] {} cells have possible missed pieces", scanned.size());

    auto labels = detect_orientation_from_labels(board);
    if (!labels && !located.left_margin.empty())
        labels = detect_orientation_from_margin(located.left_margin, located.rank_height);
    const OrientationDecision orientation = decide_orientation(labels, placement_vote(grid));
    log::info(kTarget, "[detection] orientation: source={} is_black={} confidence={:.2f}",
              log_form(orientation.source), orientation.seen_from_black, orientation.confidence);
    if (orientation.seen_from_black) {
        grid = correct_orientation(grid);
        // The confidences turn with the pieces, since repair reads both at one index: the value at
        // (0, 1) moves to (7, 6).
        ConfidenceGrid turned;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) turned[7 - r][7 - c] = confidence[r][c];
        confidence = turned;
    }

    // Needs White's home rank at row 7, so it follows the turn. It precedes repair because
    // removals could bring a side down to five pieces, where knights are no longer restored.
    recover_knights_on_starting_squares(grid, confidence);
    const RepairReport repaired = repair(grid, confidence);

    DetectionResult result;
    result.needs_user_confirmation = !repaired.remaining.empty();
    for (const RepairAction& action : repaired.actions)
        result.repair_actions.push_back(format_repair_action(action));
    // Runs on the repaired grid, so it reports what is left, such as a missing king or eleven
    // knights, a kind that repair does not limit by itself.
    result.validation_warnings = validate_piece_counts(grid);
    for (const ScannedCell& cell : scanned) {
        // These cells were found before the turn. Row 0, column 1 on a board seen from Black
        // becomes row 7, column 6, which is g1.
        const int row = orientation.seen_from_black ? 7 - cell.row : cell.row;
        const int col = orientation.seen_from_black ? 7 - cell.col : cell.col;
        result.validation_warnings.push_back(fmt::format("Possible missed {} piece at {}{}",
                                                         cell.looks_white ? "white" : "black",
                                                         static_cast<char>('a' + col), 8 - row));
    }
    const DeficitReport deficit = deficit_report(grid);
    result.validation_warnings.insert(result.validation_warnings.end(), deficit.warnings.begin(),
                                      deficit.warnings.end());
    // These messages go into both lists, and confirmation is asked for even when the repaired grid
    // breaks no rule.
    if (deficit.confusion) {
        result.repair_actions.insert(result.repair_actions.end(), deficit.warnings.begin(),
                                     deficit.warnings.end());
        result.needs_user_confirmation = true;
    }

    result.fen = grid_to_fen(grid);
    log::info(kTarget, "[detection] final FEN: {}", result.fen);
    double sum = 0;
    for (const Detection& d : detections) sum += d.confidence;
    // The mean covers the detections, not the final grid, so a piece removed by repair still
    // counts: 0.9 and 0.7 give 0.8. An empty list gives 0 instead of a division by zero.
    result.confidence = detections.empty()
                            ? 0.0f
                            : static_cast<float>(sum / static_cast<double>(detections.size()));
    for (const auto& row : grid)
        for (char c : row) {
            if (c == '.') continue;
            if (c >= 'A' && c <= 'Z') ++result.piece_counts.white;
            else ++result.piece_counts.black;
        }
    result.execution_provider = select_best_provider(get_available_providers()).name;
    result.orientation_corrected = orientation.seen_from_black;
    result.orientation_source = orientation.source;
    result.orientation_confidence = orientation.confidence;
    result.pipeline_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    return result;
}

}  // namespace

Result<DetectionResult> detect_position_sync(std::vector<std::uint8_t> bytes,
                                             const std::filesystem::path& model) {
    // Taken before the board is located, so pipeline_ms includes that step but not the time spent
    // waiting for a thread or the decode budget.
    const auto started = std::chrono::steady_clock::now();
    auto board = locate_board(bytes);
    if (!board) return std::move(board).error();
    return recognise_board(board.value(), model, started);
}

Result<DetectionResult> detect_position_in_pixels(cv::Mat rgb, const std::filesystem::path& model) {
    const auto started = std::chrono::steady_clock::now();
    auto board = locate_board_in(std::move(rgb));
    if (!board) return std::move(board).error();
    return recognise_board(board.value(), model, started);
}

Result<std::filesystem::path> resolve_model_path(const App& app) {
    return resolve_resource(app, kModelResource, "Failed to resolve model path");
}

Result<std::filesystem::path> resolve_test_image_path(const App& app) {
    return resolve_resource(app, kTestImageResource, "Failed to resolve test image path");
}

namespace {

/// Runs Recognise(input, model) on the blocking pool, holding `share` of the decode budget
/// until it is done.
template <auto Recognise, class Input>
asio::awaitable<Result<DetectionResult>> recognise_on_pool(App& app, Input input,
                                                           std::filesystem::path model,
                                                           runtime::Semaphore::Permit share) {
    // The job owns the input, the path and the permit, so they last as long as the work does; it
    // is mutable because it moves the input out and releases the permit.
    auto job = [input = std::move(input), path = std::move(model),
                share = std::move(share)]() mutable -> Result<DetectionResult> {
        auto result = Recognise(std::move(input), path);
        share.release();
        return result;
    };
    co_return co_await run_guarded(app, std::move(job), "Detection");
}

}  // namespace

asio::awaitable<Result<DetectionResult>> detect_position_bytes(App& app,
                                                               RecognitionState& recognition,
                                                               std::vector<std::uint8_t> bytes) {
    auto model = resolve_model_path(app);
    if (!model) co_return std::move(model).error();
    // Measured while bytes is still whole, as it is moved into the job below, and before the wait,
    // so an image that fails here takes no share.
    auto footprint = decoding_footprint(bytes);
    if (!footprint) co_return std::move(footprint).error();
    // Waited for here, not on the blocking pool: a recognition that waits holds no thread.
    auto share = co_await recognition.decode_budget.acquire(static_cast<std::size_t>(*footprint));
    co_return co_await recognise_on_pool<&detect_position_sync>(
        app, std::move(bytes), std::move(model.value()), std::move(share));
}

// Takes pixels that are already decoded, so no footprint is measured and the job carries an empty
// permit.
asio::awaitable<Result<DetectionResult>> detect_position_pixels(App& app, cv::Mat rgb) {
    auto model = resolve_model_path(app);
    if (!model) co_return std::move(model).error();
    co_return co_await recognise_on_pool<&detect_position_in_pixels>(
        app, std::move(rgb), std::move(model.value()), runtime::Semaphore::Permit{});
}

// Prepares the detector ahead of the first request. Without a model path it returns quietly, since
// a later detection resolves the path again and reports the error itself.
void warm_up_recognition(App& app) {
    auto model = resolve_model_path(app);
    if (!model) return;
    // A coroutine lambda that captures nothing: its parameters live in the coroutine frame, while
    // captures would be lost with the lambda when this function returns. App is held by reference
    // and must outlive the task.
    auto warm_up = [](App& app, std::filesystem::path path) -> asio::awaitable<void> {
        try {
            auto job = [path = std::move(path)] { return prepare_piece_detector(path); };
            if (auto ready = co_await app.run_blocking(std::move(job)); !ready)
                log::info(kTarget, "[detection] detector not loaded ahead: {}",
                          ready.error().display());
        } catch (const std::exception& e) {
            log::info(kTarget, "[detection] detector not loaded ahead: {}", e.what());
        }
    };
    app.spawn(warm_up(app, std::move(model.value())));
}

asio::awaitable<Result<DetectionResult>> detect_position(std::vector<std::uint8_t> image_data,
                                                         App& app, RecognitionState& recognition) {
    co_return co_await detect_position_bytes(app, recognition, std::move(image_data));
}

std::vector<ExecutionProviderInfo> get_detection_providers() { return get_available_providers(); }

}  // namespace tarvenel::image_detection
