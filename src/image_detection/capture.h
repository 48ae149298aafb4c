#pragma once
// Window capture: the types exchanged with the user interface, the back-end interface and
// the two encoders (PNG for recognition, JPEG for previews).

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "wire/wire.h"
#include "error/error.h"

namespace tarvenel::image_detection {

struct WindowInfo {
    std::uint32_t id = 0;
    std::string title;
    std::string app_name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_minimised = false;
};

struct WindowCropRegion {
    std::uint32_t window_id = 0;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

/// RGBA pixels, 4 bytes each, rows top to bottom without padding.
struct CapturedFrame {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    /// The frame as a PNG file of 8-bit RGBA.
    Result<std::vector<std::uint8_t>> png_bytes() const;
    /// The frame's pixels as 8-bit RGB (alpha dropped), as a decoder would give its PNG.
    Result<cv::Mat> rgb() const;
};

struct WindowPreviewFrame {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t original_width = 0;
    std::uint32_t original_height = 0;
};

/// RGB JPEG at quality 80 (alpha dropped, not blended).
Result<std::vector<std::uint8_t>> encode_preview_jpeg(const CapturedFrame& frame);

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    virtual Result<std::vector<WindowInfo>> list_windows() const = 0;
    virtual Result<CapturedFrame> capture_window_crop(const WindowCropRegion& region) const = 0;
    virtual Result<WindowPreviewFrame> capture_window_preview(std::uint32_t window_id) const = 0;
};

/// The back end of this platform.
const CaptureBackend& capture_backend();
Result<std::vector<WindowInfo>> list_windows();

}  // namespace tarvenel::image_detection

template <>
struct tarvenel::wire::Record<tarvenel::image_detection::WindowInfo> {
    using T = tarvenel::image_detection::WindowInfo;
    static constexpr std::string_view name = "WindowInfo";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("title", &T::title),
                        field("appName", &T::app_name), field("width", &T::width),
                        field("height", &T::height), field("isMinimised", &T::is_minimised));
};

template <>
struct tarvenel::wire::Record<tarvenel::image_detection::WindowCropRegion> {
    using T = tarvenel::image_detection::WindowCropRegion;
    static constexpr std::string_view name = "WindowCropRegion";
    static constexpr auto fields =
        std::make_tuple(field("windowId", &T::window_id), field("x", &T::x), field("y", &T::y),
                        field("width", &T::width), field("height", &T::height));
};
