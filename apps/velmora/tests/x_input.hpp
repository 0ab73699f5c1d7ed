#pragma once
// Real X input for the window tests run under Xvfb: the pointer moved, buttons and keys pressed and released
// through the XTest extension, as the X server delivers a person's mouse and keyboard to the program's
// window found by its title; and the window's pixels read back as the server holds them.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Another test of the same unity batch may have undone these two of Xlib's macros, which XTest's headers
// use: defined again as Xlib defines them.
#ifndef Status
#define Status int
#endif
#ifndef None
#define None 0L
#endif
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "x_windows.hpp"
#include "xwd.hpp"

namespace vm::app::testing {

class XInput {
  public:
    // Gaps between the steps of a gesture: the program reads its input once per frame, so a press and
    // its release sent back to back still arrive in frames of their own.
    static constexpr auto kStepGap = std::chrono::milliseconds(40);

    // The display of the environment and the window titled `title` on it, once it is mapped; `ok()` is
    // false without the display, the XTest extension or the window.
    explicit XInput(std::string_view title) : d_(XOpenDisplay(nullptr)) {
        if (d_ == nullptr) return;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(d_, &event, &error, &major, &minor)) return;
        constexpr int kLooks = 100;
        for (int i = 0; i < kLooks && w_ == 0; ++i) {
            w_ = find_x_window(d_, DefaultRootWindow(d_), title);
            if (w_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~XInput() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool ok() const { return d_ != nullptr && w_ != 0; }
    // Whether a window titled `title` is on the display now.
    bool shows(std::string_view title) const { return find_x_window(d_, DefaultRootWindow(d_), title) != 0; }

    // The same, none when it is not `ok()`.
    static std::unique_ptr<XInput> open(std::string_view title) {
        auto x = std::make_unique<XInput>(title);
        return x->ok() ? std::move(x) : nullptr;
    }

    // The pointer to (x, y) in the window's pixels.
    void move(double x, double y) {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), static_cast<int>(std::lround(x)),
                              static_cast<int>(std::lround(y)), &rx, &ry, &child);
        XTestFakeMotionEvent(d_, -1, rx, ry, CurrentTime);
        flush();
    }
    void button(unsigned int b, bool down) {
        XTestFakeButtonEvent(d_, b, down ? True : False, CurrentTime);
        flush();
    }
    // The same without the gap after it: a test that times what the event does starts its clock at once.
    void button_now(unsigned int b, bool down) {
        XTestFakeButtonEvent(d_, b, down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    // A click at (x, y): the move, the press, the release, each in a frame of its own.
    void click(double x, double y, unsigned int b = Button1) {
        move(x, y);
        button(b, true);
        button(b, false);
    }
    // The same with the modifiers' keysyms held (XK_Control_L for a Ctrl+click, XK_Shift_L for a range),
    // pressed before and released after.
    void click(double x, double y, std::initializer_list<KeySym> mods, unsigned int b = Button1) {
        for (const KeySym m : mods) key_event(m, true);
        click(x, y, b);
        for (const KeySym m : mods) key_event(m, false);
    }
    // Two primary clicks in quick succession, both released.
    void double_click(double x, double y) {
        click(x, y);
        click(x, y);
    }
    // One step of the wheel: away from the user (`up`) or towards, with the modifiers' keysyms held.
    void wheel(bool up, std::initializer_list<KeySym> mods = {}) {
        for (const KeySym m : mods) key_event(m, true);
        button(up ? Button4 : Button5, true);
        button(up ? Button4 : Button5, false);
        for (const KeySym m : mods) key_event(m, false);
    }
    // A key named by its keysym text ("3", "space", "Escape", "q"), pressed with the modifiers' keysyms
    // held (XK_Control_L, XK_Shift_L) and released.
    void key(std::string_view name, std::initializer_list<KeySym> mods = {}) {
        for (const KeySym m : mods) key_event(m, true);
        const KeySym sym = XStringToKeysym(std::string(name).c_str());
        key_event(sym, true);
        key_event(sym, false);
        for (const KeySym m : mods) key_event(m, false);
    }
    // The key named as in `key` tapped `count` times, a press and its release together every `period`, as
    // quick fingers send them: the taps keep coming whether or not the program has taken the ones before.
    void key_stream(std::string_view name, int count, std::chrono::microseconds period) {
        key_stream({name}, count, period);
    }
    // The same with the keys of `names` in turn, the first tap of the first.
    void key_stream(std::initializer_list<std::string_view> names, int count,
                    std::chrono::microseconds period) {
        key_stream(std::vector<std::string_view>(names), count, period);
    }
    // The keys of `names` tapped once each in their order, one every `period`.
    void key_stream(const std::vector<std::string_view>& names, std::chrono::microseconds period) {
        key_stream(names, static_cast<int>(names.size()), period);
    }
    // The keys of `names` in turn, `count` taps in all.
    void key_stream(const std::vector<std::string_view>& names, int count, std::chrono::microseconds period) {
        std::vector<KeyCode> codes;
        for (const std::string_view name : names)
            codes.push_back(XKeysymToKeycode(d_, XStringToKeysym(std::string(name).c_str())));
        if (codes.empty()) return;
        // Each tap reaches the server before the next is sent, and a late tap is not made up for by sending
        // the next at once: a busy server stamps taps that reach it together with one time, which the window
        // system's key handling takes as one press, where no person's taps come within a few milliseconds.
        constexpr auto kShortestGap = std::chrono::milliseconds(3);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            const KeyCode code = codes[static_cast<std::size_t>(i) % codes.size()];
            XTestFakeKeyEvent(d_, code, True, CurrentTime);
            XTestFakeKeyEvent(d_, code, False, CurrentTime);
            XSync(d_, False);
            next = std::max(next + period, std::chrono::steady_clock::now() + kShortestGap);
            std::this_thread::sleep_until(next);
        }
    }
    // The key named as in `key` held down for `held` and let go, the X server repeating it as a held key:
    // first after `delay`, then every `period` (its auto-repeat set so for the hold, as a person sets theirs,
    // and put back after). The window's program is sent the server's repeats, not presses and releases.
    void hold(std::string_view name, std::chrono::milliseconds held, std::chrono::milliseconds delay,
              std::chrono::milliseconds period) {
        const KeyCode code = XKeysymToKeycode(d_, XStringToKeysym(std::string(name).c_str()));
        unsigned int was_delay = 0, was_period = 0;
        const bool had_rate = XkbGetAutoRepeatRate(d_, XkbUseCoreKbd, &was_delay, &was_period) == True;
        XKeyboardState was{};
        XGetKeyboardControl(d_, &was);
        XkbSetAutoRepeatRate(d_, XkbUseCoreKbd, static_cast<unsigned>(delay.count()),
                             static_cast<unsigned>(period.count()));
        XAutoRepeatOn(d_);
        XSync(d_, False);
        XTestFakeKeyEvent(d_, code, True, CurrentTime);
        XSync(d_, False);
        std::this_thread::sleep_for(held);
        XTestFakeKeyEvent(d_, code, False, CurrentTime);
        XSync(d_, False);
        if (had_rate) XkbSetAutoRepeatRate(d_, XkbUseCoreKbd, was_delay, was_period);
        if (was.global_auto_repeat == AutoRepeatModeOff) XAutoRepeatOff(d_);
        XSync(d_, False);
    }
    // A chord of keysyms (XK_Control_L, XK_F…): pressed in order, then released in reverse order.
    void chord(const std::vector<KeySym>& keys) {
        for (const KeySym k : keys) key_event(k, true);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) key_event(*it, false);
    }

    // The window given `width` × `height` pixels at (x, y) of the screen, as a window manager resizes,
    // maximises or places it (Xvfb runs none, so the request takes effect as made).
    void place(int x, int y, int width, int height) {
        XMoveResizeWindow(d_, w_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        flush();
    }
    void resize(int width, int height) {
        XResizeWindow(d_, w_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        flush();
    }
    // The window raised above the other windows.
    void raise() {
        XRaiseWindow(d_, w_);
        flush();
    }
    // Whether a shown top-level window of process `pid` (as it announces in _NET_WM_PID) stands above
    // the window in the stacking order.
    bool below_window_of(long pid) {
        XSync(d_, False);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n) == 0) return false;
        const Atom pid_atom = XInternAtom(d_, "_NET_WM_PID", False);
        bool seen_ours = false, above = false;
        for (unsigned int i = 0; i < n; ++i) {  // bottom to top
            if (children[i] == w_) seen_ours = true;
            XWindowAttributes a{};
            if (XGetWindowAttributes(d_, children[i], &a) == 0 || a.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d_, children[i], pid_atom, 0, 1, False, AnyPropertyType, &type, &format,
                                   &count, &after, &data) == Success &&
                data != nullptr) {
                if (seen_ours && format == 32 && count == 1 && *reinterpret_cast<const long*>(data) == pid)
                    above = true;
                XFree(data);
            }
        }
        if (children != nullptr) XFree(children);
        return above;
    }
    // The screen's size in pixels.
    std::array<int, 2> screen_size() const {
        return {DisplayWidth(d_, DefaultScreen(d_)), DisplayHeight(d_, DefaultScreen(d_))};
    }

    // The window's pixels as the X server holds them; none when they cannot be read.
    std::optional<Screen> capture() {
        XSync(d_, False);
        XWindowAttributes a{};
        if (XGetWindowAttributes(d_, w_, &a) == 0) return std::nullopt;
        return capture(0, 0, a.width, a.height);
    }
    // The pixels of the window's `width` × `height` rectangle at (x, y), read at once.
    std::optional<Screen> capture(int x0, int y0, int width, int height) {
        XImage* image = XGetImage(d_, w_, x0, y0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        Screen s{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
        s.rgb.reserve(std::size_t{s.width} * s.height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                s.rgb.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
                s.rgb.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
                s.rgb.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
            }
        XDestroyImage(image);
        return s;
    }

  private:
    void key_event(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
        flush();
    }
    void flush() {
        XSync(d_, False);
        std::this_thread::sleep_for(kStepGap);
    }

    Display* d_ = nullptr;
    ::Window w_ = 0;
};

}  // namespace vm::app::testing
