#include "image_detection/capture_session.h"

#include <exception>

#include <fmt/format.h>

namespace tarvenel::image_detection {
namespace {

/// Runs a back-end operation on the blocking pool; an exception in it (out of memory
/// included) becomes "<what> task panicked: <reason>".
template <class F>
auto blocking(App& app, std::string_view what, F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    try {
        co_return co_await app.run_blocking(std::move(fn));
    } catch (const std::exception& e) {
        co_return Error::custom(fmt::format("{} task panicked: {}", what, e.what()));
    } catch (...) {
        co_return Error::custom(fmt::format("{} task panicked: unknown failure", what));
    }
}

}  // namespace

asio::awaitable<Result<std::vector<WindowInfo>>> list_capturable_windows(App& app) {
    auto job = [] { return capture_backend().list_windows(); };
    co_return co_await blocking(app, "list windows", std::move(job));
}

asio::awaitable<Result<WindowPreview>> capture_window_preview(std::uint32_t window_id, App& app) {
    auto job = [window_id] { return capture_backend().capture_window_preview(window_id); };
    auto frame = co_await blocking(app, "preview", std::move(job));
    if (!frame) co_return std::move(frame).error();
    // The user crops next and then recognises: the detector loads meanwhile.
    warm_up_recognition(app);
    co_return WindowPreview{window_id, frame->original_width, frame->original_height,
                            std::move(frame->jpeg)};
}

asio::awaitable<Result<DetectionResult>> detect_screenshot_position(WindowCropRegion source,
                                                                    App& app) {
    auto job = [source] { return capture_backend().capture_window_crop(source); };
    auto frame = co_await blocking(app, "capture", std::move(job));
    if (!frame) co_return std::move(frame).error();
    // The pixels go to the recognition as they are: a PNG made here would only be decoded
    // again into the same pixels.
    auto rgb = frame->rgb();
    if (!rgb) co_return std::move(rgb).error();
    co_return co_await detect_position_pixels(app, std::move(rgb.value()));
}

}  // namespace tarvenel::image_detection
