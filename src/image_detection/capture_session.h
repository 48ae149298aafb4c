/*
 * Joins window capture to position detection through coroutines that yield a Result, and describes
 * the preview record for the wire. A listed window id feeds the preview, whose id and original
 * size let the caller build the crop region for detection.
 */
#pragma once
// The commands of the live recognition page: list windows, preview one, recognise a crop.

#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

#include "wire/wire.h"
#include "error/error.h"
#include "image_detection/capture.h"
#include "image_detection/mod.h"
#include "app/app.h"

namespace tarvenel::image_detection {

// The sizes are those of the captured window, not of the JPEG, which is smaller when a side
// exceeds 1600.
struct WindowPreview {
    std::uint32_t window_id = 0;
    std::uint32_t original_width = 0;
    std::uint32_t original_height = 0;
    std::vector<std::uint8_t> jpeg_bytes;
};

// The App is held by reference across suspensions, so it must outlive the awaited call.
asio::awaitable<Result<std::vector<WindowInfo>>> list_capturable_windows(App& app);
asio::awaitable<Result<WindowPreview>> capture_window_preview(std::uint32_t window_id, App& app);
asio::awaitable<Result<DetectionResult>> detect_screenshot_position(WindowCropRegion source,
                                                                    App& app);

}  // namespace tarvenel::image_detection

template <>
struct tarvenel::wire::Record<tarvenel::image_detection::WindowPreview> {
    using T = tarvenel::image_detection::WindowPreview;
    static constexpr std::string_view name = "WindowPreview";
    static constexpr auto fields = std::make_tuple(
        field("windowId", &T::window_id), field("originalWidth", &T::original_width),
        field("originalHeight", &T::original_height), field("jpegBytes", &T::jpeg_bytes));
};
