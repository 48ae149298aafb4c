/*
 * Lists the windows of an X display and captures their pixels as RGBA frames or JPEG previews. The
 * back end's methods look the window up over one connection, then capture_shown_window opens
 * another, refuses minimised windows, clamps the crop and has Display fetch the pixels. Inside
 * Display, failures travel as plain messages in a variant; take turns them into Error values at
 * the boundary. The window can change or close between any two requests, so sizes and states are
 * read again rather than carried over.
 */
#include "image_detection/capture_x11.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <xcb/xcb.h>

#include "image_detection/pixels.h"

namespace tarvenel::image_detection {
namespace {

// ---------------------------------------------------------------------------------------------
// A thin layer over libxcb: one connection per operation, failures as message texts.

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
// Takes ownership of a reply that libxcb allocated with malloc, so it is released with free on
// each path. A null reply stays a null pointer, which callers test for.
template <class T>
Reply<T> reply(T* raw) {
    return Reply<T>(raw, &std::free);
}

struct Failure {
    std::string message;
};

// An empty optional means that the X server gave no usable answer, which differs from an empty
// title or a zero size.
struct RawWindow {
    std::uint32_t id = 0;
    std::optional<std::string> title, app_name;
    std::optional<std::uint32_t> width, height;
    std::optional<bool> minimised;
};

// Owns one X connection and the screen chosen by the display name. Its requests are sent and
// awaited one at a time, and a null reply becomes an empty optional, a fallback value or a
// Failure.
class Display {
public:
    static std::variant<std::unique_ptr<Display>, Failure> open() {
        int screen_number = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
        // xcb_connect returns an object even when it fails, so the error has to be asked for, and
        // the failed connection still has to be disconnected.
        if (int error = xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            const char* display = std::getenv("DISPLAY");
            return Failure{fmt::format("cannot open the X display \"{}\" (connection error {})",
                                       display ? display : "", error)};
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // The iterator reaches a screen by stepping: number 1 takes one step. If the number is too
        // high, rem drops to 0 and the open is refused.
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(connection);
            return Failure{"the X display has no such screen"};
        }
        // The constructor is private, which rules out std::make_unique here.
        return std::unique_ptr<Display>(new Display(connection, it.data));
    }
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Prefers the list of client windows that the window manager publishes on the root window. If
    // that property is absent or not in 32-bit format, the root's direct children are used
    // instead. A published but empty list is returned as it is, without the fallback.
    std::variant<std::vector<std::uint32_t>, Failure> window_ids() {
        if (auto listed = cardinal_list(screen_->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW))
            return *listed;
        auto tree = reply(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
        if (!tree) return Failure{"the window tree of the X display cannot be read"};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return std::vector<std::uint32_t>(children,
                                          children + xcb_query_tree_children_length(tree.get()));
    }

    // Gathers what can be read about a window and does not fail as a whole: a window that closes
    // midway just leaves fields empty. Callers choose the defaults.
    RawWindow describe(std::uint32_t id) {
        RawWindow w;
        w.id = id;
        w.title = text_property(id, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        // Older property for windows without the UTF-8 title; its text type is accepted whatever
        // it is.
        if (!w.title) w.title = text_property(id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
        if (auto cls = text_property(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
            // Instance and class, each ending in a NUL: the class names the application.
            auto first_end = cls->find('\0');
            // For "ab\0Cd\0" the first NUL is at 2, so the text from 3 on is "Cd\0", and the next
            // line cuts it to "Cd". Without any NUL the whole value is taken.
            std::string class_name =
                first_end == std::string::npos ? *cls : cls->substr(first_end + 1);
            if (auto end = class_name.find('\0'); end != std::string::npos) class_name.resize(end);
            w.app_name = class_name;
        }
        if (auto geometry = reply(
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr))) {
            w.width = geometry->width;
            w.height = geometry->height;
        }
        w.minimised = minimised(id);
        return w;
    }

    /// The pixels of `area` (in the window's coordinates and within it; the whole window
    /// when none): its part on the screen, the rest black.
    std::variant<CapturedFrame, Failure> capture(std::uint32_t id,
                                                 std::optional<WindowCropRegion> area) {
        // Geometry supplies size and depth, attributes supply map state and visual; the capture
        // needs both.
        auto geometry =
            reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr));
        auto attributes = reply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, id), nullptr));
        if (!geometry || !attributes) return Failure{fmt::format("window {} cannot be read", id)};
        // The X server answers GetImage with an error for a window that is not viewable, so this
        // case gets its own message first.
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return Failure{fmt::format("window {} is not viewable", id)};
        // Finds where the window's top left corner lies on the root. The result is negative when
        // the window sticks out past the left or top edge of the screen.
        auto translated = reply(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, id, screen_->root, 0, 0), nullptr));
        if (!translated)
            return Failure{fmt::format("window {} cannot be placed on the screen", id)};
        const xcb_visualtype_t* visual = find_visual(attributes->visual);
        // The channel masks read below describe pixel values directly only for TrueColor visuals;
        // other classes may go through a colour map.
        if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || geometry->depth < 24)
            return Failure{fmt::format("unsupported pixel format (depth {})", geometry->depth)};

        const WindowCropRegion wanted =
            area.value_or(WindowCropRegion{id, 0, 0, geometry->width, geometry->height});
        CapturedFrame frame;
        frame.width = wanted.width;
        frame.height = wanted.height;
        frame.rgba.assign(std::size_t{frame.width} * frame.height * 4, 0);
        // Alpha starts opaque, so the parts that no pixel is copied into come out black rather
        // than transparent.
        for (std::size_t i = 3; i < frame.rgba.size(); i += 4) frame.rgba[i] = 255;
        // GetImage needs a rectangle that is visible on the screen: take the area's part on
        // the screen (and in the window, which may have shrunk since) and leave the rest black.
        const auto x0 = static_cast<std::int64_t>(wanted.x),
                   y0 = static_cast<std::int64_t>(wanted.y);
        // These four bounds are in window coordinates. Take a window 500 wide at screen x -30 on a
        // screen 1920 wide, with an area at x 10 of width 100: left is max(10, 30) = 30 and right
        // is min(110, 500, 1950) = 110, so 80 columns are fetched.
        const int left = static_cast<int>(std::max<std::int64_t>(x0, -translated->dst_x));
        const int top = static_cast<int>(std::max<std::int64_t>(y0, -translated->dst_y));
        const int right = static_cast<int>(std::min<std::int64_t>(
            {x0 + wanted.width, geometry->width, screen_->width_in_pixels - translated->dst_x}));
        const int bottom = static_cast<int>(std::min<std::int64_t>(
            {y0 + wanted.height, geometry->height, screen_->height_in_pixels - translated->dst_y}));
        // An area wholly off the screen is not a failure: the caller gets the black frame at the
        // size it asked for.
        if (right <= left || bottom <= top) return frame;

        xcb_generic_error_t* error = nullptr;
        auto image = reply(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, id,
                          static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                          static_cast<std::uint16_t>(right - left),
                          static_cast<std::uint16_t>(bottom - top), ~0u),
            &error));
        // The error object is the caller's to free. It can be null when the connection itself
        // broke, and the message then shows code 0.
        if (!image) {
            int code = error ? error->error_code : 0;
            std::free(error);
            return Failure{fmt::format("GetImage of window {} failed (X error {})", id, code)};
        }
        // Depth counts the meaningful bits, while storage per pixel is set by the server's format
        // table: depth 24 is commonly stored in 32 bits. The copy loop steps 4 bytes per pixel, so
        // other layouts are refused.
        const int bpp = bits_per_pixel(image->depth);
        if (bpp != 32)
            return Failure{fmt::format("unsupported pixel format ({} bits per pixel)", bpp)};
        const std::uint8_t* data = xcb_get_image_data(image.get());
        const int length = xcb_get_image_data_length(image.get());
        const int w = right - left, h = bottom - top;
        const int stride = w * 4;  // 32-bit pixels need no padding
        // Checked before the loop, which reads h rows of stride bytes straight from the reply.
        if (length < stride * h) return Failure{"the X server sent a short image"};
        const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
        // Pixels arrive in the server's byte order. Assembling each value from single bytes below
        // gives the same number whatever the byte order of this machine.
        const bool little =
            xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = data + static_cast<std::size_t>(y) * stride;
            // Shifts from window coordinates to coordinates in the frame. With left 30 and an area
            // starting at 10, each row is written from column 20, which is byte 80 of that row;
            // the columns before it stay black.
            std::uint8_t* dst = &frame.rgba[(static_cast<std::size_t>(top - y0 + y) * frame.width +
                                             static_cast<std::size_t>(left - x0)) *
                                            4];
            for (int x = 0; x < w; ++x, src += 4, dst += 4) {
                const std::uint32_t pixel =
                    little ? (std::uint32_t{src[0]} | std::uint32_t{src[1]} << 8 |
                              std::uint32_t{src[2]} << 16 | std::uint32_t{src[3]} << 24)
                           : (std::uint32_t{src[3]} | std::uint32_t{src[2]} << 8 |
                              std::uint32_t{src[1]} << 16 | std::uint32_t{src[0]} << 24);
                dst[0] = red(pixel);
                dst[1] = green(pixel);
                dst[2] = blue(pixel);
                dst[3] = 255;
            }
        }
        return frame;
    }

private:
    Display(xcb_connection_t* connection, xcb_screen_t* screen)
        : connection_(connection), screen_(screen) {}

    /// One colour channel of a TrueColor pixel, scaled to 8 bits.
    struct Channel {
        // The loops use up the parameter, which hides the member of the same name; the member
        // keeps the full mask. For 0xff00 the first loop gives shift 8 and the second gives bits
        // 8.
        explicit Channel(std::uint32_t mask) : mask(mask) {
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            while (mask & 1) {
                mask >>= 1;
                ++bits;
            }
        }
        std::uint8_t operator()(std::uint32_t pixel) const {
            // An empty mask would make the divisor below zero.
            if (bits == 0) return 0;
            std::uint32_t v = (pixel & mask) >> shift;
            // Wider channels keep their top 8 bits: 10-bit 1023 becomes 255. Narrower ones are
            // stretched so that the largest value still reaches 255: of 5 bits, 31 becomes 255 and
            // 16 becomes 131.
            if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
            return static_cast<std::uint8_t>((v * 255u) / ((1u << bits) - 1u));
        }
        std::uint32_t mask;
        int shift = 0, bits = 0;
    };

    // The argument 1 asks for an existing atom only, so the lookup creates nothing on the server.
    // A name nobody has registered gives XCB_ATOM_NONE, as does a failed request.
    xcb_atom_t atom(const char* name) {
        auto r = reply(xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    Reply<xcb_get_property_reply_t> property(std::uint32_t window, xcb_atom_t name,
                                             xcb_atom_t type) {
        // An unknown name cannot be set on any window, so the request is skipped and the caller
        // sees a null reply.
        if (name == XCB_ATOM_NONE) return reply<xcb_get_property_reply_t>(nullptr);
        // The property is read without being deleted. The length limit counts 32-bit units, so at
        // most 262144 bytes come back and the rest of a longer value is left out.
        return reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, name, type, 0, 1 << 16),
            nullptr));
    }

    std::optional<std::string> text_property(std::uint32_t window, xcb_atom_t name,
                                             xcb_atom_t type) {
        auto r = property(window, name, type);
        // Type NONE means that the window lacks the property; format 8 marks a value made of
        // bytes.
        if (!r || r->type == XCB_ATOM_NONE || r->format != 8) return std::nullopt;
        const char* value = static_cast<const char*>(xcb_get_property_value(r.get()));
        // The value carries no terminating NUL of its own, so the length is passed. Embedded NULs
        // survive, and describe relies on that to split the class property.
        return std::string(value, static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
    }

    std::optional<std::vector<std::uint32_t>> cardinal_list(std::uint32_t window, xcb_atom_t name,
                                                            xcb_atom_t type) {
        auto r = property(window, name, type);
        if (!r || r->type == XCB_ATOM_NONE || r->format != 32) return std::nullopt;
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        // The length is in bytes: 12 bytes make 3 values.
        return std::vector<std::uint32_t>(values,
                                          values + xcb_get_property_value_length(r.get()) / 4);
    }

    // Asks three sources in turn: the window manager's hidden state, then the older WM_STATE, then
    // whether the window is mapped. The first that settles the matter wins; an empty optional
    // means that none could be read.
    std::optional<bool> minimised(std::uint32_t id) {
        if (auto states = cardinal_list(id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
            const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
            if (std::find(states->begin(), states->end(), hidden) != states->end()) return true;
        }
        const xcb_atom_t wm_state = atom("WM_STATE");
        // WM_STATE is both the name and the type of this property, hence the atom passed twice.
        // When a value exists it decides, even if it says the window is not iconic.
        if (auto state = cardinal_list(id, wm_state, wm_state); state && !state->empty())
            return (*state)[0] == 3;  // IconicState
        auto attributes = reply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, id), nullptr));
        if (!attributes) return std::nullopt;
        // A window that is mapped but has an unmapped ancestor is reported as not minimised here.
        return attributes->map_state == XCB_MAP_STATE_UNMAPPED;
    }

    // The result points into the connection's setup data: it must not be freed and is valid while
    // this Display lives.
    const xcb_visualtype_t* find_visual(xcb_visualid_t id) const {
        for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id) return v.data;
        return nullptr;
    }

    int bits_per_pixel(std::uint8_t depth) const {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == depth) return f.data->bits_per_pixel;
        // Zero means that the server lists no format for the depth; capture then refuses the image
        // as not being 32 bits per pixel.
        return 0;
    }

    xcb_connection_t* connection_;
    // Points into the setup data owned by the connection, so it must not be used after the
    // disconnect.
    xcb_screen_t* screen_;
};

// Moves the value out, which also allows types that cannot be copied, such as the Display pointer.
// A failure's message goes through map_capture_err, which words it for the user.
template <class T>
Result<T> take(std::variant<T, Failure> value) {
    if (auto* failure = std::get_if<Failure>(&value)) return map_capture_err(failure->message);
    return std::move(std::get<T>(value));
}

Result<std::unique_ptr<Display>> open_display() { return take(Display::open()); }

/// The window's image, or the part of it that `region` clamped to the window's size asks
/// for; refused while the window is minimised.
Result<CapturedFrame> capture_shown_window(std::uint32_t id,
                                           std::optional<WindowCropRegion> region = {}) {
    auto display = open_display();
    if (!display) return std::move(display).error();
    RawWindow raw = (*display)->describe(id);
    // An unknown state does not block the capture; capture still checks that the window is
    // viewable.
    if (raw.minimised.value_or(false))
        return Error::custom("window is minimised - restore it and try again");
    if (!region) return take((*display)->capture(id, std::nullopt));
    // A crop can be clamped only against a known size, whereas the whole-window path above lets
    // capture read the size itself.
    if (!raw.width || !raw.height)
        return map_capture_err(fmt::format("window {} cannot be read", id));
    // Only the crop crosses from the X server: a whole window is several megabytes.
    auto clamped = clamp_crop(*region, *raw.width, *raw.height);
    if (!clamped) return std::move(clamped).error();
    return take((*display)->capture(id, clamped.value()));
}

}  // namespace

// Sorts failures by searching a lower-case copy for words about permission, so "Access Denied"
// matches too. The message is quoted in its original case either way.
Error map_capture_err(const std::string& message) {
    std::string lower = message;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can yield for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower.find("permission") != std::string::npos ||
        lower.find("not authorized") != std::string::npos ||
        lower.find("denied") != std::string::npos)
        return Error::custom(fmt::format(
            "Screen capture permission denied. On macOS, enable Screen Recording for Tarvenel in System Settings > "
            "Privacy & Security > Screen Recording. ({})",
            message));
    return Error::custom(fmt::format("Screen capture failed: {}", message));
}

// Limits the longer side to 1600 and keeps the proportions; smaller images are not enlarged.
// 3200x1800 gives a factor of 0.5 and so 1600x900. Each side is held at 1 or more, since a 16000x4
// window would otherwise scale to a height of 0.4.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t longer = std::max(width, height);
    if (longer <= 1600) return {width, height};
    const float s = 1600.0f / static_cast<float>(longer);
    auto scaled = [s](std::uint32_t v) {
        return std::max<std::uint32_t>(
            1, saturate_round<std::uint32_t>(static_cast<double>(static_cast<float>(v) * s)));
    };
    return {scaled(width), scaled(height)};
}

// Cuts a region down to the part inside the window and keeps its position and window id. In an
// 800x600 window, 300x300 at 700,500 becomes 100x100 at the same place.
Result<WindowCropRegion> clamp_crop(const WindowCropRegion& r, std::uint32_t width,
                                    std::uint32_t height) {
    // A region that starts past the last column or row holds nothing of the window.
    if (r.width == 0 || r.height == 0 || width == 0 || height == 0 || r.x >= width || r.y >= height)
        return Error::custom(fmt::format("crop ({},{} {}x{}) is outside window bounds {}x{}", r.x,
                                         r.y, r.width, r.height, width, height));
    WindowCropRegion c = r;
    c.x = std::min(r.x, width - 1);
    c.y = std::min(r.y, height - 1);
    // c.x is at most width - 1, so the subtraction cannot wrap and leaves at least one column.
    // Comparing against the remainder also avoids adding x and width, which could overflow.
    c.width = std::min(r.width, width - c.x);
    c.height = std::min(r.height, height - c.y);
    return c;
}

Result<std::vector<WindowInfo>> X11CaptureBackend::list_windows() const {
    auto display = open_display();
    if (!display) return std::move(display).error();
    auto ids = take((*display)->window_ids());
    if (!ids) return std::move(ids).error();
    std::vector<WindowInfo> windows;
    for (std::uint32_t id : ids.value()) {
        RawWindow raw = (*display)->describe(id);
        WindowInfo info{id,
                        raw.title.value_or(""),
                        raw.app_name.value_or(""),
                        raw.width.value_or(0),
                        raw.height.value_or(0),
                        false};
        // An unreadable size counts as 0, so a window that closed after the listing drops out
        // here. Minimised windows are skipped too, which is why the entry above can say false; an
        // unknown state keeps the window.
        if (info.width < 200 || info.height < 200 || raw.minimised.value_or(false)) continue;
        if (info.title.empty() && info.app_name.empty()) continue;
        windows.push_back(std::move(info));
    }
    return windows;
}

// Reads the current window list again, so an id chosen earlier from list_windows may no longer be
// found. Small or minimised windows are not filtered out here.
Result<WindowInfo> X11CaptureBackend::find_window(std::uint32_t window_id) const {
    auto display = open_display();
    if (!display) return std::move(display).error();
    auto ids = take((*display)->window_ids());
    if (!ids) return std::move(ids).error();
    if (std::find(ids->begin(), ids->end(), window_id) == ids->end())
        return Error::custom(fmt::format("window {} no longer exists - was it closed?", window_id));
    RawWindow raw = (*display)->describe(window_id);
    return WindowInfo{window_id,
                      raw.title.value_or(""),
                      raw.app_name.value_or(""),
                      raw.width.value_or(0),
                      raw.height.value_or(0),
                      raw.minimised.value_or(false)};
}

Result<WindowPreviewFrame> X11CaptureBackend::capture_window_preview(
    std::uint32_t window_id) const {
    auto found = find_window(window_id);
    if (!found) return std::move(found).error();
    auto frame = capture_shown_window(window_id);
    if (!frame) return std::move(frame).error();
    // Saved before the frame may be moved from below; the caller receives them as the original
    // size.
    const std::uint32_t w = frame->width, h = frame->height;
    auto [pw, ph] = preview_size(w, h);
    CapturedFrame preview;
    if (pw == w && ph == h) {
        preview = std::move(frame.value());
    } else {
        // The matrix borrows the frame's buffer, so the frame must stay alive until the resampling
        // is done.
        cv::Mat view(static_cast<int>(h), static_cast<int>(w), CV_8UC4, frame->rgba.data());
        cv::Mat scaled =
            resample(view, static_cast<int>(pw), static_cast<int>(ph), Filter::Triangle);
        preview.width = pw;
        preview.height = ph;
        // Copies all pixels in one run, which needs the scaled matrix to have four 8-bit channels
        // and no gaps between rows.
        preview.rgba.assign(scaled.data, scaled.data + scaled.total() * 4);
    }
    auto jpeg = encode_preview_jpeg(preview);
    if (!jpeg) return std::move(jpeg).error();
    return WindowPreviewFrame{std::move(jpeg.value()), w, h};
}

// The lookup comes first so that a closed window gets its own message. The returned frame can be
// smaller than the region asked for, because the region is clamped to the window's present size.
Result<CapturedFrame> X11CaptureBackend::capture_window_crop(const WindowCropRegion& region) const {
    auto found = find_window(region.window_id);
    if (!found) return std::move(found).error();
    return capture_shown_window(region.window_id, region);
}

}  // namespace tarvenel::image_detection
