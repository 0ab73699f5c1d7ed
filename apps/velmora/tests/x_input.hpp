#pragma once
// Real X input for the window tests run under Xvfb: the pointer moved, buttons and keys pressed and released
// through the XTest extension, as the X server's own devices deliver them.

#include <X11/Xlib.h>
// Another test of the same unity batch may have undone these two of Xlib's macros, which XTest's headers
// use: defined again as Xlib defines them.
#ifndef Status
#define Status int
#endif
#ifndef None
#define None 0L
#endif
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "x_windows.hpp"

namespace vm::app::testing {

class XInput {
  public:
    // Gaps between the steps of a gesture: the program reads its input once per frame, so a press and
    // its release sent back to back still arrive in frames of their own.
    static constexpr auto kStepGap = std::chrono::milliseconds(40);

    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;
    ~XInput() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }

    // The program's window titled `title` on the test's display, once it is mapped; none without the
    // display, the XTest extension or the window.
    static std::unique_ptr<XInput> open(std::string_view title) {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr) return nullptr;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
            XCloseDisplay(d);
            return nullptr;
        }
        constexpr int kLooks = 100;
        for (int i = 0; i < kLooks; ++i) {
            if (const ::Window w = find_x_window(d, DefaultRootWindow(d), title); w != 0)
                return std::unique_ptr<XInput>(new XInput(d, w));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        XCloseDisplay(d);
        return nullptr;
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
    // A primary click at (x, y): the move, the press, the release, each in a frame of its own.
    void click(double x, double y, unsigned int b = Button1) {
        move(x, y);
        button(b, true);
        button(b, false);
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

  private:
    XInput(Display* d, ::Window w) : d_(d), w_(w) {}
    void key_event(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
        flush();
    }
    void flush() {
        XSync(d_, False);
        std::this_thread::sleep_for(kStepGap);
    }

    Display* d_;
    ::Window w_;
};

}  // namespace vm::app::testing
