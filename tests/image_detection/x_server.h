/*
 * Starts an X server and a window manager as child processes for one XServer object and puts
 * windows on them whose every pixel can be computed. The constructor runs in a fixed order:
 * server, DISPLAY, connection, then window manager, each step relying on the one before. Requests
 * go out through one xcb connection, and since the window manager acts on them in its own time,
 * their effect is read back from window properties by polling.
 */
#pragma once
// A private X server for capture tests: Xvfb on a display it picks itself, the openbox
// window manager on it, and test windows whose pixels are known.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

// POSIX leaves this declaration to the program. spawn() passes it on, so openbox inherits the
// DISPLAY value the constructor has just set.
extern char** environ;

namespace tarvenel::image_detection::testing {

/// Pattern of the test windows: red = x, green = y (mod 256), blue = 64 * (x / 256 % 4).
inline std::uint32_t pattern_pixel(int x, int y) {
    // For x = 300, y = 10 this gives red 44, green 10 and blue 64, so 0x2C0A40. Blue tells apart
    // columns that share a red value, and the pattern repeats after 1024 columns and 256 rows.
    return (std::uint32_t(x % 256) << 16) | (std::uint32_t(y % 256) << 8) |
           std::uint32_t(64 * ((x / 256) % 4));
}

// Polls every 100 ms, so the default of 100 tenths waits about ten seconds. The check after the
// loop catches a condition that came true during the last sleep.
inline bool wait_until(const std::function<bool()>& done, int tenths = 100) {
    for (int i = 0; i < tenths; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

class XServer {
public:
    XServer(int width, int height) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        std::string fd = std::to_string(fds[1]);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // The child inherits the write end of the pipe and, because of -displayfd, writes its
        // chosen display number there followed by a newline. With -noreset the server keeps its
        // state when its last client leaves.
        xvfb_ = spawn(
            {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
        ::close(fds[1]);
        // The parent's write end is closed by now, so a server that dies early ends this read with
        // end of file instead of blocking it, and the number stays empty.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        connection_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to Xvfb");
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        openbox_ = spawn({"openbox", "--sm-disable"});
        // A window manager announces itself with this property on the root window, so waiting for
        // it keeps callers from opening windows before openbox has started.
        if (!wait_until([&] { return has_property(screen_->root, "_NET_SUPPORTING_WM_CHECK"); }))
            throw std::runtime_error("openbox did not start");
    }
    // The connection goes first, then openbox, then the server it depends on. Each waitpid() reaps
    // its child, so no zombie is left and the next step starts only after that process has ended.
    ~XServer() {
        xcb_disconnect(connection_);
        for (pid_t pid : {openbox_, xvfb_}) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

    xcb_connection_t* connection() const { return connection_; }

    /// A mapped window showing the pattern (through its background pixmap); empty texts
    /// leave WM_NAME or WM_CLASS unset.
    std::uint32_t open_window(int width, int height, const std::string& title,
                              const std::string& app) {
        xcb_window_t window = xcb_generate_id(connection_);
        xcb_pixmap_t pixmap = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen_->root_depth, pixmap, screen_->root, width, height);
        xcb_gcontext_t gc = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
        // Keeps each upload below the size limit of a plain X request. At width 1000 a row takes
        // 4000 bytes, so 50 rows go at a time and a height of 120 is sent as 50, 50 and 20; max()
        // keeps at least one row for very wide windows.
        const int rows_per_put = std::max(1, 200000 / (width * 4));  // small requests
        std::vector<std::uint32_t> strip(static_cast<std::size_t>(width) * rows_per_put);
        for (int y0 = 0; y0 < height; y0 += rows_per_put) {
            int rows = std::min(rows_per_put, height - y0);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x)
                    strip[static_cast<std::size_t>(y) * width + x] = pattern_pixel(x, y0 + y);
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, rows, 0, y0, 0,
                          screen_->root_depth, width * rows * 4,
                          reinterpret_cast<const std::uint8_t*>(strip.data()));
        }
        // As the background pixmap, the pattern is painted by the server itself whenever the
        // window is exposed, so the tests need no event loop to redraw it.
        std::uint32_t values[] = {pixmap};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, width,
                          height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXMAP, values);
        // Title and class are set before the window is mapped, so they are already there when the
        // window manager takes it over.
        if (!title.empty())
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                                XCB_ATOM_STRING, 8, title.size(), title.data());
        if (!app.empty()) {
            // WM_CLASS holds two strings, instance and class, each ended by a null byte: "foo"
            // becomes 8 bytes. The length is passed explicitly because of the nulls inside.
            std::string cls = app + '\0' + app + '\0';
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, cls.size(), cls.data());
        }
        xcb_free_gc(connection_, gc);
        // A window mapped while the window manager is still starting stays unmanaged: map
        // it again until the manager lists it.
        for (int attempt = 0; attempt < 5 && !managed(window); ++attempt) {
            // Mapping a window that is already mapped does nothing, so it is unmapped first to
            // make the next map a new request. Each of the up to five tries waits about two
            // seconds.
            xcb_unmap_window(connection_, window);
            xcb_map_window(connection_, window);
            xcb_flush(connection_);
            wait_until([&] { return managed(window); }, 20);
        }
        return window;
    }

    void move(std::uint32_t window, int x, int y) {
        // The values must follow the bit order of the mask, x before y. Negative positions survive
        // the cast, as the server reads the low 16 bits as signed.
        std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                             values);
        xcb_flush(connection_);
    }

    // Iconifying is asked of the window manager by a message to the root window. This returns
    // without waiting for it, so poll iconic() for the result.
    void minimise(std::uint32_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_CHANGE_STATE");
        event.data.data32[0] = 3;  // IconicState
        xcb_send_event(connection_, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    void close(std::uint32_t window) {
        xcb_destroy_window(connection_, window);
        xcb_flush(connection_);
        // Destroying is immediate for the server, but the client list changes only once the window
        // manager has noticed.
        wait_until([&] { return !managed(window); });
    }

    /// Whether the window manager lists the window as a client.
    bool managed(std::uint32_t window) {
        auto ids = cardinals(screen_->root, "_NET_CLIENT_LIST");
        return std::find(ids.begin(), ids.end(), window) != ids.end();
    }
    bool iconic(std::uint32_t window) {
        auto state = cardinals(window, "WM_STATE");
        return !state.empty() && state[0] == 3;
    }

private:
    // Takes args by value because argv points into these strings, which must stay alive and
    // writable for the call. The program is looked up in PATH and its stderr is discarded.
    static pid_t spawn(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed) throw std::runtime_error("cannot start " + args[0]);
        return pid;
    }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        // The name is created if the server does not know it yet, so 0 means only that no reply
        // came.
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    // Reads up to 4096 32-bit values of whatever type, so it serves window lists and states as
    // well as numbers. A missing property or one of another format gives an empty list.
    std::vector<std::uint32_t> cardinals(std::uint32_t window, const char* name) {
        auto* r = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, atom(name), XCB_ATOM_ANY, 0, 4096), nullptr);
        std::vector<std::uint32_t> out;
        if (r && r->format == 32) {
            auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
            // The length is in bytes: 16 bytes are 4 values. The values are copied because the
            // reply is freed below.
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return out;
    }
    bool has_property(std::uint32_t window, const char* name) {
        return !cardinals(window, name).empty();
    }

    pid_t xvfb_ = 0, openbox_ = 0;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    // Points into the setup data owned by connection_, so it is valid only until the disconnect.
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace tarvenel::image_detection::testing
