#pragma once
// Boards drawn at test time: plain chessboards in any square colours, with frames, rank
// digits and perspective, and boards whose pieces are colour codes that the colour test
// model (make_models.py) reads back as classes.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_detection/piece_types.h"

namespace tarvenel::image_detection::testing {

using Colour = cv::Vec3b;  // RGB

struct BoardStyle {
    Colour light{170, 160, 150};
    Colour dark{110, 120, 100};
    int square = 80;
};

/// A grid from FEN placement text ("rnbqkbnr/pppppppp/8/...").
inline PieceGrid grid_of(const std::string& placement) {
    PieceGrid grid = empty_grid();
    int row = 0, col = 0;
    for (char c : placement) {
        if (c == '/') {
            ++row;
            col = 0;
        } else if (c >= '1' && c <= '8') {
            col += c - '0';
        } else if (row < 8 && col < 8) {
            grid[row][col++] = c;
        }
    }
    return grid;
}

inline int class_of(char letter) {
    for (unsigned i = 0; i < kClassCount; ++i)
        if (kClassLetters[i] == letter) return static_cast<int>(i);
    return -1;
}

/// The colour that the colour model reads as `letter`: a red level of 10 + 10 k for black
/// classes k, 200 + 10 (k - 6) for white ones; bright for White, dark for Black.
inline Colour code_colour(char letter) {
    int k = class_of(letter);
    if (k < 6) return Colour(static_cast<std::uint8_t>(10 + 10 * k), 10, 10);
    return Colour(static_cast<std::uint8_t>(200 + 10 * (k - 6)), 200, 200);
}

/// An RGB board of 8 x style.square pixels; each piece a filled square of 3/5 of a cell.
inline cv::Mat render_board(const PieceGrid& grid, const BoardStyle& style = {}) {
    const int s = style.square;
    cv::Mat board(8 * s, 8 * s, CV_8UC3);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            cv::Rect cell(c * s, r * s, s, s);
            board(cell).setTo((r + c) % 2 == 0 ? style.light : style.dark);
            if (grid[r][c] != '.') {
                int m = s / 5;  // clear of the left fifth, where rank digits are read
                board(cv::Rect(c * s + m, r * s + m, s - 2 * m, s - 2 * m))
                    .setTo(code_colour(grid[r][c]));
            }
        }
    return board;
}

/// The board in the middle of a larger canvas of `background`, optionally tilted by moving
/// its top corners inwards by `tilt` pixels.
inline cv::Mat place_on_canvas(const cv::Mat& board, int width, int height, Colour background,
                               int tilt = 0) {
    cv::Mat canvas(height, width, CV_8UC3, background);
    const float x0 = (width - board.cols) / 2.0f, y0 = (height - board.rows) / 2.0f;
    cv::Point2f from[4] = {{0, 0},
                           {float(board.cols), 0},
                           {float(board.cols), float(board.rows)},
                           {0, float(board.rows)}};
    cv::Point2f to[4] = {{x0 + tilt, y0},
                         {x0 + board.cols - tilt, y0},
                         {x0 + board.cols, y0 + board.rows},
                         {x0, y0 + board.rows}};
    cv::Mat transform = cv::getPerspectiveTransform(from, to);
    cv::warpPerspective(board, canvas, transform, canvas.size(), cv::INTER_LINEAR,
                        cv::BORDER_TRANSPARENT);
    return canvas;
}

inline std::vector<std::uint8_t> encode(const cv::Mat& rgb, const std::string& ext = ".png") {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::vector<std::uint8_t> out;
    cv::imencode(ext, bgr, out);
    return out;
}

inline const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";

}  // namespace tarvenel::image_detection::testing
