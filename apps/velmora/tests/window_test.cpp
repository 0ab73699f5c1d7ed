// The program with its real window: on the virtual X server of the run under Xvfb (VM_TEST_WINDOW=1),
// and without any display.

#include "window.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <catalog/lock.hpp>
#include <codecs/encode.hpp>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <regex>
#include <thread>

// Xlib last: its macros (None, Status, Window…) would clash with the names above.
#include "x_windows.hpp"
#undef None
#undef Status
#include <ui/kit/input.hpp>
#include <ui/kit/png_read.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "app.hpp"
#include "program_process.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"
#include "xwd.hpp"

// Tests the program's window two ways. Some tests start the built binary through WindowProgram,
// talk to it over its control channel and read the window's pixels with xwd; others open Window
// inside the test process and drive its frames directly. Tests that need a display skip themselves
// unless window_run() holds, while the no-display test runs regardless. Binary-driven tests follow
// one order: write settings, start, wait for the control port, check, send app.quit, then wait for
// the exit status. Pixel checks compare exact colours at fixed points of a 1600 × 1000 window.
extern char** environ;
const char* velmora_binary_path();

namespace vm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::Client;
using testing::find_x_window;
using testing::Program;
using testing::send_close;
using testing::slurp;
using testing::spit;
using testing::TempDir;

constexpr std::array<std::uint8_t, 3> kPanel{6, 11, 38};
constexpr std::array<std::uint8_t, 3> kPanelLine{1, 2, 11};  // the side panels' 1-point outline
// Same value as kPanelLine, so next to the grid the outline cannot be told from the canvas by
// colour alone; the pixel after it has to be checked too.
constexpr std::array<std::uint8_t, 3> kListCanvas{1, 2, 11};
constexpr std::array<std::uint8_t, 3> kPhotoCanvas{3, 6, 24};
// The pixel positions in the tests are worked out from this size. The full-screen test also
// expects it as the size of the whole virtual screen.
constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 1000;

// Both conditions are needed: the variable must be exactly "1", and DISPLAY must be set, because
// the tests open X connections from this process as well as from the started program.
bool window_run() {
    const char* v = std::getenv("VM_TEST_WINDOW");
    return v != nullptr && std::string_view(v) == "1" && std::getenv("DISPLAY") != nullptr;
}

// Runs a program found on PATH with its standard output into `out`; its exit status.
int run_to_file(const std::vector<std::string>& args, const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is redirected in the child only, and O_TRUNC clears the previous dump, so
    // polling into the same path never leaves the tail of a longer old file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The pointers refer to the strings in `args`, which outlive the spawn call. The list has to
    // end in a null pointer, as exec-style calls require.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child gets this process's own environment, which is how xwd learns the DISPLAY to read
    // from.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, the same as a failed spawn, so callers need only compare
    // with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One run of the program in a home directory of its own. `home` must stay the first member: the
// default values of `settings` and `library` are built from its path, and members are initialised
// in declaration order. Tests write into `settings` before start() so that the program finds the
// files when it comes up.
struct WindowProgram {
    TempDir home;
    fs::path settings = home.path / ".local" / "share" / "Orvane Kestrane Ruzidav";
    fs::path library = home.path / "Pictures" / "test.vmlx";

    std::unique_ptr<Program> start(std::vector<std::string> env) {
        // HOME points into the temporary directory, so settings, logs and library of a run stay
        // apart from those of the real user and of other runs.
        env.push_back("HOME=" + home.path.string());
        // Appended after the caller's entries. The no-display test passes its own VELMORA_LANGUAGE
        // earlier in the list and expects French text for "fr", so it depends on the earlier entry
        // winning; keep this order.
        env.push_back("VELMORA_LANGUAGE=en");
        return std::make_unique<Program>(
            velmora_binary_path(), std::vector<std::string>{"--library", library.string(), "--control", "0"},
            env);
    }
    // Copies just the variables that are set, so an unset one stays absent rather than becoming an
    // empty string.
    std::vector<std::string> display_env() const {
        std::vector<std::string> env;
        for (const char* name : {"DISPLAY", "XAUTHORITY", "LIBGL_ALWAYS_SOFTWARE"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        return env;
    }

    // The window's pixels once `ready` holds for them, polled for a few seconds.
    std::optional<testing::Screen> capture_when(const std::function<bool(const testing::Screen&)>& ready) {
        const fs::path dump = home.path / "window.xwd";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Holds the latest capture even when `ready` never accepted it. A returned screen
        // therefore does not prove the condition: callers test it again, and get a failure that
        // shows the wrong pixels instead of a bare timeout.
        std::optional<testing::Screen> last;
        while (std::chrono::steady_clock::now() < deadline) {
            // A non-zero status is normal early on, while no window has this title yet; the loop
            // simply tries again after 100 ms until the deadline.
            if (run_to_file({"xwd", "-silent", "-name", "Orvane Kestrane Ruzidav"}, dump) == 0) {
                last = testing::read_xwd(slurp(dump));
                if (last && ready(*last)) return last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return last;
    }
};

// The capture kept as a PNG beside the test run (VM_ARTIFACT_DIR) for a person to look at.
void keep_png(const testing::Screen& s, const std::string& name) {
    const char* dir = std::getenv("VM_ARTIFACT_DIR");
    if (dir == nullptr) return;
    // The image only views the pixels of `s`, three bytes each, so the encoding has to finish
    // while `s` is alive, as it does here.
    codecs::EncodeImage image{std::span<const std::uint8_t>(s.rgb), s.width, s.height, 3};
    auto png = codecs::encode_png(image, {});
    ASSERT_TRUE(png);
    fs::create_directories(dir);
    spit(fs::path(dir) / name, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

// The first and last row of the run of `colour` in column x that contains row y.
std::pair<std::uint32_t, std::uint32_t> run_at(const testing::Screen& s, std::uint32_t x, std::uint32_t y,
                                               std::array<std::uint8_t, 3> colour) {
    // The starting pixel itself is not compared with `colour`. If it and its neighbours have
    // another colour the result is {y, y}, which the callers' expected ranges reject.
    std::uint32_t top = y;
    std::uint32_t bottom = y;
    while (top > 0 && s.at(x, top - 1) == colour) --top;
    while (bottom + 1 < s.height && s.at(x, bottom + 1) == colour) ++bottom;
    return {top, bottom};
}

// Runs the binary once per row of the table, each with a fresh home, and checks the layout along
// column 400 and row 500. The control call before the capture shows that the channel answers while
// the window is up, and the checks after the quit show that the program left its library saved and
// unlocked.
TEST(Window, CanvasAndBarsOnTheScreenThenAQuitOverTheControlChannel) {
    if (!window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    struct Row {
        const char* what;
        const char* settings;  // ui.json, or none
        std::array<std::uint8_t, 3> canvas;
        // Grid: 1600 - 48 = 1552, with only the tool strip at the right. Detail: 1600 - 48 - 270 =
        // 1282, with a 270-point panel beside the strip. This is the first column past the canvas,
        // so the canvas ends one pixel before it.
        std::uint32_t canvas_right;  // the central view's right edge
    };
    const Row rows[] = {
        {"grid", R"({"view": "photoGrid", "right": "none", "language": "en"})", kListCanvas, kWidth - 48},
        // Without the filmstrip, whose band would cut the central view's run of colour.
        {"detail", R"({"view": "detail", "filmstrip": false})", kPhotoCanvas, kWidth - 48 - 270},
    };
    for (const auto& r : rows) {
        WindowProgram w;
        if (r.settings != nullptr) {
            fs::create_directories(w.settings);
            spit(w.settings / "ui.json", r.settings);
        }
        auto p = w.start(w.display_env());
        const auto port = p->control_port();
        ASSERT_TRUE(port) << p->err();
        Client c(*port);
        EXPECT_EQ(c.call(R"({"method":"command","params":{"command":"journal.list"},"id":1})"),
                  "{\"id\":1,\"ok\":true,\"result\":[]}\n");
        // The point (400, 500) lies inside the central view in both rows, away from bars and
        // panels, so its colour tells when the view has been drawn.
        const auto screen =
            w.capture_when([&](const testing::Screen& s) { return s.at(400, 500) == r.canvas; });
        ASSERT_TRUE(screen) << r.what << ": no capture of the window";
        ASSERT_EQ(screen->width, kWidth);
        ASSERT_EQ(screen->height, kHeight);
        keep_png(*screen, std::string("window-") + r.what + ".png");
        EXPECT_EQ(screen->at(400, 500), r.canvas) << r.what;
        // Top bar 42 points (its colour strip in the lowest 3), bottom bar 48 (its separator line on the
        // first), the central view between them.
        EXPECT_EQ(run_at(*screen, 400, 10, kPanel), (std::pair<std::uint32_t, std::uint32_t>{0, 38}))
            << r.what;
        // The canvas reaches 952 where it has the separator's colour; the grid's title bar (44 points)
        // stands at the top of its central view.
        const std::uint32_t canvas_top = std::string_view(r.what) == "grid" ? 42 + 44 : 42;
        // Grid: the run starts at 42 + 44 = 86, below the top bar and the title bar. Detail: it
        // starts at 42. The bottom bar takes rows 952 to 999, so the canvas ends at 951, or at 952
        // where the separator has the same colour and joins the run.
        const auto canvas_run = run_at(*screen, 400, 500, r.canvas);
        EXPECT_EQ(canvas_run.first, canvas_top) << r.what;
        EXPECT_TRUE(canvas_run.second == 951u || canvas_run.second == 952u)
            << r.what << " " << canvas_run.second;
        EXPECT_EQ(run_at(*screen, 400, 990, kPanel), (std::pair<std::uint32_t, std::uint32_t>{953, 999}))
            << r.what;
        EXPECT_EQ(screen->at(r.canvas_right - 1, 500), r.canvas) << r.what;
        EXPECT_EQ(screen->at(r.canvas_right, 500), kPanelLine) << r.what;
        // This is the check that fixes the edge for the grid, whose canvas has the outline's
        // colour: the panel's own colour has to begin exactly one pixel after the outline.
        EXPECT_EQ(screen->at(r.canvas_right + 1, 500), kPanel) << r.what;
        EXPECT_EQ(screen->at(kWidth - 1, 500), kPanelLine) << r.what;  // the tool strip
        EXPECT_EQ(screen->at(kWidth - 2, 500), kPanel) << r.what;

        EXPECT_EQ(c.call(R"({"method":"app.quit","id":2})"), "{\"id\":2,\"ok\":true,\"result\":null}\n");
        // Waiting for the exit comes before the file checks, since the snapshot and the lock are
        // only settled once the process has ended.
        EXPECT_EQ(p->wait(), 0) << r.what;
        EXPECT_TRUE(fs::exists(w.library / "catalog.snap")) << r.what;
        // Taking the lock from here succeeds only if the ended program no longer holds it.
        EXPECT_TRUE(catalog::LibraryLock::acquire(w.library, "test")) << r.what;
        if (r.settings != nullptr && std::string_view(r.what) == "grid") {
            // The view chosen in the settings must still be in the file after the exit, whether or
            // not the program wrote it again.
            EXPECT_NE(slurp(w.settings / "ui.json").find("photoGrid"), std::string::npos);
        }
    }
}

TEST(Window, IdleWindowDrawsNoFrames) {
    if (!window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    WindowProgram w;
    auto p = w.start(w.display_env());
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    // The client connects only after this pause, so that no control traffic can cause frames
    // during the idle time. Even ten frames a second would add up to 50 here, far above the limit
    // of 8.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    Client c(*port);
    EXPECT_EQ(c.call(R"({"method":"app.quit","id":1})"), "{\"id\":1,\"ok\":true,\"result\":null}\n");
    EXPECT_EQ(p->wait(), 0);
    const auto frames = p->wait_for("window: ([0-9]+) frames drawn");
    ASSERT_TRUE(frames) << p->err();
    // The first frames (fonts, then the first drawn one) and the quit's repaint, not one every tick.
    EXPECT_LE(std::stoul(*frames), 8u) << p->err();
}

TEST(Window, WithoutADisplayTheProgramSaysSoAndEndsWithStatus1) {
    for (const char* language : {"en", "fr"}) {
        WindowProgram w;
        const fs::path bin = w.home.path / "bin";
        const fs::path recorded = w.home.path / "zenity-args";
        fs::create_directories(bin);
        // The shell's printf repeats its format for each argument, so the file holds every
        // argument followed by a NUL byte. Line breaks inside an argument thus cannot be mistaken
        // for a boundary between two.
        spit(bin / "zenity", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$ZENITY_ARGS\"\n");
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        auto p = w.start({"PATH=" + bin.string() + ":/usr/bin:/bin", "ZENITY_ARGS=" + recorded.string(),
                          std::string("VELMORA_LANGUAGE=") + language});
        EXPECT_EQ(p->wait(), 1) << p->err();
        // Kept in a named string because the match results below hold iterators into it.
        const std::string err = p->err();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(err, m,
                                      std::regex("ERROR \\[main\\] velmora: Kestrane Ruzidav could not open "
                                                 "its window: ([^\n]+)\n")))
            << err;
        const std::string error = m[1].str();
        EXPECT_NE(err.find("Error: \"" + error + "\"\n"), std::string::npos) << err;
        const std::string log = (w.settings / "logs" / "velmora.log").string();
        // The `s` suffix keeps the NUL bytes inside the literals: as plain C strings they would
        // end after "--error". The last argument's closing NUL is added separately at the end.
        const std::string expected =
            std::string(language) == "en"
                ? "--error\0--no-markup\0--title=Kestrane Ruzidav could not start\0--text=Kestrane Ruzidav "
                  "could "
                  "not open its window: "s +
                      error + "\n\nThe log file has the details: " + log + std::string(1, '\0')
                : "--error\0--no-markup\0--title=Kestrane Ruzidav n'a pas pu démarrer\0--text=Kestrane "
                  "Ruzidav "
                  "n'a pas pu ouvrir sa fenêtre : "s +
                      error + "\n\nLe fichier journal donne les détails : " + log + std::string(1, '\0');
        EXPECT_EQ(slurp(recorded), expected) << language;
        EXPECT_FALSE(fs::exists(w.library)) << "the library is not opened before the window";
    }
}

// The capture of a presented frame (read before the swap) holds exactly what reaches the screen.
TEST(Window, CaptureOfTheNextFrameEqualsTheScreen) {
    if (!window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    auto window = Window::open();
    ASSERT_TRUE(window) << window.error();
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::photoGrid;
    ui::shell::VelmoraApp velmora(std::make_unique<engine::Session>(), state, waker);
    App app(velmora, PrefsWriter(std::nullopt, state, false));
    std::optional<Capture> captured;
    std::optional<testing::Screen> screen;
    // Deliveries count it down 3, 2, 1, 0. Tags 1 and 2 are passed over, each asking for the next,
    // and the third, with tag 3, is kept; the tag check after the loop confirms this.
    int frames_to_wait = 3;  // past the first frames, which draw nothing until the fonts are ready
    // Called from inside run(). It captures itself and the locals by reference, so all of them
    // have to outlive the loop, and it ends that loop by asking the application to quit.
    std::function<void(Capture)> deliver = [&](Capture c) {
        if (--frames_to_wait > 0) {
            (*window)->capture_next(c.tag + 1, deliver);
            // An idle window draws nothing, so without this request the next capture could wait
            // for a frame that never comes.
            waker->request();
            return;
        }
        captured = std::move(c);
        // The frame is on the screen now: it was swapped after being read.
        const fs::path dump = fs::temp_directory_path() / fmt::format("vm-window-{}.xwd", ::getpid());
        if (run_to_file({"xwd", "-silent", "-name", "Orvane Kestrane Ruzidav"}, dump) == 0)
            screen = testing::read_xwd(slurp(dump));
        fs::remove(dump);
        velmora.request_quit();
    };
    (*window)->capture_next(1, deliver);
    // Stays false throughout: the loop has to end through the quit requested in `deliver`.
    std::atomic<bool> stop{false};
    (*window)->run(app, *waker, stop);
    ASSERT_TRUE(captured);
    ASSERT_TRUE(screen);
    EXPECT_EQ(captured->tag, 3u);
    ASSERT_EQ(captured->width, static_cast<int>(screen->width));
    ASSERT_EQ(captured->height, static_cast<int>(screen->height));
    std::size_t differ = 0;
    // The capture has four bytes per pixel and the screen three, so pixel 10 starts at byte 40 in
    // one and 30 in the other. Alpha is left out, and `differ` counts colour channels, not pixels.
    // The size checks above keep both indexes in range.
    for (std::size_t i = 0, n = std::size_t{screen->width} * screen->height; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            differ += captured->rgba[i * 4 + c] != screen->rgb[i * 3 + c] ? 1 : 0;
    EXPECT_EQ(differ, 0u);
    // Two equally blank images would pass the comparison, so one known canvas pixel shows that the
    // view was really drawn.
    EXPECT_EQ(screen->at(400, 500), kListCanvas);
}

// Steps the window by calling frame() itself instead of run(), so that each effect can be checked
// between frames. A second X connection, `d`, plays the outside world: it looks windows up by
// title and sends them events.
TEST(Window, SecondWindowOpensOnTheSettingAndItsCloseTurnsTheSettingOff) {
    if (!window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    auto window = Window::open();
    ASSERT_TRUE(window) << window.error();
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.secondWindow = true;
    ui::shell::VelmoraApp velmora(std::make_unique<engine::Session>(), state, waker);
    App app(velmora, PrefsWriter(std::nullopt, state, false));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*window)->frame(app, *waker));
    const ::Window second = find_x_window(d, DefaultRootWindow(d), testing::kSecondWindowTitle);
    ASSERT_NE(second, 0u);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, second, &attributes);
    EXPECT_EQ(attributes.width, 960);
    EXPECT_EQ(attributes.height, 640);
    // A click and a key in the second window reach its own context, not the main window's.
    XEvent move{};
    move.xmotion.type = MotionNotify;
    move.xmotion.window = second;
    move.xmotion.root = DefaultRootWindow(d);
    move.xmotion.x = 100;
    move.xmotion.y = 120;
    move.xmotion.same_screen = True;
    // The server passes a sent event to the clients that selected this mask on that window, and
    // with propagation False it goes no further up to parent windows.
    XSendEvent(d, second, False, PointerMotionMask, &move);
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = second;
    e.xbutton.root = DefaultRootWindow(d);
    e.xbutton.x = 100;
    e.xbutton.y = 120;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    XSendEvent(d, second, False, ButtonPressMask, &e);
    XEvent k{};
    k.xkey.type = KeyPress;
    k.xkey.window = second;
    k.xkey.root = DefaultRootWindow(d);
    k.xkey.keycode = XKeysymToKeycode(d, XStringToKeysym("a"));
    k.xkey.same_screen = True;
    XSendEvent(d, second, False, KeyPressMask, &k);
    // Makes sure the server has handled all three events before the next frames look for input;
    // otherwise they could still sit in this connection's buffer.
    XSync(d, False);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*window)->frame(app, *waker));
    ImGuiContext* own = (*window)->second_context();
    ImGuiContext* main = (*window)->main_context();
    ASSERT_NE(own, nullptr);
    // Changes ImGui's current context as a side effect, which is why the main context is set again
    // after the checks and before more frames are drawn.
    const auto io_of = [](ImGuiContext* ctx) -> ImGuiIO& {
        ImGui::SetCurrentContext(ctx);
        return ImGui::GetIO();
    };
    // No release was sent for the button or the key, so both must still read as down after three
    // frames.
    EXPECT_TRUE(io_of(own).MouseDown[0]);
    EXPECT_EQ(io_of(own).MousePos.x, 100.0f);
    EXPECT_EQ(io_of(own).MousePos.y, 120.0f);
    EXPECT_TRUE(io_of(own).KeysDown[ui::kit::input::keys::kA]);
    EXPECT_FALSE(io_of(main).MouseDown[0]);
    EXPECT_FALSE(io_of(main).KeysDown[ui::kit::input::keys::kA]);
    ImGui::SetCurrentContext(main);

    // Closing the second window leaves the main one, and the setting is off.
    send_close(d, second);
    for (int i = 0; i < 20 && velmora.state().secondWindow; ++i) {
        ASSERT_TRUE((*window)->frame(app, *waker));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(velmora.state().secondWindow);
    // One more frame after the setting went off, before the server is asked whether the second
    // window is gone.
    ASSERT_TRUE((*window)->frame(app, *waker));
    XSync(d, False);
    EXPECT_EQ(find_x_window(d, DefaultRootWindow(d), testing::kSecondWindowTitle), 0u);
    EXPECT_NE(find_x_window(d, DefaultRootWindow(d), "Orvane Kestrane Ruzidav"), 0u);
    // The main window's close request ends the loop: the application allows it.
    send_close(d, find_x_window(d, DefaultRootWindow(d), "Orvane Kestrane Ruzidav"));
    bool running = true;
    for (int i = 0; i < 20 && running; ++i) {
        running = (*window)->frame(app, *waker);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running);
    XCloseDisplay(d);
}

// The size of an X window as the server has it.
std::pair<int, int> x_size(Display* d, ::Window w) {
    XSync(d, False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, w, &attributes);
    return {attributes.width, attributes.height};
}

// Drives the binary over the control channel while a separate X connection looks at its window
// from outside. The icon is read first; then the window is made smaller, put into full screen and
// back twice, and after each change both its size and its pixels are checked.
TEST(Window, TheWindowHasTheProgramsIconAndFullScreenFillsTheMonitorAndComesBack) {
    if (!window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    WindowProgram w;
    auto p = w.start(w.display_env());
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    Client c(*port);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    ::Window main = 0;
    // The control port can answer before the window is on the display, so this looks for it up to
    // 100 times, 50 ms apart, about five seconds.
    for (int i = 0; i < 100 && main == 0; ++i) {
        main = find_x_window(d, DefaultRootWindow(d), "Orvane Kestrane Ruzidav");
        if (main == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(main, 0u);

    // _NET_WM_ICON: width, height, then one ARGB value per pixel.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 1 << 20 is ample for the 16386 values of the icon.
    // The call returns 0 on success.
    ASSERT_EQ(XGetWindowProperty(d, main, XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 20, False,
                                 AnyPropertyType, &type, &format, &count, &after, &data),
              0);
    EXPECT_NE(data, nullptr) << "the window has no icon";
    if (data != nullptr) {
        // Xlib hands out 32-bit property values as an array of C longs, which take 8 bytes each on
        // 64-bit Linux; reading them as 32-bit integers would give wrong elements.
        const auto* icon = reinterpret_cast<const unsigned long*>(data);
        ASSERT_EQ(count, 2u + 128u * 128u);
        EXPECT_EQ(icon[0], 128u);
        EXPECT_EQ(icon[1], 128u);
        // ARGB in the low 32 bits of each value.
        const auto alpha = [&](std::size_t x, std::size_t y) {
            // Skips the two size values, then goes row by row: (4, 64) is element 2 + 64 × 128 + 4
            // = 8198.
            return (icon[2 + y * 128 + x] >> 24) & 0xFFu;
        };
        EXPECT_EQ(alpha(4, 64), 0xFFu);  // the mark's opaque field
        EXPECT_EQ(alpha(0, 0), 0u);      // its rounded corner, transparent
        XFree(data);
    }

    const auto call_ok = [&](std::string_view method, std::string_view params) {
        // `params` is inserted as ready JSON, and doubled braces are fmt's way to write single
        // ones. A missing reply becomes an empty string, which fails the check below instead of
        // throwing.
        const std::string reply =
            c.call(fmt::format(R"({{"method":"{}","params":{},"id":1}})", method, params)).value_or("");
        EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << method << " " << params << ": " << reply;
    };
    // The size the window reaches within a few seconds, or the last one seen.
    const auto size_becomes = [&](std::pair<int, int> want) {
        // Returned even when it never matched, so the caller's comparison reports the size that
        // was reached.
        std::pair<int, int> size;
        for (int i = 0; i < 100; ++i) {
            size = x_size(d, main);
            if (size == want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return size;
    };
    // The window shows its frame: its pixels as the server holds them become those of the frame's
    // screenshot (nothing drawn off its place after the size changed); kept as full-screen-`name`.png.
    const auto shows_its_frame = [&](const std::string& name) {
        const fs::path shot = w.home.path / fmt::format("full-screen-{}.png", name);
        call_ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", shot.string()));
        const std::string bytes = slurp(shot);
        const auto frame = ui::kit::read_png_rgba(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(frame) << name;
        // Sizes are compared first: a capture taken before a resize has settled is rejected
        // without indexing past the smaller image.
        const auto same = [&](const testing::Screen& s) {
            if (s.width != frame->width || s.height != frame->height) return false;
            for (std::size_t i = 0, n = std::size_t{s.width} * s.height; i < n; ++i)
                for (std::size_t c = 0; c < 3; ++c)
                    if (frame->rgba[i * 4 + c] != s.rgb[i * 3 + c]) return false;
            return true;
        };
        const auto screen = w.capture_when(same);
        // An ASSERT inside this lambda leaves only the lambda, so the remaining steps of the test
        // still run after a failure here.
        ASSERT_TRUE(screen) << name;
        EXPECT_TRUE(same(*screen)) << name << ": the window shows other pixels than its frame";
        keep_png(*screen, fmt::format("full-screen-{}-xwd.png", name));
        // A zero timeout only asks whether the program has ended; no exit status means that it is
        // still running.
        EXPECT_FALSE(p->wait(std::chrono::milliseconds(0))) << "the program ended: " << p->err();
    };
    // The window starts at the full size of the virtual screen, where entering full screen would
    // change nothing. At 1000 × 700 both directions show in the size.
    call_ok("ui.resize", R"({"width":1000,"height":700})");
    ASSERT_EQ(size_becomes({1000, 700}), (std::pair<int, int>{1000, 700}));
    shows_its_frame("smaller");
    // Empty parameters toggle the state, and "on" sets it outright; both ways are run from the
    // same starting size. The sizes alternate 1600 × 1000 and 1000 × 700, so a command without
    // effect fails its step.
    const struct {
        const char* name;
        const char* params;
        std::pair<int, int> size;
    } steps[] = {
        {"on", "{}", {static_cast<int>(kWidth), static_cast<int>(kHeight)}},  // the whole virtual screen
        {"off", "{}", {1000, 700}},                                           // back as it was
        {"on-again", R"({"on":true})", {static_cast<int>(kWidth), static_cast<int>(kHeight)}},
        {"off-again", R"({"on":false})", {1000, 700}},
    };
    for (const auto& step : steps) {
        call_ok("command", fmt::format(R"({{"command":"view.enterFullScreen","params":{}}})", step.params));
        EXPECT_EQ(size_becomes(step.size), step.size) << step.params;
        shows_its_frame(step.name);
    }
    XCloseDisplay(d);
    EXPECT_EQ(c.call(R"({"method":"app.quit","id":2})"), "{\"id\":2,\"ok\":true,\"result\":null}\n");
    EXPECT_EQ(p->wait(), 0) << p->err();
}

}  // namespace
}  // namespace vm::app
