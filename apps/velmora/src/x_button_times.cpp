#define GLFW_INCLUDE_NONE
#include "x_button_times.hpp"

#include <GLFW/glfw3.h>

#include <cstdint>
#include <deque>
#include <mutex>

// Xlib's header for extensions, last: it defines macros (min, max) that the standard headers would meet.
#include <X11/Xlibint.h>
#undef min
#undef max

// The window library's X handles, declared as its native header declares them (that header also wants the
// headers of X extensions this program does not use).
extern "C" {
Display* glfwGetX11Display(void);
::Window glfwGetX11Window(GLFWwindow* window);
}

namespace vm::app::x_button_times {
namespace {

// Events kept for callbacks that never ask for them (buttons of windows the library does not report).
constexpr std::size_t kKept = 64;
constexpr double kSecondsPerTick = 1e-3;  // the server's clock counts milliseconds
constexpr std::uint64_t kClockTurn = std::uint64_t{1} << 32;
constexpr std::uint32_t kHalfTurn = std::uint32_t{1} << 31;
// The window library's numbers of the X buttons 1 to 3; the buttons from 8 on follow its last of them.
constexpr int kLibraryButton[] = {0, 2, 1};
constexpr unsigned int kFirstExtraButton = 8;
constexpr int kFirstExtraLibraryButton = 3;

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

struct Stamp {
    ::Window window = 0;
    int button = 0;
    bool pressed = false;
    double seconds = 0.0;
};

struct Recorder {
    bool installed = false;
    WireToEvent press = nullptr;
    WireToEvent release = nullptr;
    // Xlib may read events on whichever thread calls it (a thread that wakes the frame loop posts an
    // event), the callbacks ask on the main thread.
    std::mutex mutex;
    std::deque<Stamp> stamps;
    std::uint32_t last_tick = 0;
    std::uint64_t turns = 0;  // how often the server's 32-bit clock wrapped since the first event
};

Recorder& recorder() {
    static Recorder r;
    return r;
}

// The window library's number of an X button; -1 for the wheel's buttons.
int library_button(unsigned int x_button) {
    if (x_button >= Button1 && x_button <= Button3) return kLibraryButton[x_button - Button1];
    if (x_button >= kFirstExtraButton)
        return kFirstExtraLibraryButton + static_cast<int>(x_button - kFirstExtraButton);
    return -1;
}

void record(const XButtonEvent& e) {
    Recorder& r = recorder();
    const int button = library_button(e.button);
    if (button < 0) return;
    const std::lock_guard lock(r.mutex);
    const auto tick = static_cast<std::uint32_t>(e.time);
    if (tick < r.last_tick && r.last_tick - tick > kHalfTurn) ++r.turns;
    r.last_tick = tick;
    const double seconds = static_cast<double>(r.turns * kClockTurn + tick) * kSecondsPerTick;
    r.stamps.push_back({e.window, button, e.type == ButtonPress, seconds});
    while (r.stamps.size() > kKept) r.stamps.pop_front();
}

// Xlib turns each event read from the server into its event record through these, in the order read.
Bool on_press(Display* d, XEvent* out, xEvent* wire) {
    const Bool kept = recorder().press(d, out, wire);
    if (kept) record(out->xbutton);
    return kept;
}
Bool on_release(Display* d, XEvent* out, xEvent* wire) {
    const Bool kept = recorder().release(d, out, wire);
    if (kept) record(out->xbutton);
    return kept;
}

}  // namespace

void install() {
    Recorder& r = recorder();
    Display* d = glfwGetX11Display();
    if (r.installed || d == nullptr) return;
    r.press = XESetWireToEvent(d, ButtonPress, on_press);
    r.release = XESetWireToEvent(d, ButtonRelease, on_release);
    r.installed = true;
}

double time_of(GLFWwindow* window, int button, bool pressed) {
    Recorder& r = recorder();
    if (!r.installed) return glfwGetTime();
    const ::Window w = glfwGetX11Window(window);
    const std::lock_guard lock(r.mutex);
    // The library reports the events in the order they were read; the records before the match are of
    // events it did not report.
    for (auto it = r.stamps.begin(); it != r.stamps.end(); ++it)
        if (it->window == w && it->button == button && it->pressed == pressed) {
            const double seconds = it->seconds;
            r.stamps.erase(r.stamps.begin(), it + 1);
            return seconds;
        }
    return 0.0;
}

}  // namespace vm::app::x_button_times
