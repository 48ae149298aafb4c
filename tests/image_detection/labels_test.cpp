// Rank digits read from drawn boards, and the rook/bishop template fallback on drawn pieces.
#include <gtest/gtest.h>

#include "boards.h"
#include "image_detection/orientation_detector.h"
#include "image_detection/template_matcher.h"

namespace tarvenel::image_detection {
namespace {

using testing::BoardStyle;

/// A plain 640 board with `top` and `bottom` drawn in the left edge of the a-file squares.
cv::Mat labelled_board(const std::string& top, const std::string& bottom, int side = 640) {
    BoardStyle style{{235, 235, 220}, {200, 200, 180}, side / 8};
    cv::Mat board = testing::render_board(empty_grid(), style);
    const int c = side / 8;
    auto draw = [&](const std::string& text, int row) {
        if (text.empty()) return;
        cv::putText(board, text, cv::Point(1, row * c + c / 2 + 10), cv::FONT_HERSHEY_SIMPLEX,
                    0.75 * c / 80.0, cv::Scalar(40, 40, 40), 1, cv::LINE_4);
    };
    draw(top, 0);
    draw(bottom, 7);
    return board;
}

TEST(RankLabels, DigitsDecideTheVerdict) {
    struct Case {
        std::string top, bottom;
        std::optional<std::pair<bool, float>> verdict;
    };
    const Case cases[] = {
        {"8", "1", std::pair{false, 1.0f}},
        {"1", "8", std::pair{true, 1.0f}},
        {"8", "", std::pair{false, 0.6f}},
        {"", "8", std::pair{true, 0.6f}},
        {"8", "8", std::pair{false, 0.6f}},
        {"", "", std::nullopt},
        {"0", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top + "/" + c.bottom);
        EXPECT_EQ(detect_orientation_from_labels(labelled_board(c.top, c.bottom)), c.verdict);
    }
    cv::Mat small;
    cv::resize(labelled_board("8", "1"), small, cv::Size(127, 127), 0, 0, cv::INTER_AREA);
    EXPECT_EQ(detect_orientation_from_labels(small), std::nullopt);  // a side below 128 is not read
    // Marks that are not digits: the left edge of a piece on a8 runs out of the strip, a
    // hair-thin line is a frame's edge or a vein of the board's picture, and a "1" a few grey
    // levels off its square is a grain of the picture or of JPEG.
    cv::Mat piece_edge = labelled_board("", "");
    cv::rectangle(piece_edge, cv::Rect(8, 20, 50, 50), cv::Scalar(30, 30, 30), cv::FILLED);
    EXPECT_EQ(detect_orientation_from_labels(piece_edge), std::nullopt);
    cv::Mat line = labelled_board("", "");
    cv::rectangle(line, cv::Rect(6, 20, 2, 16), cv::Scalar(30, 30, 30), cv::FILLED);
    EXPECT_EQ(detect_orientation_from_labels(line), std::nullopt);
    // Narrow marks without holes that are not a "1": wide in the middle as at its ends (an
    // "8" that the threshold opened), and a stroke whose arm turns right (a highlight's rim).
    const auto strokes = [](const std::vector<std::array<int, 4>>& lines) {
        cv::Mat board = labelled_board("", "");
        for (const auto& [x0, y0, x1, y1] : lines)
            cv::line(board, {x0, y0}, {x1, y1}, cv::Scalar(40, 40, 40), 1, cv::LINE_4);
        return board;
    };
    const cv::Mat opened_eight = strokes(
        {{6, 24, 9, 24}, {10, 25, 10, 31}, {6, 32, 10, 32}, {10, 33, 10, 39}, {6, 40, 9, 40}});
    EXPECT_EQ(detect_orientation_from_labels(opened_eight), std::nullopt);
    EXPECT_EQ(detect_orientation_from_labels(strokes({{6, 24, 10, 24}, {6, 25, 6, 40}})),
              std::nullopt);
    EXPECT_EQ(detect_orientation_from_labels(strokes({{4, 26, 6, 24}, {6, 24, 6, 40}})),
              (std::pair{true, 0.6f}));  // a "1" drawn the same way, its flag on the left
    cv::Mat faint = labelled_board("", "");
    cv::putText(faint, "1", cv::Point(1, 50), cv::FONT_HERSHEY_SIMPLEX, 0.75,
                cv::Scalar(228, 228, 213), 1, cv::LINE_4);
    EXPECT_EQ(detect_orientation_from_labels(faint), std::nullopt);
    cv::Mat grey(80, 80, CV_8U, cv::Scalar(90));
    EXPECT_EQ(classify_rank_label(grey, 0, 80), RankLabel::None);  // one grey value: no foreground
}

TEST(RankLabels, DigitsBesideTheBoard) {
    // The strip left of a board of 80-pixel squares: the window's dark background and a
    // frame along the squares, with the digits written over the frame.
    auto margin = [](const std::string& top, const std::string& bottom) {
        cv::Mat strip(640, 48, CV_8UC3, cv::Scalar(30, 34, 40));
        strip(cv::Rect(28, 0, 20, 640)).setTo(cv::Scalar(120, 60, 110));
        auto draw = [&](const std::string& text, int row) {
            cv::putText(strip, text, cv::Point(30, row * 80 + 48), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                        cv::Scalar(225, 225, 225), 2, cv::LINE_AA);
        };
        draw(top, 0);
        draw(bottom, 7);
        return strip;
    };
    EXPECT_EQ(detect_orientation_from_margin(margin("8", "1"), 80), (std::pair{false, 1.0f}));
    EXPECT_EQ(detect_orientation_from_margin(margin("1", "8"), 80), (std::pair{true, 1.0f}));
    EXPECT_EQ(detect_orientation_from_margin(margin("", ""), 80), std::nullopt);    // the frame
    EXPECT_EQ(detect_orientation_from_margin(margin("8", "1"), 90), std::nullopt);  // too short
}

TEST(TemplateFallback, ShapesAndScores) {
    cv::Mat bishop = render_template(true), rook = render_template(false);
    ASSERT_EQ(bishop.size(), cv::Size(48, 20));
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(cv::countNonZero(bishop.row(y)), 1);
        EXPECT_EQ(bishop.at<std::uint8_t>(y, 22), 255);
    }
    EXPECT_EQ(cv::countNonZero(bishop.row(19)), 18);
    EXPECT_EQ(rook.at<std::uint8_t>(15, 42), 255);
    EXPECT_EQ(rook.at<std::uint8_t>(5, 42), 0);
    EXPECT_EQ(rook.at<std::uint8_t>(5, 41), 255);
    EXPECT_FLOAT_EQ(match_score(cv::Mat(20, 48, CV_8U, cv::Scalar(255)), rook),
                    0.0f);  // no placement
    cv::Mat padded = cv::Mat::zeros(64, 64, CV_8U);
    rook.copyTo(padded(cv::Rect(8, 20, 48, 20)));
    EXPECT_NEAR(match_score(padded, rook), 1.0f, 1e-6f);
    EXPECT_LT(match_score(padded, bishop), 0.8f);
    EXPECT_EQ(median_rgb({{1, 9, 5}, {3, 7, 5}, {2, 8, 6}, {4, 6, 6}}), (Rgb{3, 8, 6}));
    EXPECT_EQ(median_rgb({}), (Rgb{0, 0, 0}));
}

/// A board of the given theme with white rook battlements drawn on the cells of `rooks`.
cv::Mat themed_board(const cv::Vec3b& light, const cv::Vec3b& dark,
                     const std::vector<std::pair<int, int>>& rooks) {
    cv::Mat board = testing::render_board(empty_grid(), BoardStyle{light, dark, 80});
    cv::Mat shape;
    cv::resize(render_template(false), shape, cv::Size(54, 23), 0, 0, cv::INTER_NEAREST);
    for (auto [row, col] : rooks) {
        cv::Mat cell = board(cv::Rect(col * 80 + 4 + 9, row * 80 + 4 + 25, 54, 23));
        cell.setTo(cv::Scalar(235, 235, 235), shape);
    }
    return board;
}

Detection at_cell(unsigned cls, int row, int col) {
    Detection d;
    d.cls = cls;
    d.cx = static_cast<float>(col * 80) + 40.0f;
    d.cy = static_cast<float>(row * 80) + 40.0f;
    d.w = d.h = 70;
    d.confidence = 0.8f;
    return d;
}

TEST(TemplateFallback, BattlementsTurnAtMostTwoBishopsIntoRooks) {
    const std::vector<std::pair<int, int>> cells = {{7, 1}, {7, 3}, {7, 5}};  // light squares
    std::vector<Detection> list;
    list.reserve(cells.size() + 3);
    for (auto [r, c] : cells) list.push_back(at_cell(6, r, c));
    for (int c = 0; c < 3; ++c) list.push_back(at_cell(9, 6, c));

    auto green = themed_board({238, 238, 210}, {118, 150, 86}, cells);
    auto flipped = list;
    apply_template_fallback(flipped, green);
    EXPECT_EQ(flipped[0].cls, 11u);
    EXPECT_EQ(flipped[1].cls, 11u);
    EXPECT_EQ(flipped[2].cls, 6u);  // equal ratios: the earlier two win
    EXPECT_EQ(flipped[0].alt_cls, list[0].alt_cls);

    auto grey_theme = themed_board({200, 200, 200}, {90, 90, 90}, cells);
    auto unchanged = list;
    apply_template_fallback(unchanged, grey_theme);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(unchanged[i].cls, list[i].cls);

    auto with_rook = list;
    with_rook.push_back(at_cell(11, 0, 0));
    apply_template_fallback(with_rook, green);
    EXPECT_EQ(with_rook[0].cls, 6u);
}

}  // namespace
}  // namespace tarvenel::image_detection
