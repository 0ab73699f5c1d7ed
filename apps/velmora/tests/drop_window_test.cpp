// Files dropped on the real window from another X client (the XDND protocol, as a file manager drags
// them): the window library's drop event reaches the interface, which adds the files in place. Runs
// only under Xvfb (VM_TEST_WINDOW=1).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <ui/dialogs/long_ops.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>
#include <vector>

#include "app.hpp"
#include "temp_dir.hpp"
#include "window.hpp"
#include "x_windows.hpp"

// Xlib last: its macros (None, Status, Window…) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None
#undef Status

namespace vm::app {
namespace drop_window_test {

namespace fs = std::filesystem;

// Plays the source side of an XDND drag by hand, over a second X connection in the same process
// and thread as the window under test. Neither side can wait for the other by blocking, so the
// test alternates one window frame with one pump of the source until a condition holds. The
// messages go out in protocol order: enter, position, then drop once the target has accepted. The
// source's two flags carry the target's replies back to the test, and the catalog then shows
// whether the files arrived.
constexpr std::string_view kTitle = "Orvane Kestrane Ruzidav";
constexpr long kXdndVersion = 5;
constexpr int kVersionShift = 24;
constexpr int kXShift = 16;
constexpr int kDropX = 400;
constexpr int kDropY = 300;
// With the 10 ms gap, one wait sleeps for about 4 s in total, plus the time of its frames, before
// it gives up.
constexpr int kSteps = 400;
constexpr auto kStepGap = std::chrono::milliseconds(10);
constexpr long kNoWindow = 0L;

bool under_xvfb() {
    const char* v = std::getenv("VM_TEST_WINDOW");
    return v != nullptr && std::string_view(v) == "1" && std::getenv("DISPLAY") != nullptr;
}

// A drag source on its own connection: it offers a list of files as "text/uri-list" and answers the
// target's request for them.
class DragSource {
  public:
    // The 1x1 window is never mapped; it only identifies the source in messages and owns the
    // selection. Ownership is taken here because the target asks the owner of XdndSelection for
    // the list.
    DragSource(Display* d, std::string uri_list) : d_(d), list_(std::move(uri_list)) {
        self_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d_, atom("XdndSelection"), self_, CurrentTime);
    }
    // The connection is borrowed, so it must still be open here: the test closes it only after the
    // source's scope has ended.
    ~DragSource() { XDestroyWindow(d_, self_); }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    // The version sits in the top byte of the second value: 5 << 24 is 0x05000000. Its lowest bit
    // stays 0, which says the types are all in this message, here one and two empty slots.
    void enter(::Window target) {
        send(target, "XdndEnter",
             {static_cast<long>(self_), kXdndVersion << kVersionShift,
              static_cast<long>(atom("text/uri-list")), kNoWindow, kNoWindow});
    }
    // The point is packed with x in the high 16 bits and y in the low ones: (400 << 16) | 300 is
    // 26214700.
    void position(::Window target) {
        send(target, "XdndPosition",
             {static_cast<long>(self_), 0, (kDropX << kXShift) | kDropY, static_cast<long>(CurrentTime),
              static_cast<long>(atom("XdndActionCopy"))});
    }
    void drop(::Window target) {
        send(target, "XdndDrop", {static_cast<long>(self_), 0, static_cast<long>(CurrentTime), 0, 0});
    }
    // Handles what arrived: the target's status, its request for the data, its end of the drop.
    void pump() {
        // XPending returns 0 instead of blocking, so an empty queue hands control back to the loop
        // that draws the target's frames.
        while (XPending(d_) > 0) {
            XEvent e{};
            XNextEvent(d_, &e);
            // Bit 0 of the second value means the target would take the drop. The flag is sticky:
            // a later refusal does not clear it.
            if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus"))
                accepted = accepted || (e.xclient.data.l[1] & 1) != 0;
            if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) finished = true;
            if (e.type == SelectionRequest) answer(e.xselectionrequest);
        }
    }

    bool accepted = false;
    bool finished = false;

  private:
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }
    // Format 32 data is passed to Xlib as longs, even where a long has 64 bits. With an empty
    // event mask the event goes to the client that created the target window.
    void send(::Window target, const char* type, std::array<long, 5> data) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        for (std::size_t i = 0; i < data.size(); ++i) e.xclient.data.l[i] = data[i];
        XSendEvent(d_, target, False, NoEventMask, &e);
        XFlush(d_);
    }
    // The property stays 0, meaning refusal, unless the requested type is the one on offer, so any
    // request gets an answer. The data must be in the requestor's property before the notification
    // tells it to read.
    void answer(const XSelectionRequestEvent& r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = 0;
        if (r.target == atom("text/uri-list")) {
            XChangeProperty(d_, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list_.data()),
                            static_cast<int>(list_.size()));
            reply.xselection.property = r.property;
        }
        XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    Display* d_;
    std::string list_;
    ::Window self_ = 0;
};

TEST(DropOnWindow, FilesDroppedByAnotherClientAreAddedInPlace) {
    if (!under_xvfb()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    testing::TempDir home;
    // The blank in the folder name makes the target decode the URI: the path arrives as
    // "dropped%20files".
    const fs::path card = home.path / "dropped files";
    fs::create_directories(card);
    std::string uris;
    std::vector<fs::path> files;
    for (const char* sample : {"jpeg/exiftool_XMP.jpg", "jpeg/immich_rating.jpg"}) {
        const fs::path from = fs::path(VM_SAMPLES_DIR) / sample;
        if (!fs::exists(from)) GTEST_SKIP() << "samples not found: " << from;
        files.push_back(card / from.filename());
        fs::copy_file(from, files.back());
        // A file manager writes each path as a URI, blanks percent-encoded, one per line.
        std::string uri = "file://" + files.back().string();
        // The search can resume at the same position because the inserted "%20" contains no blank.
        for (std::size_t at = uri.find(' '); at != std::string::npos; at = uri.find(' ', at))
            uri.replace(at, 1, "%20");
        uris += uri + "\r\n";
    }
    auto window = Window::open();
    ASSERT_TRUE(window) << window.error();
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    auto session = std::make_unique<engine::Session>();
    ASSERT_TRUE(session->open_library(home.path / "lib.vmlx"));
    ui::shell::UiState state = ui::shell::UiState::make_default();
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    App app(velmora, PrefsWriter(std::nullopt, state, false));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*window)->frame(app, *waker));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const ::Window target = testing::find_x_window(d, DefaultRootWindow(d), kTitle);
    ASSERT_NE(target, 0u);
    {
        DragSource source(d, uris);
        // The condition is checked before each step, so one that already holds costs no frame, and
        // once more after the last step. A frame that fails ends the wait as false.
        const auto steps_until = [&](const std::function<bool()>& done) {
            for (int i = 0; i < kSteps && !done(); ++i) {
                if (!(*window)->frame(app, *waker)) return false;
                source.pump();
                std::this_thread::sleep_for(kStepGap);
            }
            return done();
        };
        source.enter(target);
        source.position(target);
        ASSERT_TRUE(steps_until([&] { return source.accepted; })) << "the window did not accept the files";
        source.drop(target);
        EXPECT_TRUE(steps_until([&] { return source.finished; }));
        // The drop starts an import that adds both files where they are.
        EXPECT_TRUE(steps_until([&] {
            // Both halves are needed: no import is running before the drop has started one either,
            // so the photo count must match too.
            return !ui::dialogs::long_ops(velmora).import &&
                   velmora.session().catalog().photos.size() == files.size();
        }));
    }
    // Stops here on a wrong count, since the loop below would pass on an empty catalog.
    ASSERT_EQ(velmora.session().catalog().photos.size(), files.size());
    // A parent folder equal to the drop folder shows that the catalog refers to the originals and
    // not to copies elsewhere.
    for (const auto& [id, photo] : velmora.session().catalog().photos)
        EXPECT_EQ(fs::path(*photo->source.path()).parent_path(), card) << *photo->source.path();
    XCloseDisplay(d);
}

}  // namespace drop_window_test
}  // namespace vm::app
