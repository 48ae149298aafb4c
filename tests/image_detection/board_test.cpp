// Board localisation and its grid-line steps, on images drawn at test time.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "boards.h"
#include "image_detection/board_detector.h"
#include "image_detection/pixels.h"

namespace tarvenel::image_detection {
namespace {

using testing::BoardStyle;
using testing::encode;

// Success gives an empty string, so comparing with an expected message also fails when no error
// occurred.
std::string error_of(const Result<cv::Mat>& r) { return r ? "" : r.error().display(); }

TEST(BoardInput, SizeLimitAndUndecodableBytes) {
    cv::Mat small(16, 16, CV_8UC3, cv::Scalar(10, 200, 30));
    std::vector<std::uint8_t> bytes = encode(small);
    // The limit is inclusive: exactly kMaxImageBytes still decodes, and the single byte added
    // below tips it over. That is why the message can say 20.0 MB and still refuse the image.
    bytes.resize(kMaxImageBytes, 0);  // trailing bytes after the PNG end are ignored
    auto decoded = detect_board(bytes);
    ASSERT_TRUE(decoded) << error_of(decoded);
    EXPECT_EQ(decoded->size(), cv::Size(16, 16));
    // The three channels differ, so a red and blue swap would read (30, 200, 10) and fail.
    EXPECT_EQ(decoded->at<cv::Vec3b>(8, 8), cv::Vec3b(10, 200, 30));  // RGB kept in order
    bytes.push_back(0);
    EXPECT_EQ(error_of(detect_board(bytes)),
              "Image too large (20.0 MB). Maximum supported size is 20 MB.");

    // Searching backwards from position 0 can match at the start alone, so a result of 0 means the
    // message begins with this text. The rest of the message is left open.
    EXPECT_EQ(error_of(detect_board({})).rfind("Failed to decode image: ", 0), 0u);
    std::vector<std::uint8_t> garbage(5000);
    // The fixed seed makes the garbage the same on each run.
    std::mt19937 random(7);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(error_of(detect_board(garbage)).rfind("Failed to decode image: ", 0), 0u);
    std::vector<std::uint8_t> truncated = encode(small);
    // Half of the file still has a valid PNG signature, so this reaches a different failure from
    // that of random bytes.
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(error_of(detect_board(truncated)).rfind("Failed to decode image: ", 0), 0u);

    // A header that announces 100000 x 100000 pixels is refused before any pixel is made.
    std::vector<std::uint8_t> bomb = encode(small);
    // The PNG header stores sizes as big-endian 32-bit numbers: 0x000186A0 is 65536 + 34464 =
    // 100000. The width is at byte 16, after the signature (8), chunk length (4) and chunk type
    // (4), and the height follows at byte 20.
    const std::uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    std::copy(side, side + 4, bomb.begin() + 16);
    std::copy(side, side + 4, bomb.begin() + 20);
    EXPECT_EQ(error_of(detect_board(bomb)).rfind("Image too large (100000x100000 pixels)", 0), 0u);
    // Formats whose header is not read here meet the decoder's own limit.
    std::string pnm = "P6\n30000 30000\n255\n" + std::string(64, '\x7f');
    EXPECT_EQ(
        error_of(detect_board({reinterpret_cast<const std::uint8_t*>(pnm.data()), pnm.size()}))
            .rfind("Failed to decode image: ", 0),
        0u);
    // The matrix takes rows before columns, so this is 30 wide and 40 high, and the peeked pair is
    // width first.
    std::vector<std::uint8_t> jpeg = encode(cv::Mat(40, 30, CV_8UC3, cv::Scalar(1, 2, 3)), ".jpg");
    EXPECT_EQ(peek_image_size(jpeg), (std::pair<std::uint32_t, std::uint32_t>{30, 40}));
}

TEST(BoardInput, ShrinkSizes) {
    // The shorter side comes down to 700 and the other follows in proportion: 3000 x 700 / 2000 =
    // 1050.
    EXPECT_EQ(shrunk_size(3000, 2000), std::pair(1050, 700));
    // Exact arithmetic gives 980 here. The expected 979 pins the existing rounding behaviour, so a
    // rewrite with integers or rounding to nearest would fail.
    EXPECT_EQ(shrunk_size(1400, 1000), std::pair(979, 700));
    EXPECT_EQ(shrunk_size(1920, 1080), std::pair(1244, 700));
    // A shorter side of 700 or less leaves the image as it is, so small images are not enlarged.
    EXPECT_EQ(shrunk_size(1000, 700), std::pair(1000, 700));
    EXPECT_EQ(shrunk_size(500, 300), std::pair(500, 300));
    cv::Mat grey(30, 40, CV_8UC3, cv::Scalar(77, 77, 77));
    cv::Mat shrunk = resample(grey, 10, 7, Filter::Lanczos3);
    EXPECT_EQ(shrunk.size(), cv::Size(10, 7));
    // Lanczos weights include negative ones, so a flat image keeps its level only if the weights
    // add up to one.
    EXPECT_EQ(shrunk.at<cv::Vec3b>(3, 3), cv::Vec3b(77, 77, 77));  // a flat image stays flat
}

// The values the resampler has always given: localisation and the network's input depend on
// them to the last unit, so a faster resampler must not move one.
TEST(BoardInput, ResamplingKeepsItsValues) {
    cv::Mat halves(1, 2, CV_8UC1);
    halves.at<std::uint8_t>(0, 0) = 2;
    halves.at<std::uint8_t>(0, 1) = 3;
    EXPECT_EQ(resample(halves, 1, 1, Filter::Triangle).at<std::uint8_t>(0, 0), 3);  // 2.5 up

    // The first channel varies with x alone, the second with y alone and the third with both, so
    // swapped axes or channels cannot cancel out.
    cv::Mat ramp(5, 7, CV_8UC3);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            ramp.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 60),
                          static_cast<std::uint8_t>((x * y * 37) % 256));
    cv::Mat shrunk = resample(ramp, 3, 2, Filter::Lanczos3);
    // The separate directions show in the numbers: 26, 120, 214 repeat in both rows, while 48 and
    // 192 stay constant along theirs.
    const cv::Vec3b expected[2][3] = {{{26, 48, 26}, {120, 48, 82}, {214, 48, 107}},
                                      {{26, 192, 78}, {120, 192, 150}, {214, 192, 140}}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(shrunk.at<cv::Vec3b>(y, x), expected[y][x]);
    cv::Mat grown = resample(ramp, 11, 8, Filter::Triangle);
    EXPECT_EQ(grown.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(grown.at<cv::Vec3b>(3, 1), cv::Vec3b(18, 101, 28));
    EXPECT_EQ(grown.at<cv::Vec3b>(3, 5), cv::Vec3b(120, 101, 187));
    EXPECT_EQ(grown.at<cv::Vec3b>(4, 2), cv::Vec3b(44, 139, 93));
    // The far corner clamps to the last source pixel (x 6, y 4): 6 x 40, 4 x 60, and 6 x 4 x 37 =
    // 888, which is 120 modulo 256.
    EXPECT_EQ(grown.at<cv::Vec3b>(7, 10), cv::Vec3b(240, 240, 120));
}

TEST(BoardInput, DarkBordersAreTrimmedAndTheCentreSquareCut) {
    cv::Mat framed(600, 600, CV_8UC3, cv::Scalar(0, 0, 0));
    // The black frame is 150 pixels wide, more than the 100 that may be cut, so 600 - 2 x 100 =
    // 400 remain with some black still around the picture.
    framed(cv::Rect(150, 150, 300, 300)).setTo(cv::Scalar(200, 180, 160));
    cv::Mat trimmed = crop_dark_border(framed);
    EXPECT_EQ(trimmed.size(), cv::Size(400, 400));  // at most 600 / 6 per edge
    cv::Mat grey_frame(600, 600, CV_8UC3, cv::Scalar(128, 128, 128));
    EXPECT_EQ(crop_dark_border(grey_frame).size(), cv::Size(600, 600));
    // A sixth of 5 is less than one pixel, so even a fully black image of this size loses nothing.
    cv::Mat tiny(5, 5, CV_8UC3, cv::Scalar(0, 0, 0));
    EXPECT_EQ(crop_dark_border(tiny).size(), cv::Size(5, 5));

    // A plain 700 x 900 image finds no lines and yields its middle square from row 100.
    cv::Mat tall(900, 700, CV_8UC3, cv::Scalar(120, 120, 120));
    // The middle square starts at row (900 - 700) / 2 = 100. One unit of red marks that row, which
    // must turn up as row 0 of the result.
    tall.row(100).setTo(cv::Scalar(121, 120, 120));
    auto board = detect_board(encode(tall));
    ASSERT_TRUE(board);
    EXPECT_EQ(board->size(), cv::Size(700, 700));
    EXPECT_EQ(board->at<cv::Vec3b>(0, 5), cv::Vec3b(121, 120, 120));
}

/// Fraction of the 64 cell centres of a localised board whose colour is the expected square.
double cell_agreement(const cv::Mat& board, const BoardStyle& style) {
    int agree = 0;
    // The cell size stays fractional because a localised board need not be a multiple of 8 pixels
    // wide. Truncating it would shift the later centres.
    const double c = board.cols / 8.0;
    for (int r = 0; r < 8; ++r)
        for (int col = 0; col < 8; ++col) {
            const cv::Vec3b& seen = board.at<cv::Vec3b>(int((r + 0.5) * c), int((col + 0.5) * c));
            cv::Vec3b want = (r + col) % 2 == 0 ? style.light : style.dark;
            // The colours are widened to int first, since subtracting bytes saturates at 0 and
            // would hide a channel that is too dark. The distance of 20 leaves room for
            // resampling.
            agree += cv::norm(cv::Vec3i(seen) - cv::Vec3i(want)) < 20;
        }
    return agree / 64.0;
}

TEST(BoardLocalisation, FindsBoardsOnWideCanvases) {
    struct Case {
        BoardStyle style;
        int width, height, tilt;
        cv::Vec3b background;
    };
    // The boards measure 480, 560 and 400 pixels, so each leaves background on all sides. The
    // middle one also has its top corners moved inwards by 30.
    const Case cases[] = {
        {{{238, 238, 210}, {118, 150, 86}, 60}, 1100, 640, 0, {30, 30, 40}},
        {{{240, 217, 181}, {181, 136, 99}, 70}, 1000, 700, 30, {70, 70, 70}},
        {{{200, 200, 200}, {90, 110, 140}, 50}, 800, 500, 0, {60, 20, 20}},
    };
    for (const Case& c : cases) {
        cv::Mat canvas = testing::place_on_canvas(testing::render_board(empty_grid(), c.style),
                                                  c.width, c.height, c.background, c.tilt);
        auto board = detect_board(encode(canvas));
        ASSERT_TRUE(board);
        EXPECT_EQ(board->cols, board->rows);
        // At least 58 of the 64 centres must match, as 57 / 64 is about 0.89.
        EXPECT_GE(cell_agreement(*board, c.style), 0.9) << c.width << "x" << c.height;
    }
}

/// The rendered screenshots of fixtures/boards.txt (tools/recognition/fixtures.py): each
/// a board of a held-out piece set inside a window with a title bar, a frame, coordinates
/// and a side panel of text; the squares' place and size is written beside it.
TEST(BoardLocalisation, FindsTheSquaresInsideWholeScreenshots) {
    const std::filesystem::path root(TARVENEL_SOURCE_DIR);
    std::ifstream list(root / "tests/image_detection/fixtures/boards.txt");
    int screenshots = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string file, placement;
        double left = 0, top = 0, side = 0;
        // The placement text is read to get past it to the three numbers.
        fields >> file >> placement >> left >> top >> side;
        SCOPED_TRACE(file);
        std::ifstream in(root / file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        auto image = decode_image(bytes);
        ASSERT_TRUE(image) << image.error().display();
        auto grid = find_square_grid(*image);
        ASSERT_TRUE(grid);
        // Each edge within what the detector is trained for (crop errors of up to 1.2 %).
        const double tolerance = std::max(2.0, 0.01 * side);
        // A side of 400 allows 4 pixels, and sides below 200 keep the minimum of 2. The far edges
        // are checked as sums, so an offset and a size error cannot each pass while adding up to
        // too much.
        EXPECT_NEAR(grid->x, left, tolerance);
        EXPECT_NEAR(grid->y, top, tolerance);
        EXPECT_NEAR(grid->x + grid->width, left + side, tolerance);
        EXPECT_NEAR(grid->y + grid->height, top + side, tolerance);
        auto board = detect_board(bytes);
        ASSERT_TRUE(board);
        // Both edges may be off by the tolerance in opposite directions, hence twice the amount.
        EXPECT_NEAR(board->cols, side, 2 * tolerance);
        EXPECT_EQ(board->cols, board->rows);
        ++screenshots;
    }
    // Without this count, an unreadable or empty list would skip the loop and pass.
    EXPECT_GE(screenshots, 10);
}

TEST(BoardLocalisation, NoiseStaysBounded) {
    cv::Mat noise(1080, 1920, CV_8UC3);
    // The upper bound is exclusive, so 256 is needed to include 255.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    auto board = detect_board(encode(noise));
    ASSERT_TRUE(board);
    EXPECT_EQ(board->cols, board->rows);
}

TEST(GridLines, EqualisationAndMask) {
    // The smallest possible tile: its one level is also its darkest, so it becomes 0 whatever it
    // was.
    cv::Mat one(1, 1, CV_8U, cv::Scalar(77));
    EXPECT_EQ(equalize_tiles(one, 3.0, 1, 1).at<std::uint8_t>(0, 0), 0);
    cv::Mat ramp(10, 10, CV_8U);
    for (int i = 0; i < 100; ++i)
        ramp.at<std::uint8_t>(i / 10, i % 10) = static_cast<std::uint8_t>(100 + i);
    cv::Mat equalised = equalize_tiles(ramp, 3.0, 1, 1);
    EXPECT_EQ(equalised.at<std::uint8_t>(0, 0), 0);  // the darkest level present becomes 0
    EXPECT_GT(equalised.at<std::uint8_t>(9, 9), 200);
    cv::Mat narrow(100, 5, CV_8U, cv::Scalar(9));
    narrow.at<std::uint8_t>(50, 2) = 200;
    // Five columns split into six tiles gives 5 / 6 = 0 in whole pixels. Such a grid must return
    // the input untouched instead of dividing by an empty tile.
    EXPECT_EQ(cv::countNonZero(equalize_tiles(narrow, 3.0, 6, 2) != narrow),
              0);  // tile width 0: unchanged
    cv::Mat wide(4, 1001, CV_8U);
    cv::randu(wide, 0, 256);
    cv::Mat two = equalize_tiles(wide, 3.0, 2, 1);
    // The tile width is 1001 / 2 = 500, so two tiles end at column 999 and column 1000 is left
    // over. It must be equalised as a tile of its own, not left out.
    EXPECT_EQ(two.at<std::uint8_t>(0, 1000), 0);  // a 1-pixel third tile column of 4 pixels
    EXPECT_EQ(median_level(cv::Mat(2, 2, CV_8U, cv::Scalar(40))), 40);

    cv::Mat mask(60, 60, CV_8U, cv::Scalar(255));
    mask(cv::Rect(10, 10, 5, 5)).setTo(0);    // a small hole closes
    mask(cv::Rect(30, 30, 25, 25)).setTo(0);  // a large one stays black inside
    cv::Mat closed = close_mask(mask);
    EXPECT_EQ(closed.at<std::uint8_t>(12, 12), 255);
    EXPECT_EQ(closed.at<std::uint8_t>(42, 42), 0);
    EXPECT_EQ(closed.at<std::uint8_t>(0, 0), 255);  // outside pixels are no neighbours
}

TEST(GridLines, FilterMergeAndIntersections) {
    auto at_angle = [](double degrees, double length = 100) {
        double a = degrees * CV_PI / 180;
        return Line{0, 0, length * std::cos(a), length * std::sin(a)};
    };
    // Six lines lie within 25 degrees of an axis: 25, 65, 155, 10, 90 and 175. Those at 45, 35, 55
    // and 145 are at least 35 degrees from both axes, and the second 10-degree line differs from
    // its twin just in being 49 long.
    auto kept = filter_axis_lines({Line{0, 0, 100, 100}, at_angle(25), at_angle(35), at_angle(55),
                                   at_angle(65), at_angle(145), at_angle(155), at_angle(10),
                                   at_angle(10, 49), at_angle(90), at_angle(175)});
    EXPECT_EQ(kept.size(), 6u);

    auto horizontal = [](double y, double slant = 0) {
        double t = std::tan(slant * CV_PI / 180);
        return Line{0, y, 1000, y + 1000 * t};
    };
    // The gap must be below 10 to merge, so 9.9 joins and exactly 10 does not.
    EXPECT_EQ(merge_line_groups({horizontal(0), horizontal(9.9)}).size(), 1u);
    EXPECT_EQ(merge_line_groups({horizontal(0), horizontal(10)}).size(), 2u);
    // Both lines start at the same point, so slope alone separates them: a difference of 0.6
    // degrees keeps them apart and 0.4 lets them merge.
    EXPECT_EQ(merge_line_groups({horizontal(0, 10.0), horizontal(0, 10.6)}).size(), 2u);
    EXPECT_EQ(merge_line_groups({horizontal(0, 10.0), horizontal(0, 10.4)}).size(), 1u);
    auto three = merge_line_groups({Line{10, 0, 500, 1}, Line{-20, 2, 400, 3}, Line{0, 4, 900, 5}});
    ASSERT_EQ(three.size(), 1u);
    // The merged line runs from the leftmost start to the rightmost end, and each end keeps its
    // own y: (-20, 2) from the second line and (900, 5) from the third.
    EXPECT_EQ(three[0], (Line{-20, 2, 900, 5}));
    EXPECT_EQ(slant_degrees(Line{0, 0, 10, 10}), 45.0);
    auto [h, v] = merge_axis_lines({Line{0, 0, 10, 10}});
    EXPECT_EQ(h.size(), 1u);  // a 45-degree merged line is horizontal

    EXPECT_TRUE(intersection_points({horizontal(5)}, {horizontal(50)}).empty());  // parallel
    auto vertical = [](double x) { return Line{x, -100, x, 100}; };
    // 114.9 joins 100 and they average to 107.45. 115 stays apart although it is 0.1 from 114.9
    // and 7.55 from that average, so closeness is measured from the first point of a group, and a
    // distance of exactly 15 is too far.
    auto near = intersection_points({horizontal(0)},
                                    {vertical(100), vertical(114.9), vertical(115), vertical(200)});
    ASSERT_EQ(near.size(), 3u);
    EXPECT_NEAR(near[0].x, (100 + 114.9) / 2, 1e-9);
    EXPECT_NEAR(near[1].x, 115, 1e-9);
}

}  // namespace
}  // namespace tarvenel::image_detection
