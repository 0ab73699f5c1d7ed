#pragma once
// The X server's side of the program's windows, for the tests run under Xvfb: a window found by its
// title, and the close request a window manager's close button sends.

#include <X11/Xlib.h>

#include <string_view>

namespace vm::app::testing {

// The second window's title, as the program gives it in every language.
inline constexpr std::string_view kSecondWindowTitle = "Orvane Kestrane Ruzidav \u2014 Second Window";

// The X window titled `name` under `w` (searched depth first), or 0.
inline ::Window find_x_window(Display* d, ::Window w, std::string_view name) {
    // The title as UTF-8 (_NET_WM_NAME): WM_NAME holds a non-ASCII title in another encoding.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* title = nullptr;
    constexpr long kMaxTitle = 256;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, kMaxTitle, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                           &title) == 0 &&
        title != nullptr) {
        const bool match = name == std::string_view(reinterpret_cast<const char*>(title), count);
        XFree(title);
        if (match) return w;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return 0;
    ::Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) found = find_x_window(d, children[i], name);
    if (children != nullptr) XFree(children);
    return found;
}

// The window manager's close request (WM_DELETE_WINDOW), as a close button sends it.
inline void send_close(Display* d, ::Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace vm::app::testing
