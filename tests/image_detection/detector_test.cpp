// The piece detector on real ONNX Runtime sessions of small test models, and the
// recognition commands end to end on drawn boards.
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <unistd.h>

#include "boards.h"
#include "../core/test_core.h"
#include "commands/table.h"
#include "image_detection/benchmark.h"
#include "image_detection/board_detector.h"
#include "image_detection/fen_generator.h"
#include "image_detection/mod.h"
#include "image_detection/piece_detector.h"

namespace tarvenel::image_detection {
namespace {

namespace fs = std::filesystem;
using testing::encode;
using testing::grid_of;
using testing::kStart;

// Builds the path without checking it, so a test can name a model that does not exist, as the
// "missing" case does.
fs::path model(const char* name) {
    return fs::path(TARVENEL_TEST_MODELS) / (std::string(name) + ".onnx");
}

/// Grey stripes: no colour evidence either way, and enough texture for weak detections.
cv::Mat striped_image() {
    cv::Mat image(640, 640, CV_8UC3, cv::Scalar(100, 100, 100));
    // Even rows are 156 and odd rows stay 100, so the mean is a mid-grey 128 while each cell still
    // varies strongly from row to row.
    for (int y = 0; y < 640; y += 2) image.row(y).setTo(cv::Scalar(156, 156, 156));
    return image;
}

// A success gives an empty string, so a prefix check on this text also fails when a call that
// should have failed succeeds.
std::string error_text(const Result<std::vector<Detection>>& r) {
    return r ? "" : r.error().display();
}

TEST(PieceDetector, DecodesSuppressesAndKeepsOrder) {
    // The threshold is inclusive: 0.25 has an exact float value, so a candidate scoring just that
    // is kept as the third result.
    auto found = detect_pieces_with_threshold(striped_image(), model("constant"), 0.25f);
    ASSERT_TRUE(found) << error_text(found);
    ASSERT_EQ(found->size(), 3u);
    const auto& d = *found;
    EXPECT_EQ(d[0].cls, 0u);  // 0.9, its negative second score raised to 0
    EXPECT_FLOAT_EQ(d[0].confidence, 0.9f);
    EXPECT_EQ(d[0].alt_confidence, 0.0f);
    EXPECT_EQ(d[1].cls, 3u);  // tie of classes 3 and 9: the lower index, the other second
    EXPECT_EQ(d[1].alt_cls, 9u);
    EXPECT_FLOAT_EQ(d[1].cx, 100.0f);
    EXPECT_EQ(d[2].cls, 11u);  // exactly at the threshold
    // Lowering the threshold to 0.1 lets in one more candidate, which shows that it was the score
    // and not the overlap that kept it out above.
    auto low = detect_pieces_with_threshold(striped_image(), model("constant"), 0.1f);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->size(), 4u);
}

TEST(PieceDetector, BrokenModelsFailClearlyAndLeaveTheSessionUsable) {
    // Loads and runs the good model first, so that the failures below happen while a working
    // session already exists.
    ASSERT_TRUE(detect_pieces_with_threshold(striped_image(), model("constant"), 0.25f));
    // The prefix is the start of the expected message. Where the rest would come from the runtime,
    // only the fixed opening is given.
    struct Case {
        const char* name;
        std::string prefix;
    };
    const Case cases[] = {
        {"missing", "Failed to load ONNX model: no model file at " + model("missing").string()},
        {"garbage", "Failed to load ONNX model: "},
        {"rank2",
         "Failed to extract output tensor: model output has shape [16, 4], expected [1, 16, N]"},
        {"channels20",
         "Failed to extract output tensor: model output has shape [1, 20, 4], expected [1, 16, N]"},
        {"short", "ONNX inference failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto failed = detect_pieces_with_threshold(striped_image(), model(c.name), 0.25f);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "starts with" test; the full text is printed when it fails.
        EXPECT_EQ(error_text(failed).rfind(c.prefix, 0), 0u) << error_text(failed);
        // Runs the good model after each failure, not once at the end, so a broken session is
        // pinned on the model that caused it.
        auto again = detect_pieces_with_threshold(striped_image(), model("constant"), 0.25f);
        ASSERT_TRUE(again) << error_text(again);
        EXPECT_EQ(again->size(), 3u);
    }
}

/// A core whose resource folder holds the colour model and a benchmark image.
class Recognition : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side from sharing, and deleting,
        // one another's folder.
        root_ = fs::path(TARVENEL_BINARY_DIR) / ("recognition-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "resources/models");
        // Overwriting lets the copy succeed even if an aborted run with the same process id left
        // its folder behind.
        fs::copy_file(model("colour"), root_ / kModelResource,
                      fs::copy_options::overwrite_existing);
        auto jpeg = encode(testing::render_board(grid_of(kStart)), ".png");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a core is made over the folder.
        std::ofstream(root_ / kTestImageResource, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
        Folders folders;
        folders.resources = root_;
        core_ = std::make_unique<tarvenel::testing::TestCore>(folders);
    }
    void TearDown() override {
        // The core goes before its resource folder does. The member would otherwise live until the
        // fixture is destroyed, which is after this method has run.
        core_.reset();
        fs::remove_all(root_);
    }

    // Sends the image as a JSON array of bytes with no raw payload, and returns the parsed body
    // for successes and failures alike. On failure the body is a JSON string with the error text,
    // so such callers read it as a string.
    wire::Json detect(const std::vector<std::uint8_t>& bytes, bool expect_ok = true) {
        wire::Json args = {{"imageData", bytes}};
        auto answer =
            core_->call(dispatcher_, "detect_position", commands::Payload{args, std::nullopt});
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer->ok, expect_ok) << answer->json;
        return wire::Json::parse(answer->json);
    }

    fs::path root_;
    commands::Dispatcher dispatcher_{commands::command_table()};
    std::unique_ptr<tarvenel::testing::TestCore> core_;
};

TEST_F(Recognition, StartPositionFromEitherSide) {
    auto result = detect(encode(testing::render_board(grid_of(kStart))));
    std::vector<std::string> keys;
    for (const auto& item : result.items()) keys.push_back(item.key());
    // Comparing vectors pins the order of the fields as well as their names: adding, renaming or
    // moving one fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "fen", "confidence", "pipeline_ms", "execution_provider", "piece_counts",
                        "orientation_corrected", "orientation_source", "orientation_confidence",
                        "validation_warnings", "needs_user_confirmation", "repair_actions"}));
    EXPECT_EQ(result["fen"], kStart);
    EXPECT_EQ(result["piece_counts"], (wire::Json{{"white", 16}, {"black", 16}}));
    EXPECT_EQ(result["orientation_source"], "pieces");
    EXPECT_EQ(result["orientation_corrected"], false);
    EXPECT_EQ(result["needs_user_confirmation"], false);
    EXPECT_TRUE(result["repair_actions"].empty());
    EXPECT_TRUE(result["validation_warnings"].empty());
    EXPECT_EQ(result["execution_provider"], "CPU");
    EXPECT_GT(result["confidence"].get<double>(), 0.9);

    // Seen from Black, on a larger image: turned back, the same placement.
    auto turned = detect(
        encode(testing::render_board(correct_orientation(grid_of(kStart)), {.square = 100})));
    EXPECT_EQ(turned["fen"], kStart);
    EXPECT_EQ(turned["orientation_corrected"], true);
    // 0.7 is what the orientation decision gives when the placement of the pieces votes and no
    // rank digits are read, as on this drawn board.
    EXPECT_FLOAT_EQ(turned["orientation_confidence"].get<float>(), 0.7f);
}

TEST_F(Recognition, IllegalPositionsAreRepairedOrFlagged) {
    // White has kings on b1 and e1. One is taken off and reported with its square and reason, and
    // a position made legal this way does not ask the user to confirm it.
    auto kings = detect(encode(testing::render_board(grid_of("4k3/pppp4/8/8/8/8/PPPP4/1K2K3"))));
    EXPECT_EQ(kings["fen"], "4k3/pppp4/8/8/8/8/PPPP4/4K3");
    ASSERT_EQ(kings["repair_actions"].size(), 1u);
    EXPECT_EQ(kings["repair_actions"][0], "Removed white king at b1 (extra king, confidence 1.00)");
    EXPECT_EQ(kings["needs_user_confirmation"], false);

    auto empty = detect(encode(testing::render_board(empty_grid())));
    EXPECT_EQ(empty["fen"], "8/8/8/8/8/8/8/8");
    // A missing king cannot be repaired by removing pieces, so the problem stays as a warning and
    // the user is asked.
    EXPECT_EQ(empty["needs_user_confirmation"], true);
    EXPECT_EQ(empty["validation_warnings"],
              wire::Json::array({"Both sides must have exactly one king"}));
    EXPECT_EQ(empty["orientation_source"], "ambiguous");
    EXPECT_EQ(empty["confidence"], 0.0);

    // One white knight and more than five white pieces: the rescue pass runs, but the b1
    // bishop, read with full confidence, is not turned into the missing knight.
    auto knight = detect(
        encode(testing::render_board(grid_of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RBBQKBNR"))));
    EXPECT_EQ(knight["fen"], "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RBBQKBNR");
}

TEST_F(Recognition, TexturedEmptySquaresAreReportedByTheirSquareName) {
    // Dark stripes on the empty top-left cell of the image look like a missed black piece;
    // that cell is a8 seen from White and h1 seen from Black.
    auto striped = [](const PieceGrid& grid) {
        cv::Mat board = testing::render_board(grid);
        // Repaints rows 0, 2, 4 up to 78 of the first 80-pixel cell and leaves the rows between
        // them in the square's own colour, which gives the cell texture without any piece shape.
        for (int y = 0; y < 80; y += 2) board(cv::Rect(0, y, 80, 1)).setTo(cv::Scalar(20, 20, 120));
        return encode(board);
    };
    PieceGrid white_view = grid_of(kStart);
    // Takes the rook off a8, so the stripes fall on a cell where the detector has nothing to find.
    white_view[0][0] = '.';
    auto from_white = detect(striped(white_view));
    EXPECT_EQ(from_white["fen"], "1nbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR");
    EXPECT_EQ(from_white["validation_warnings"],
              wire::Json::array({"Possible missed black piece at a8"}));

    PieceGrid black_view = correct_orientation(grid_of(kStart));
    // The same image cell is h1 in this view, so it is White's rook that goes missing. The scan
    // works on image cells, and its result has to be turned along with the board before the square
    // is named; otherwise this would read a8 again.
    black_view[0][0] = '.';
    auto from_black = detect(striped(black_view));
    EXPECT_EQ(from_black["fen"], "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1");
    EXPECT_EQ(from_black["validation_warnings"],
              wire::Json::array({"Possible missed black piece at h1"}));
}

TEST_F(Recognition, ImageBytesMayComeAsTheRawPayload) {
    const auto png = encode(testing::render_board(grid_of(kStart)));
    // The arguments are left empty and the bytes travel beside them. The answer must give the same
    // placement as the JSON array does.
    auto raw = core_->call(dispatcher_, "detect_position", commands::Payload{{}, png});
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->ok) << raw->json;
    EXPECT_EQ(wire::Json::parse(raw->json)["fen"], detect(png)["fen"]);
    // A payload that is present but empty still counts as the image, so the call fails in decoding
    // and not over a missing argument.
    auto empty = core_->call(dispatcher_, "detect_position",
                             commands::Payload{{}, std::vector<std::uint8_t>{}});
    EXPECT_EQ(
        wire::Json::parse(empty->json).get<std::string>().rfind("Failed to decode image: ", 0), 0u);
}

TEST_F(Recognition, BadInputIsRefusedWithItsText) {
    EXPECT_EQ(detect({}, false).get<std::string>().rfind("Failed to decode image: ", 0), 0u);
    // A string where a byte array belongs is refused while the arguments are read, so the message
    // names the argument and the command instead of speaking of decoding.
    auto refused = core_->call(dispatcher_, "detect_position", R"({"imageData": "not bytes"})");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_NE(refused->json.find("invalid args `imageData` for command `detect_position`"),
              std::string::npos);

    // A model path never loaded before, whose file is missing (a loaded model stays cached).
    Folders elsewhere;
    // This folder is never created, so the model path resolves but no file is there.
    elsewhere.resources = root_ / "elsewhere";
    tarvenel::testing::TestCore without_model(elsewhere);
    auto missing = without_model.call(
        dispatcher_, "detect_position",
        commands::Payload{wire::Json{{"imageData", encode(testing::render_board(grid_of(kStart)))}},
                          std::nullopt});
    EXPECT_EQ(
        wire::Json::parse(missing->json).get<std::string>().rfind("Failed to load ONNX model: ", 0),
        0u)
        << missing->json;

    tarvenel::testing::TestCore bare;
    // These three bytes are no image, yet the error is about the model path: the path is resolved
    // before the bytes are decoded. This core was given no resource folder to resolve it against.
    auto unresolved = bare.call(dispatcher_, "detect_position", R"({"imageData": [1, 2, 3]})");
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(wire::Json::parse(unresolved->json)
                  .get<std::string>()
                  .rfind("Failed to resolve model path: ", 0),
              0u);
    // Listing the providers needs no model, so it works even on this core.
    auto providers = bare.call(dispatcher_, "get_detection_providers", "{}");
    EXPECT_EQ(providers->json, R"([{"name":"CPU","available":true}])");
}

TEST_F(Recognition, BenchmarkTimesThreePasses) {
    auto answer = core_->call(dispatcher_, "benchmark_detection", "{}");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->json;
    auto result = wire::Json::parse(answer->json);
    ASSERT_EQ(result["passes"].size(), 3u);
    double sum = 0;
    for (double pass : result["passes"]) sum += pass;
    // The average is the plain mean of the three reported passes; the tolerance of a few units in
    // the last place covers rounding.
    EXPECT_DOUBLE_EQ(result["average_ms"].get<double>(), sum / 3);
    EXPECT_EQ(result["execution_provider"], "CPU");
    EXPECT_EQ(result["recommended_interval_ms"].get<std::uint64_t>(),
              recommended_interval_ms(result["average_ms"].get<double>()));

    // The steps are half open: below 100 ms gives 200, from 100 up to but not including 300 gives
    // 500, and from 300 on gives 1000. Both edges are tested from either side.
    EXPECT_EQ(recommended_interval_ms(99.9), 200u);
    EXPECT_EQ(recommended_interval_ms(100), 500u);
    EXPECT_EQ(recommended_interval_ms(299.9), 500u);
    EXPECT_EQ(recommended_interval_ms(300), 1000u);

    // The benchmark has just succeeded with this file, so the failure that follows shows that the
    // image is read again on each call.
    fs::remove(root_ / kTestImageResource);
    auto missing = core_->call(dispatcher_, "benchmark_detection", "{}");
    EXPECT_EQ(
        wire::Json::parse(missing->json).get<std::string>().rfind("Failed to read test image: ", 0),
        0u);
}

/// The resident-memory figure `field` of this process ("VmRSS", "VmHWM"), in bytes.
std::uint64_t resident_bytes(std::string_view field) {
    // A line looks like a name, a colon, blanks and a number in kB. The colon is checked so that a
    // longer name with the same beginning does not match; the number parser skips the blanks and
    // stops at the unit.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    // Without such a line the figure is 0, and a peak of 0 makes the measured rise 0 too.
    return 0;
}

TEST_F(Recognition, LargeImagesSentTogetherAreDecodedWithinTheBudget) {
    // A flat strip of 11 megapixels: a file of a few kilobytes, searched for a board at its
    // full size. Each one's share is over half the budget, so they are read one at a time.
    const auto strip = encode(cv::Mat(700, 16384, CV_8UC3, cv::Scalar(90, 140, 60)));
    // The premise of the test: two shares together exceed the budget, so no two of these images
    // may be decoded at once. If the budget grew past that, the comparison below would prove
    // nothing.
    ASSERT_GT(2 * decoding_footprint(strip).value(), kDecodeBudget);

    // How far the resident memory rises above where it stands while `calls` run at once.
    auto peak_rise = [&](int calls) {
        // Writing 5 here makes the kernel set the high-water mark back to the current resident
        // size. The temporary stream closes at once, so this takes effect before the next line
        // reads.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from now
        const std::uint64_t before = resident_bytes("VmRSS");
        std::vector<std::future<commands::Answer>> answers;
        for (int i = 0; i < calls; ++i) {
            // A promise can only be moved, so the callback holds it through a shared pointer. That
            // lets the callback be copied and keeps the promise alive until the answer arrives,
            // whichever thread brings it.
            auto promise = std::make_shared<std::promise<commands::Answer>>();
            answers.push_back(promise->get_future());
            EXPECT_TRUE(dispatcher_.dispatch(
                core_->app, "detect_position", commands::Payload{{}, strip},
                [promise](commands::Answer a) { promise->set_value(std::move(a)); }));
        }
        // The peak is read only when all the calls have answered, so it covers the whole run.
        for (auto& answer : answers) answer.wait();
        const std::uint64_t peak = resident_bytes("VmHWM");
        // Both figures are unsigned, so a peak below the start must be caught before subtracting
        // or it would wrap to a huge value.
        return peak > before ? peak - before : 0;
    };
    peak_rise(1);  // the detector's session and buffers are made on first use
    const std::uint64_t one = peak_rise(1);
    const std::uint64_t together = peak_rise(4);
    // Four images decoded side by side would hold three more shares than a single call. Each share
    // is over half the budget, so those three come to more than 1.5 budgets and would break this
    // bound. Taken one at a time, the four stay near the rise of one, and a whole budget is left
    // for noise.
    EXPECT_LT(together, one + kDecodeBudget)
        << "one image: " << (one >> 20) << " MiB, four at once: " << (together >> 20) << " MiB";
}

}  // namespace
}  // namespace tarvenel::image_detection
