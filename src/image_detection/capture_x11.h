#pragma once
// The capture back end on X11, over libxcb: windows come from the window manager's client
// list (the root's children without one), images from GetImage of the window's visible part.

#include <cstdint>
#include <string>

#include "image_detection/capture.h"

namespace tarvenel::image_detection {

class X11CaptureBackend final : public CaptureBackend {
public:
    Result<std::vector<WindowInfo>> list_windows() const override;
    Result<CapturedFrame> capture_window_crop(const WindowCropRegion& region) const override;
    Result<WindowPreviewFrame> capture_window_preview(std::uint32_t window_id) const override;
    Result<WindowInfo> find_window(std::uint32_t window_id) const;
};

/// A capture failure in the user's words; the message stays in it unchanged.
Error map_capture_err(const std::string& message);
/// The preview's size: the longer side brought to 1600 when it is longer.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height);
/// The region clamped into a width x height image; "outside window bounds" when nothing of
/// it lies inside.
Result<WindowCropRegion> clamp_crop(const WindowCropRegion& region, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace tarvenel::image_detection
