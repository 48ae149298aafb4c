#pragma once
// The detector's piece classes and one detected box, shared by the post-processing rules.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvenel::image_detection {

/// Class index -> FEN letter: 0..5 black b k n p q r, 6..11 white B K N P Q R.
inline constexpr std::array<char, 12> kClassLetters = {'b', 'k', 'n', 'p', 'q', 'r',
                                                       'B', 'K', 'N', 'P', 'Q', 'R'};
inline constexpr unsigned kClassCount = 12;

/// The letter of a class, '?' outside the twelve.
constexpr char class_letter(unsigned cls) { return cls < kClassCount ? kClassLetters[cls] : '?'; }
constexpr bool is_white_class(unsigned cls) { return cls >= 6; }

/// One box in pixels of the 640 x 640 model input.
struct Detection {
    unsigned cls = 0;
    unsigned alt_cls = 0;
    float cx = 0, cy = 0, w = 0, h = 0;
    float confidence = 0;
    float alt_confidence = 0;
    /// The network's probability of each class; all zero where none is known.
    std::array<float, kClassCount> scores{};
};

/// 8 rows of 8 cells, row 0 at the top of the image; '.' is empty.
using PieceGrid = std::array<std::array<char, 8>, 8>;
using ConfidenceGrid = std::array<std::array<float, 8>, 8>;

inline PieceGrid empty_grid() {
    PieceGrid grid;
    for (auto& row : grid) row.fill('.');
    return grid;
}

/// Stable order of detection indices by confidence, highest first; NaN compares equal to all.
void sort_by_confidence(std::vector<std::size_t>& indices,
                        const std::vector<Detection>& detections);

}  // namespace tarvenel::image_detection
