#pragma once
// Real input for the tests run under Xvfb: the pointer moved, buttons and keys pressed and released
// through the XTest extension, as the X server delivers a person's mouse and keyboard to the program's
// window found by its title.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "x_windows.hpp"
#include "xwd.hpp"

namespace vm::app::testing {

class XInput {
  public:
    // The display of the environment and the window titled `title` on it; `ok()` is false without them.
    explicit XInput(std::string_view title) : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        int event = 0, error = 0, major = 0, minor = 0;
        if (XTestQueryExtension(display_, &event, &error, &major, &minor) == 0) return;
        constexpr int kLooks = 100;
        for (int i = 0; i < kLooks && window_ == 0; ++i) {
            window_ = find_x_window(display_, DefaultRootWindow(display_), title);
            if (window_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~XInput() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool ok() const { return display_ != nullptr && window_ != 0; }

    // Moves the pointer to (x, y) of the window's content.
    void move(float x, float y) {
        const auto [rx, ry] = on_screen(x, y);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, 0);
        flush();
    }
    // A click of the primary button at (x, y): the move, the press, the release, with a pause between
    // them as a hand makes, so that the program sees each in a frame of its own.
    void click(float x, float y, unsigned button = Button1) {
        move(x, y);
        pause();
        XTestFakeButtonEvent(display_, button, True, 0);
        flush();
        pause();
        XTestFakeButtonEvent(display_, button, False, 0);
        flush();
        pause();
    }
    // A key chord: the modifiers pressed in order, the key, then all released in reverse order.
    // Keys are keysyms (XK_Escape, XK_F, XK_Control_L…).
    void chord(std::vector<KeySym> keys) {
        for (const KeySym k : keys) {
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), True, 0);
            flush();
        }
        pause();
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, 0);
            flush();
        }
        pause();
    }

    // The window's pixels as the X server holds them; none when they cannot be read.
    std::optional<Screen> capture() {
        XSync(display_, False);
        XWindowAttributes a{};
        if (XGetWindowAttributes(display_, window_, &a) == 0) return std::nullopt;
        XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        Screen s{static_cast<std::uint32_t>(a.width), static_cast<std::uint32_t>(a.height), {}};
        s.rgb.reserve(std::size_t{s.width} * s.height * 3);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                s.rgb.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
                s.rgb.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
                s.rgb.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
            }
        XDestroyImage(image);
        return s;
    }

  private:
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
    void flush() { XSync(display_, False); }
    std::pair<int, int> on_screen(float x, float y) {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), static_cast<int>(x),
                              static_cast<int>(y), &rx, &ry, &child);
        return {rx, ry};
    }

    Display* display_ = nullptr;
    ::Window window_ = 0;
};

}  // namespace vm::app::testing
