/*
 * Converts captured RGBA frames into PNG bytes, JPEG bytes or an RGB matrix, and gives access to
 * the one X11 back end of the process. Each conversion first gets a checked view of the frame's
 * own buffer from rgba_view, then lets cvtColor write into a new matrix, so the frame stays
 * unchanged. OpenCV exceptions raised there are caught and come back as Error values.
 */
#include "image_detection/capture.h"

#include <limits>
#include <optional>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_detection/capture_x11.h"

namespace tarvenel::image_detection {
namespace {

// A frame with a zero side counts as holding its pixels, so callers test for emptiness themselves.
// Otherwise the buffer needs at least width x height x 4 bytes: 2 x 2 needs 16, and a longer
// buffer passes too.
bool holds_pixels(const CapturedFrame& frame) {
    if (frame.width == 0 || frame.height == 0) return true;
    const std::uint64_t needed = std::uint64_t{frame.width} * frame.height;
    // The product of two 32-bit sides fits in 64 bits, but four times that may not, hence the test
    // before multiplying.
    if (needed > std::numeric_limits<std::uint64_t>::max() / 4) return false;
    return frame.rgba.size() >= needed * 4;
}

/// The frame's pixels seen by OpenCV, not copied; none when the buffer does not hold its
/// width x height RGBA pixels or a side is beyond OpenCV's int.
std::optional<cv::Mat> rgba_view(const CapturedFrame& frame) {
    constexpr auto kMaxSide = std::uint64_t{std::numeric_limits<int>::max()};
    if (!holds_pixels(frame) || frame.width > kMaxSide || frame.height > kMaxSide)
        return std::nullopt;
    // cv::Mat takes a mutable pointer even for reading, hence the cast. The view must not be
    // written to or outlive the frame.
    return cv::Mat(static_cast<int>(frame.height), static_cast<int>(frame.width), CV_8UC4,
                   const_cast<std::uint8_t*>(frame.rgba.data()));
}

}  // namespace

Result<std::vector<std::uint8_t>> CapturedFrame::png_bytes() const {
    const auto view = rgba_view(*this);
    if (!view) return Error::custom("invalid RGBA buffer for PNG encoding");
    if (width == 0 || height == 0) return Error::custom("PNG encode failed: the image is empty");
    try {
        cv::Mat bgra;
        // OpenCV's encoders expect the colour channels in BGR order.
        cv::cvtColor(*view, bgra, cv::COLOR_RGBA2BGRA);
        std::vector<std::uint8_t> out;
        out.reserve(rgba.size() / 2);
        if (!cv::imencode(".png", bgra, out))
            return Error::custom("PNG encode failed: the encoder refused the image");
        return out;
    } catch (const cv::Exception& e) {
        return Error::custom(fmt::format("PNG encode failed: {}", e.err));
    }
}

Result<cv::Mat> CapturedFrame::rgb() const {
    const auto view = rgba_view(*this);
    if (!view) return Error::custom("invalid RGBA buffer for recognition");
    if (width == 0 || height == 0) return Error::custom("the captured image is empty");
    try {
        cv::Mat out;
        cv::cvtColor(*view, out, cv::COLOR_RGBA2RGB);
        return out;
    } catch (const cv::Exception& e) {
        return Error::custom(fmt::format("Failed to convert the captured image: {}", e.err));
    }
}

Result<std::vector<std::uint8_t>> encode_preview_jpeg(const CapturedFrame& frame) {
    const auto view = rgba_view(frame);
    if (!view || frame.width == 0 || frame.height == 0)
        return Error::custom("JPEG encode failed: invalid RGBA buffer");
    try {
        cv::Mat bgr;
        cv::cvtColor(*view, bgr, cv::COLOR_RGBA2BGR);
        std::vector<std::uint8_t> out;
        out.reserve(std::size_t{frame.width} * frame.height / 4);
        if (!cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, 80}))
            return Error::custom("JPEG encode failed: the encoder refused the image");
        return out;
    } catch (const cv::Exception& e) {
        return Error::custom(fmt::format("JPEG encode failed: {}", e.err));
    }
}

const CaptureBackend& capture_backend() {
    // Built on the first call; later calls return the same object.
    static const X11CaptureBackend backend;
    return backend;
}

Result<std::vector<WindowInfo>> list_windows() { return capture_backend().list_windows(); }

}  // namespace tarvenel::image_detection
