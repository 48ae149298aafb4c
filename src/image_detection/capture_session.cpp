#include "image_detection/capture_session.h"

namespace tarvenel::image_detection {

asio::awaitable<Result<std::vector<WindowInfo>>> list_capturable_windows(App& app) {
    auto job = [] { return capture_backend().list_windows(); };
    co_return co_await run_guarded(app, std::move(job), "list windows");
}

asio::awaitable<Result<WindowPreview>> capture_window_preview(std::uint32_t window_id, App& app) {
    auto job = [window_id] { return capture_backend().capture_window_preview(window_id); };
    auto frame = co_await run_guarded(app, std::move(job), "preview");
    if (!frame) co_return std::move(frame).error();
    // The user crops next and then recognises: the detector loads meanwhile.
    warm_up_recognition(app);
    co_return WindowPreview{window_id, frame->original_width, frame->original_height,
                            std::move(frame->jpeg)};
}

asio::awaitable<Result<DetectionResult>> detect_screenshot_position(WindowCropRegion source,
                                                                    App& app) {
    auto job = [source] { return capture_backend().capture_window_crop(source); };
    auto frame = co_await run_guarded(app, std::move(job), "capture");
    if (!frame) co_return std::move(frame).error();
    // The pixels go to the recognition as they are: a PNG made here would only be decoded
    // again into the same pixels.
    auto rgb = frame->rgb();
    if (!rgb) co_return std::move(rgb).error();
    co_return co_await detect_position_pixels(app, std::move(rgb.value()));
}

}  // namespace tarvenel::image_detection
