/*
 * Opens a short-lived X connection of its own, walks the window tree down from the root and raises
 * the windows whose announced process id is in the given list. Each match is also named in an
 * activation request to the window manager. Both atoms are looked up once and passed down the
 * recursion.
 */
#include "x_raise.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace vm::app::x_raise {
namespace {

// The _NET_ACTIVE_WINDOW request's source: an application.
constexpr long kSourceApplication = 1;

// The process id `w` announces, or -1.
long pid_of(Display* d, ::Window w, Atom pid_atom) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        // Xlib hands over format 32 items as C longs, even where a long has 64 bits. A missing
        // property gives count 0 and leaves -1.
        if (format == 32 && count == 1) pid = *reinterpret_cast<const long*>(data);
        XFree(data);
    }
    return pid;
}

// Raises the windows under `w` (searched depth first) that belong to `pids`; a raised window's own
// children are not searched.
void raise_under(Display* d, ::Window w, const std::vector<pid_t>& pids, Atom pid_atom, Atom active) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return;
    // Children come bottom to top, so raising in this order keeps matching siblings stacked as
    // they were: with A below B, B ends on top.
    for (unsigned int i = 0; i < n; ++i) {
        const ::Window child = children[i];
        const long pid = pid_of(d, child, pid_atom);
        // A window manager's frame may announce no id or another one, so the search goes on inside
        // it.
        if (pid <= 0 || std::find(pids.begin(), pids.end(), static_cast<pid_t>(pid)) == pids.end()) {
            raise_under(d, child, pids, pid_atom, active);
            continue;
        }
        XRaiseWindow(d, child);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = child;
        e.xclient.message_type = active;
        e.xclient.format = 32;
        e.xclient.data.l[0] = kSourceApplication;
        e.xclient.data.l[1] = CurrentTime;
        // Sent to the root with these masks, the event reaches the window manager.
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    if (children != nullptr) XFree(children);
}

}  // namespace

void windows_of(const std::vector<pid_t>& pids) {
    if (pids.empty()) return;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    raise_under(d, DefaultRootWindow(d), pids, XInternAtom(d, "_NET_WM_PID", False),
                XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace vm::app::x_raise
