// The X11 capture back end and the capture commands, against a private Xvfb with openbox
// and test windows of known pixels.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "../core/test_core.h"
#include "boards.h"
#include "commands/table.h"
#include "image_detection/capture_x11.h"
#include "image_detection/mod.h"
#include "x_server.h"

namespace tarvenel::image_detection {
namespace {

namespace fs = std::filesystem;
using testing::pattern_pixel;
using testing::XServer;

// Taking auto lets one helper serve results of different value types. Success gives an empty
// string, which matches none of the expected messages.
std::string error_of(const auto& result) {
    return result ? std::string() : result.error().display();
}

bool listed(const std::vector<WindowInfo>& windows, std::uint32_t id) {
    return std::any_of(windows.begin(), windows.end(),
                       [id](const WindowInfo& w) { return w.id == id; });
}

TEST(CaptureRules, ErrorsSizesAndCrops) {
    EXPECT_EQ(
        map_capture_err("Permission refused by portal").display(),
        "Screen capture permission denied. On macOS, enable Screen Recording for Tarvenel in System Settings > "
        "Privacy & Security > Screen Recording. (Permission refused by portal)");
    // The match ignores case, and "denied" is enough without the word "permission". Other texts
    // get the general failure message below.
    EXPECT_EQ(
        map_capture_err("Access DENIED").display().rfind("Screen capture permission denied.", 0),
        0u);
    EXPECT_EQ(map_capture_err("connection lost").display(),
              "Screen capture failed: connection lost");

    // The width is capped at 1600 and the height follows. A height of 1200 is left alone when the
    // width already fits, and 10 x 1600 / 100000 = 0.16 is raised to 1 so that the image is not
    // empty.
    EXPECT_EQ(preview_size(3200, 1800), std::pair(1600u, 900u));
    EXPECT_EQ(preview_size(1600, 1200), std::pair(1600u, 1200u));
    EXPECT_EQ(preview_size(100000, 10), std::pair(1600u, 1u));

    // The fields are window, x, y, width and height. A crop from 1900 that is 100 wide passes the
    // right edge at 1920, so 20 columns remain.
    auto cut = clamp_crop({1, 1900, 5, 100, 10}, 1920, 1080);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width, 20u);
    EXPECT_EQ(error_of(clamp_crop({1, 5000, 0, 10, 10}, 1920, 1080)),
              "crop (5000,0 10x10) is outside window bounds 1920x1080");
    EXPECT_EQ(error_of(clamp_crop({1, 0, 0, 0, 10}, 1920, 1080)),
              "crop (0,0 0x10) is outside window bounds 1920x1080");

    // A 4 x 4 RGBA frame needs 64 bytes, so 10 must be refused before the encoder reads past the
    // buffer.
    CapturedFrame short_frame{std::vector<std::uint8_t>(10), 4, 4};
    EXPECT_EQ(error_of(short_frame.png_bytes()), "invalid RGBA buffer for PNG encoding");
}

class Capture : public ::testing::Test {
protected:
    // One server is shared by the tests of this suite, and its screen is larger than the 3200 x
    // 1800 window used below. It is created before any fixture object, so it exists when backend_
    // is constructed.
    static void SetUpTestSuite() { server_ = new XServer(3300, 1900); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // It is static because the framework builds a new fixture for each test, which would otherwise
    // start a server every time. backend_ and dispatcher_ are new per test.
    static XServer* server_;
    X11CaptureBackend backend_;
    commands::Dispatcher dispatcher_{commands::command_table()};
};
XServer* Capture::server_ = nullptr;

TEST_F(Capture, ListsOnlyNamedShownWindowsOfUsefulSize) {
    // The windows differ from a normal one in a single respect: too narrow, no name at all, a
    // class without a title, or minimised. A class on its own is enough to be listed.
    auto board = server_->open_window(400, 300, "Board", "chessapp");
    auto narrow = server_->open_window(199, 1000, "Narrow", "narrow");
    auto nameless = server_->open_window(300, 300, "", "");
    auto class_only = server_->open_window(300, 300, "", "onlyclass");
    auto hidden = server_->open_window(300, 300, "Hidden", "hidden");
    server_->minimise(hidden);
    // The window manager handles the request in its own time, so the test waits for the state to
    // change before listing.
    ASSERT_TRUE(testing::wait_until([&] { return server_->iconic(hidden); }));

    auto windows = backend_.list_windows();
    ASSERT_TRUE(windows) << error_of(windows);
    EXPECT_TRUE(listed(*windows, board));
    EXPECT_TRUE(listed(*windows, class_only));
    EXPECT_FALSE(listed(*windows, narrow));
    EXPECT_FALSE(listed(*windows, nameless));
    EXPECT_FALSE(listed(*windows, hidden));
    for (const auto& w : *windows)
        if (w.id == board) {
            EXPECT_EQ(w.title, "Board");
            EXPECT_EQ(w.app_name, "chessapp");
            EXPECT_EQ(w.width, 400u);
            EXPECT_EQ(w.height, 300u);
        }
    EXPECT_EQ(error_of(backend_.capture_window_preview(hidden)),
              "window is minimised - restore it and try again");

    // The same list is now fetched through the command table, which checks the names and types the
    // caller receives.
    tarvenel::testing::TestCore core;
    auto answer = core.call(dispatcher_, "list_capturable_windows", "{}");
    ASSERT_TRUE(answer && answer->ok) << answer->json;
    auto json = wire::Json::parse(answer->json);
    // The comparison inside the loop runs just for the matching id, so this flag catches a list
    // that lacks the window.
    bool found = false;
    for (const auto& w : json)
        if (w["id"] == board) {
            found = true;
            // Comparing the whole object also fails on an additional or missing key.
            EXPECT_EQ(w, (wire::Json{{"id", board},
                                     {"title", "Board"},
                                     {"appName", "chessapp"},
                                     {"width", 400},
                                     {"height", 300},
                                     {"isMinimised", false}}));
        }
    EXPECT_TRUE(found);
    // The server outlives this test, so windows left open would appear in later ones.
    for (auto id : {board, narrow, nameless, class_only, hidden}) server_->close(id);
}

TEST_F(Capture, PreviewsAreScaledJpegWithTheOriginalSize) {
    auto big = server_->open_window(3200, 1800, "Big", "big");
    auto small = server_->open_window(1200, 800, "Small", "small");
    tarvenel::testing::TestCore core;
    // The first window is halved to reach a width of 1600. The second is already narrower and must
    // keep its size instead of being enlarged.
    for (auto [id, w, h, pw, ph] :
         {std::tuple{big, 3200, 1800, 1600, 900}, std::tuple{small, 1200, 800, 1200, 800}}) {
        auto answer = core.call(dispatcher_, "capture_window_preview",
                                fmt::format(R"({{"windowId": {}}})", id));
        ASSERT_TRUE(answer && answer->ok) << answer->json;
        auto json = wire::Json::parse(answer->json);
        EXPECT_EQ(json["windowId"], id);
        EXPECT_EQ(json["originalWidth"], w);
        EXPECT_EQ(json["originalHeight"], h);
        // The image travels as a JSON array of numbers, not as a string. It is decoded below so
        // that the real picture size is checked, not a reported one.
        ASSERT_TRUE(json["jpegBytes"].is_array());
        auto bytes = json["jpegBytes"].get<std::vector<std::uint8_t>>();
        cv::Mat jpeg = cv::imdecode(bytes, cv::IMREAD_COLOR);
        EXPECT_EQ(jpeg.cols, pw);
        EXPECT_EQ(jpeg.rows, ph);
    }
    server_->close(big);
    server_->close(small);
}

TEST_F(Capture, CropsCutTheWindowAndFailClearly) {
    auto window = server_->open_window(400, 300, "Crop", "crop");
    auto frame = backend_.capture_window_crop({window, 10, 20, 30, 40});
    ASSERT_TRUE(frame) << error_of(frame);
    ASSERT_EQ(frame->width, 30u);
    ASSERT_EQ(frame->height, 40u);
    // The first and last pixels and one inside are enough to reveal a wrong origin or row length.
    // Rows are 30 pixels of 4 bytes.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{29, 39}, std::pair{7, 13}}) {
        const std::uint8_t* p = &frame->rgba[(std::size_t(y) * 30 + x) * 4];
        // The pattern is defined in window coordinates, so the crop's origin (10, 20) is added.
        // Red sits in the top byte of the packed value, so exchanged channels would show.
        std::uint32_t want = pattern_pixel(10 + x, 20 + y);
        EXPECT_EQ(p[0], (want >> 16) & 0xFF);
        EXPECT_EQ(p[1], (want >> 8) & 0xFF);
        EXPECT_EQ(p[2], want & 0xFF);
        EXPECT_EQ(p[3], 255);
    }
    // Columns 390 to 399 exist, so a request for 50 is cut to 10 rather than refused.
    auto past_edge = backend_.capture_window_crop({window, 390, 0, 50, 10});
    ASSERT_TRUE(past_edge);
    EXPECT_EQ(past_edge->width, 10u);
    EXPECT_EQ(error_of(backend_.capture_window_crop({window, 5000, 0, 10, 10})),
              "crop (5000,0 10x10) is outside window bounds 400x300");
    EXPECT_EQ(error_of(backend_.capture_window_crop({window, 0, 0, 0, 10})),
              "crop (0,0 0x10) is outside window bounds 400x300");

    // A window partly off the screen still gives its whole size, its visible part intact.
    server_->move(window, 3300 - 100, 100);
    // Moving and repainting happen asynchronously. The wait ends when the top left pixel shows the
    // start of the pattern and the last column, now off the screen, has no red.
    ASSERT_TRUE(testing::wait_until([&] {
        auto f = backend_.capture_window_crop({window, 0, 0, 400, 300});
        return f && f->rgba[0] == 0 && f->rgba[1] == 0 && f->rgba[std::size_t{4} * 399] == 0;
    }));
    auto shifted = backend_.capture_window_crop({window, 0, 0, 400, 300});
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->width, 400u);
    // This is the pixel at column 50, row 10, where the pattern has red 50 and green 10.
    const std::uint8_t* visible = &shifted->rgba[(std::size_t(10) * 400 + 50) * 4];
    EXPECT_EQ(visible[0], 50);
    EXPECT_EQ(visible[1], 10);
    // A crop away from the window's corner that runs off the screen: its own pixels, black
    // past the screen's edge.
    auto part = backend_.capture_window_crop({window, 40, 5, 100, 20});
    ASSERT_TRUE(part);
    ASSERT_EQ(part->width, 100u);
    // Crop position (10, 5) is window position (50, 10), the same pixel as above, so the crop's
    // offset must be applied once and not twice.
    const std::uint8_t* inside = &part->rgba[(std::size_t(5) * 100 + 10) * 4];
    EXPECT_EQ(inside[0], 50);
    EXPECT_EQ(inside[1], 10);
    // The screen ends at window column 100, which is column 60 of this crop. Column 70 is
    // therefore past it.
    const std::uint8_t* beyond = &part->rgba[(std::size_t(5) * 100 + 70) * 4];
    // The OR is 0 only when all three channels are. Alpha stays opaque even where there was
    // nothing to capture.
    EXPECT_EQ(beyond[0] | beyond[1] | beyond[2], 0);
    EXPECT_EQ(beyond[3], 255);

    server_->close(window);
    EXPECT_EQ(error_of(backend_.capture_window_preview(window)),
              fmt::format("window {} no longer exists - was it closed?", window));
    tarvenel::testing::TestCore core;
    auto answer = core.call(
        dispatcher_, "detect_screenshot_position",
        fmt::format(
            R"({{"source": {{"windowId": {}, "x": 0, "y": 0, "width": 10, "height": 10}}}})",
            window));
    ASSERT_TRUE(answer);
    // The error text is itself sent as JSON, hence the quotes around it.
    EXPECT_EQ(answer->json, fmt::format("\"window {} no longer exists - was it closed?\"", window));
    auto refused = core.call(dispatcher_, "detect_screenshot_position",
                             R"({"source": {"windowId": 1, "x": -1}})");
    EXPECT_FALSE(refused->ok);
}

TEST_F(Capture, ScreenshotCropIsRecognisedLikeAnImage) {
    // A window whose pixels are a drawn board: the recognition of its crop matches that of
    // the same pixels as a file.
    cv::Mat board = testing::render_board(testing::grid_of(testing::kStart));
    // The window is larger than the board, which is drawn 30 pixels in, so the crop has to find it
    // by its offset.
    auto window = server_->open_window(700, 700, "Board", "board");
    xcb_connection_t* c = server_->connection();
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    // The board goes over one row at a time. As a whole it would take 640 x 640 x 4 = 1,638,400
    // bytes, more than a basic X request can hold, while a row takes 2,560.
    std::vector<std::uint32_t> row(640);
    for (int y = 0; y < 640; ++y) {
        for (int x = 0; x < 640; ++x) {
            auto p = board.at<cv::Vec3b>(y, x);
            row[x] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, 640, 1, 30,
                      static_cast<std::int16_t>(30 + y), 0, 24, 640 * 4,
                      reinterpret_cast<const std::uint8_t*>(row.data()));
    }
    xcb_free_gc(c, gc);
    // Asking for a reply sends the buffered requests and waits until the server has handled them
    // in order, so the drawing is done before the capture. The reply's memory belongs to the
    // caller.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path root = fs::path(TARVENEL_BINARY_DIR) / ("capture-" + std::to_string(::getpid()));
    fs::create_directories(root / "resources/models");
    fs::copy_file(fs::path(TARVENEL_TEST_MODELS) / "colour.onnx", root / kModelResource,
                  fs::copy_options::overwrite_existing);
    // The resource folder must be filled and set before the core is built from it, since the
    // recognition model is looked up there.
    Folders folders;
    folders.resources = root;
    tarvenel::testing::TestCore core(folders);
    auto answer = core.call(
        dispatcher_, "detect_screenshot_position",
        fmt::format(
            R"({{"source": {{"windowId": {}, "x": 30, "y": 30, "width": 640, "height": 640}}}})",
            window));
    ASSERT_TRUE(answer && answer->ok) << answer->json;
    auto from_window = wire::Json::parse(answer->json);
    auto from_file = core.call(
        dispatcher_, "detect_position",
        commands::Payload{wire::Json{{"imageData", testing::encode(board)}}, std::nullopt});
    auto expected = wire::Json::parse(from_file->json);
    // The position is checked against the known start as well, because two equally wrong answers
    // would still agree with each other.
    EXPECT_EQ(from_window["fen"], testing::kStart);
    // The timing differs from run to run, so it is removed from both answers before they are
    // compared as a whole.
    from_window.erase("pipeline_ms");
    expected.erase("pipeline_ms");
    EXPECT_EQ(from_window, expected);
    server_->close(window);
    fs::remove_all(root);
}

}  // namespace
}  // namespace tarvenel::image_detection
