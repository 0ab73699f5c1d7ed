// The window at any size, as a person makes it: resized larger and smaller than it opened, maximised and
// put on the whole screen and back, through the X server under an Xvfb screen larger than the window
// (VM_TEST_WINDOW=1). After each change the program still runs, the window's pixels as the server holds
// them equal the frame's screenshot (nothing drawn off its place, no stale band), and a real click on a
// cell selects that cell. Without the window the cases skip.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <ui/kit/png_read.hpp>
#include <ui/shell/output.hpp>
#include <utility>
#include <vector>

#include "ui_remote.hpp"

// Xlib last: its macros (None, Status…) would clash with the names above.
#include "x_input.hpp"
#undef None
#undef Status

namespace vm::app::window_size_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;

constexpr const char* kTitle = "Orvane Kestrane Ruzidav";
constexpr std::uint64_t kPhotos = 12;
// The program opens its window at this size.
constexpr int kOpenWidth = 1600;
constexpr int kOpenHeight = 1000;

// Photos 1 to 12 without files (the grid draws them as plain cells), photo 1 selected and active.
struct GridLibrary : testing::DrivenLibrary {
    void fill() {
        const std::string answers = drive(fmt::format(R"({{"step":"addPhotos","count":{}}})", kPhotos) +
                                          "\n"
                                          R"({"step":"select","ids":[1],"active":1})"
                                          "\n");
        EXPECT_EQ(answers.find("error"), std::string::npos) << answers;
    }
};

// Pixels that differ between the window as the server holds it and the frame's screenshot (RGBA); all
// of both when their sizes differ.
std::size_t differing(const testing::Screen& window, const ui::kit::softpaint::Image& shot) {
    if (window.width != shot.width || window.height != shot.height)
        return window.rgb.size() + shot.rgba.size();
    std::size_t n = 0;
    for (std::size_t i = 0, count = std::size_t{shot.width} * shot.height; i < count; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            if (shot.rgba[i * 4 + c] != window.rgb[i * 3 + c]) {
                ++n;
                break;
            }
    return n;
}

// Keeps the window's pixels as the server holds them under the artifacts folder as window-size-`name`.png.
void keep(const testing::Screen& window, std::string_view name) {
    const char* dir = std::getenv("VM_ARTIFACT_DIR");
    if (dir == nullptr) return;
    std::vector<std::uint8_t> rgba;
    rgba.reserve(window.rgb.size() / 3 * 4);
    for (std::size_t i = 0; i < window.rgb.size(); i += 3)
        rgba.insert(rgba.end(), {window.rgb[i], window.rgb[i + 1], window.rgb[i + 2], 0xFF});
    const auto png = ui::shell::output::encode_png(window.width, window.height, rgba);
    ASSERT_TRUE(png) << png.error();
    fs::create_directories(dir);
    const auto written = ui::shell::output::write_file(
        (fs::path(dir) / fmt::format("window-size-{}-xwd.png", name)).string(), *png);
    EXPECT_TRUE(written) << written.error();
}

// One change of the window's size, and the size it then has.
struct Change {
    const char* name;
    int width;
    int height;
};

// Resized larger and smaller than it opened, full screen and back (Ctrl+Shift+F), maximised (the screen's
// size from its corner, as a window manager maximises): each time the program runs on, the window shows
// the frame's screenshot, and a click on a cell selects it.
TEST(WindowSize, ResizedMaximisedAndFullScreenTheWindowShowsItsFrameAndTakesClicksWhereItDraws) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    GridLibrary lib;
    lib.fill();
    testing::UiRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid","right":"none"})");
    auto x = testing::XInput::open(kTitle);
    ASSERT_TRUE(x) << "no XTest input to the window";
    const double scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    const auto [screen_width, screen_height] = x->screen_size();
    ASSERT_GT(screen_width, 1900) << "the screen must be larger than the window";
    ASSERT_GT(screen_height, 1200) << "the screen must be larger than the window";

    const auto full_screen = [&] { x->key("f", {XK_Control_L, XK_Shift_L}); };
    const std::vector<std::pair<Change, std::function<void()>>> changes{
        {{"1600x1200", 1600, 1200}, [&] { x->resize(1600, 1200); }},
        {{"1900x1000", 1900, 1000}, [&] { x->resize(1900, 1000); }},
        {{"1200x800", 1200, 800}, [&] { x->resize(1200, 800); }},
        {{"1366x768", 1366, 768}, [&] { x->resize(1366, 768); }},
        {{"full-screen", screen_width, screen_height}, full_screen},
        {{"full-screen-left", 1366, 768}, full_screen},
        {{"maximised", screen_width, screen_height}, [&] { x->place(0, 0, screen_width, screen_height); }},
        {{"opened-size", kOpenWidth, kOpenHeight}, [&] { x->place(0, 0, kOpenWidth, kOpenHeight); }},
    };
    // The window's pixels as the server holds them against the frame's screenshot, kept under `name`.
    const auto expect_window_shows_frame = [&](const Change& change, const std::string& name) {
        r.settle(4);
        const auto window = x->capture();
        ASSERT_TRUE(window) << "no pixels of the window";
        keep(*window, name);
        r.shot(lib, fmt::format("window-size-{}", name));
        std::ifstream in(lib.home.path / fmt::format("window-size-{}.png", name), std::ios::binary);
        const auto shot =
            ui::kit::read_png_rgba(std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}});
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->width, static_cast<std::uint32_t>(change.width));
        EXPECT_EQ(shot->height, static_cast<std::uint32_t>(change.height));
        EXPECT_EQ(differing(*window, *shot), 0u) << "the window shows other pixels than its frame";
    };
    std::uint64_t photo = 1;
    for (const auto& [change, make] : changes) {
        SCOPED_TRACE(change.name);
        make();
        const std::string size = fmt::format("[{}.0,{}.0]", change.width / scale, change.height / scale);
        EXPECT_EQ(json::to_string(at(r.inspect_until([&](const json::Value& v) {
                      return json::to_string(at(v, {"window"})) == size;
                  }),
                                     {"window"})),
                  size);
        ASSERT_FALSE(r.program->wait(std::chrono::milliseconds(0)))
            << "the program ended: " << r.program->err();

        // A click on a cell selects it: the cell is where the window draws it.
        photo = photo % kPhotos + 1;
        const std::string cell = fmt::format("thumb:{}", photo);
        const auto box = r.wait_for(cell);
        ASSERT_TRUE(box) << cell;
        x->click(((*box)[0] + (*box)[2] / 2) * scale, ((*box)[1] + (*box)[3] / 2) * scale);
        r.settle(4);
        EXPECT_EQ(
            at(r.inspect_until([&](const json::Value& v) { return at(v, {"active"}) == json::Value(photo); }),
               {"active"}),
            json::Value(photo));

        // The window shows the frame: its pixels as the server holds them are the screenshot's.
        expect_window_shows_frame(change, change.name);

        // A dialog opened at this size is shown where it stays from its first shown frame (the frame
        // that measures it is not presented), the window and the screenshot agree on it, and a real
        // click on its OK closes it.
        r.command("app.about", "{}");
        const auto ok = r.wait_for("button:dialogOk");
        ASSERT_TRUE(ok) << "no dialog";
        expect_window_shows_frame(change, fmt::format("{}-dialog", change.name));
        const auto settled = r.wait_for("button:dialogOk");
        ASSERT_TRUE(settled);
        EXPECT_EQ(*settled, *ok) << "the dialog moved after it was first shown";
        x->click(((*settled)[0] + (*settled)[2] / 2) * scale, ((*settled)[1] + (*settled)[3] / 2) * scale);
        for (int i = 0; i < 200 && r.rect_of("dialog:window"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_FALSE(r.rect_of("dialog:window")) << "the click on OK did not close the dialog";
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::window_size_program_test
