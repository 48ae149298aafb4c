#pragma once
// What board recognition keeps for the whole run: its part of the shared state.

#include <cstddef>

#include "runtime/semaphore.h"

namespace tarvenel::image_detection {

/// Bytes of decoded images that recognitions of image files may hold at once. Each waits for
/// its image's decoding_footprint() before it decodes, so that many large images sent together
/// take the memory of a few; an image larger than the budget waits for all of it.
inline constexpr std::size_t kDecodeBudget = std::size_t{384} << 20;

struct RecognitionState {
    RecognitionState() = default;
    RecognitionState(const RecognitionState&) = delete;
    RecognitionState& operator=(const RecognitionState&) = delete;
    ~RecognitionState() = default;

    /// Counts the bytes of kDecodeBudget.
    runtime::Semaphore decode_budget{kDecodeBudget};
};

}  // namespace tarvenel::image_detection
