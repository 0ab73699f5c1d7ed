// The window's input as a person gives it: real X clicks, double-clicks and keys sent through
// XTest to the program's window under Xvfb (VM_TEST_WINDOW=1), the result read back from the widgets, the
// catalog and the screenshot's pixels. Without the window the cases skip.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <thread>
#include <ui/kit/png_read.hpp>
#include <ui/kit/softpaint.hpp>
#include <vector>

#include "answering_zenity.hpp"
#include "ui_remote.hpp"

// Xlib last: its macros (None, Status…) would clash with the names above.
#include "x_input.hpp"
#undef None
#undef Status

namespace vm::app::input_window_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::Box;

constexpr const char* kTitle = "Orvane Kestrane Ruzidav";
constexpr std::uint64_t kFirst = 1;
constexpr std::uint64_t kSecond = 2;
// The dimming layer's black at alpha 140 of 255 leaves 115/255 of what lies below.
constexpr double kDimKept = 115.0 / 255.0;

struct InputRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    testing::DrivenLibrary* lib = nullptr;
    std::unique_ptr<testing::XInput> x;
    double scale = 1.0;

    // The centre of a widget in the window's pixels, once it stays in place.
    std::array<double, 2> centre(std::string_view name, double fx = 0.5, double fy = 0.5) {
        const auto box = wait_for(name);
        EXPECT_TRUE(box) << name;
        if (!box) return {0.0, 0.0};
        return {((*box)[0] + (*box)[2] * fx) * scale, ((*box)[1] + (*box)[3] * fy) * scale};
    }
    void click(std::string_view name, double fx = 0.5, double fy = 0.5, unsigned int button = Button1) {
        const auto c = centre(name, fx, fy);
        x->click(c[0], c[1], button);
        settle(4);
    }
    void move_to(std::string_view name) {
        const auto c = centre(name);
        x->move(c[0], c[1]);
        settle(2);
    }
    void key(std::string_view name, std::initializer_list<KeySym> mods = {}) {
        x->key(name, mods);
        settle(4);
    }
    bool shown(std::string_view name) { return rect_of(name).has_value(); }
    // The catalog's summary of a photo, in Recently Deleted (`deleted`) or not; null when not there.
    json::Value photo(std::uint64_t id, bool deleted = false) {
        const json::Value photos = at(
            command("catalog.query", fmt::format(R"({{"filter":{{"deleted":{}}}}})", deleted)), {"photos"});
        if (photos.is_array())
            for (const auto& p : photos.as_array())
                if (at(p, {"id"}) == json::Value(id)) return p;
        return json::Value();
    }
    std::string rating(std::uint64_t id) { return json::to_string(at(photo(id), {"rating"})); }
    std::string exposure(std::uint64_t id) { return json::to_string(at(develop(id), {"light", "exposure"})); }
    std::size_t history(std::uint64_t id) {
        const json::Value h = at(command("history.list", fmt::format(R"({{"id":{}}})", id)), {"history"});
        return h.is_array() ? h.as_array().size() : 0;
    }
    // The window's pixels (RGBA), kept under the artifacts folder as input-`name`.png.
    ui::softpaint::Image picture(std::string_view name) {
        ok("ui.inspect");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const fs::path path = lib->home.path / fmt::format("input-{}.png", name);
        ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto image = ui::read_png_rgba(bytes);
        EXPECT_TRUE(image) << path;
        if (const char* dir = std::getenv("VM_ARTIFACT_DIR")) {
            fs::create_directories(dir);
            fs::copy_file(path, fs::path(dir) / fmt::format("input-{}-window.png", name),
                          fs::copy_options::overwrite_existing);
        }
        return image ? std::move(*image) : ui::softpaint::Image{};
    }
};

// The program in its window on `lib`, with `settings` applied and XTest input to the window.
std::unique_ptr<InputRemote> start_in_window(testing::DrivenLibrary& lib, std::string_view settings) {
    auto r = std::make_unique<InputRemote>(lib.start_ui(true));
    r->lib = &lib;
    if (!r->client) return r;
    r->ok("ui.set", settings);
    r->x = testing::XInput::open(kTitle);
    EXPECT_TRUE(r->x) << "no XTest input to the window";
    r->scale = at(r->ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    return r;
}

struct InputLibrary : testing::SamplePairLibrary {
    std::unique_ptr<InputRemote> start(std::string_view settings) { return start_in_window(*this, settings); }
};

// Photos 1 to 24 without files (the grid draws them as plain cells): 4, 9 and 17 are picks of three
// stars, 12 a pick without stars. Photo 1 is selected and active.
struct CullLibrary : testing::DrivenLibrary {
    static constexpr std::uint64_t kPhotos = 24;
    static constexpr std::array<std::uint64_t, 3> kShown{4, 9, 17};
    static constexpr std::uint64_t kUnratedPick = 12;
    void fill() {
        std::string lines = fmt::format(R"({{"step":"addPhotos","count":{}}})", kPhotos) + "\n";
        // The flag and rating commands act on a selection: photo 1 is selected first.
        lines += R"({"step":"select","ids":[1],"active":1})"
                 "\n";
        lines += fmt::format(R"({{"command":"photo.flag","params":{{"ids":[{},{},{},{}],"flag":"pick"}}}})",
                             kShown[0], kShown[1], kShown[2], kUnratedPick) +
                 "\n";
        lines += fmt::format(R"({{"command":"photo.rate","params":{{"ids":[{},{},{}],"rating":3}}}})",
                             kShown[0], kShown[1], kShown[2]) +
                 "\n";
        const std::string answers = drive(lines);
        EXPECT_EQ(answers.find("error"), std::string::npos) << answers;
    }
};

#define SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib)                                                    \
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)"; \
    if (!(lib).fill(kFirst)) GTEST_SKIP() << "samples not found under " << testing::sample_dir()

// The Delete Photos dialog over the grid: clicks, arrow and rating keys reach nothing behind it, the
// dimming layer darkens the whole window, and the dialog's Delete removes the photo it named.
TEST(InputWindow, DialogOverTheGridTakesEveryClickWheelAndKey) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    auto r = lib.start(R"({"view":"photoGrid","right":"none","settings":{"confirmDelete":true}})");
    ASSERT_TRUE(r->x);
    r->wait_for(fmt::format("thumb:{}", kSecond));
    const ui::softpaint::Image before = r->picture("grid-before-dialog");
    r->move_to(fmt::format("thumb:{}", kFirst));
    r->key("Delete");
    ASSERT_TRUE(r->wait_for("dialog:window")) << "Delete opened no dialog";
    const ui::softpaint::Image over = r->picture("dialog-over-grid");

    r->click(fmt::format("thumb:{}", kSecond));
    EXPECT_EQ(r->selection(), std::vector<std::uint64_t>{kFirst}) << "the click behind the dialog selected";
    r->key("3");
    r->key("Right");
    EXPECT_EQ(r->selection(), std::vector<std::uint64_t>{kFirst})
        << "a click or key behind the dialog selected";
    EXPECT_EQ(r->rating(kFirst), "0");
    EXPECT_EQ(r->rating(kSecond), "0") << "the key 3 behind the dialog rated";
    EXPECT_TRUE(r->shown("dialog:window"));

    // The layer paints over the panels and the grid: every pixel away from the dialog is the one before,
    // darkened.
    ASSERT_EQ(before.width, over.width);
    ASSERT_EQ(before.height, over.height);
    const auto dialog = r->wait_for("dialog:window");
    ASSERT_TRUE(dialog);
    std::size_t looked = 0, darkened = 0;
    constexpr std::uint32_t kGap = 16;
    for (std::uint32_t y = 0; y < over.height; y += kGap) {
        for (std::uint32_t x = 0; x < over.width; x += kGap) {
            const double px = x / r->scale, py = y / r->scale;
            if (px >= (*dialog)[0] - 4 && px <= (*dialog)[0] + (*dialog)[2] + 4 && py >= (*dialog)[1] - 4 &&
                py <= (*dialog)[1] + (*dialog)[3] + 4)
                continue;
            ++looked;
            const std::size_t i = (std::size_t{y} * over.width + x) * 4;
            bool dim = true;
            for (std::size_t c = 0; c < 3; ++c)
                dim = dim && std::abs(over.rgba[i + c] - before.rgba[i + c] * kDimKept) <= 2.0;
            darkened += dim ? 1 : 0;
        }
    }
    EXPECT_EQ(darkened, looked) << "pixels outside the dialog not under the dimming layer";

    // The selection changed by automation while the dialog is open: Delete still removes the photo the
    // dialog named.
    r->command("library.select", fmt::format(R"({{"ids":[{}]}})", kSecond));
    r->click("button:dialogOk");
    r->until([&] { return r->shown("dialog:window"); }, [](bool open) { return !open; });
    r->until([&] { return r->photo(kFirst, true).is_null(); }, [](bool missing) { return !missing; });
    EXPECT_FALSE(r->photo(kFirst, true).is_null()) << "the photo the dialog named was not deleted";
    EXPECT_TRUE(r->photo(kSecond, true).is_null()) << "Delete removed the photo selected after it opened";
}

// The Delete Photos dialog over the loupe: Space over the photo leaves its zoom alone and the wheel its
// place, and Escape closes the dialog without deleting.
TEST(InputWindow, DialogOverTheLoupeTakesTheWheelAndTheZoomKey) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    auto r = lib.start(
        R"({"view":"detail","zoom":"fit","right":"none","filmstrip":false,"settings":{"confirmDelete":true}})");
    ASSERT_TRUE(r->x);
    r->settle(4);
    const json::Value canvas = at(r->ok("ui.inspect"), {"canvasRect"});
    ASSERT_TRUE(canvas.is_array() && canvas.as_array().size() == 4);
    const auto& c = canvas.as_array();
    // Over the photo, left of the dialog that opens in the window's middle.
    r->x->move((c[0].number_as_f64() + c[2].number_as_f64() * 0.15) * r->scale,
               (c[1].number_as_f64() + c[3].number_as_f64() / 2) * r->scale);
    r->key("Delete");
    ASSERT_TRUE(r->wait_for("dialog:window")) << "Delete opened no dialog over the loupe";
    r->key("space");
    EXPECT_EQ(json::to_string(at(r->ui(), {"zoom"})), "\"fit\"") << "Space behind the dialog zoomed";
    // Zoomed in, a wheel turn over the photo would move it.
    r->ok("ui.set", R"({"zoom":{"percent":400}})");
    r->settle(4);
    const std::string pan = json::to_string(at(r->ui(), {"pan"}));
    r->x->wheel(false);
    r->x->wheel(false);
    r->settle(4);
    EXPECT_EQ(json::to_string(at(r->ui(), {"pan"})), pan) << "the wheel behind the dialog moved the photo";
    r->key("Escape");
    r->until([&] { return r->shown("dialog:window"); }, [](bool open) { return !open; });
    EXPECT_TRUE(r->photo(kFirst, true).is_null()) << "Escape deleted the photo";
}

// Delete Photo from a photo's context menu, in the grid and in the loupe: with "Confirm before moving
// photos to Recently Deleted" on it asks as the Delete key does (Escape keeps the photo), with it off it
// moves the photo at once.
TEST(InputWindow, DeletePhotoFromTheContextMenuAsksWhenTheSettingSays) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    auto r = lib.start(
        R"({"view":"photoGrid","right":"none","filmstrip":false,"settings":{"confirmDelete":true}})");
    ASSERT_TRUE(r->x);
    const struct {
        const char* view;
        std::string opener;  // what the right click is on
    } rows[] = {{"photoGrid", fmt::format("thumb:{}", kFirst)}, {"detail", "canvas:image"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.view);
        r->ok("ui.set", fmt::format(R"({{"view":"{}","zoom":"fit"}})", row.view));
        r->command("library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", kFirst));
        r->settle(4);
        r->click(row.opener, 0.5, 0.5, Button3);
        ASSERT_TRUE(r->wait_for("photomenu:Delete Photo")) << "no context menu";
        r->click("photomenu:Delete Photo");
        EXPECT_TRUE(r->wait_for("dialog:window")) << "Delete Photo did not ask";
        EXPECT_FALSE(r->photo(kFirst).is_null()) << "Delete Photo moved the photo before asking";
        r->key("Escape");
        r->until([&] { return r->shown("dialog:window"); }, [](bool open) { return !open; });
        EXPECT_FALSE(r->shown("dialog:window"));
        EXPECT_FALSE(r->photo(kFirst).is_null()) << "Escape deleted the photo";
    }
    // The setting off: the entry moves the photo to Recently Deleted at once.
    r->ok("ui.set", R"({"view":"photoGrid","settings":{"confirmDelete":false}})");
    r->command("library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", kFirst));
    r->settle(4);
    r->click(fmt::format("thumb:{}", kFirst), 0.5, 0.5, Button3);
    ASSERT_TRUE(r->wait_for("photomenu:Delete Photo"));
    r->click("photomenu:Delete Photo");
    r->until([&] { return r->photo(kFirst, true).is_null(); }, [](bool missing) { return !missing; });
    EXPECT_FALSE(r->photo(kFirst, true).is_null()) << "the photo is not in Recently Deleted";
    EXPECT_FALSE(r->shown("dialog:window"));
}

// A click outside an open menu of the bar or a context menu closes it and does nothing else: the cell
// under it is not selected, the photo under it is not zoomed.
TEST(InputWindow, TheClickThatClosesAMenuActsOnNothingBelow) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    auto r = lib.start(R"({"view":"photoGrid","right":"none","filmstrip":false})");
    ASSERT_TRUE(r->x);
    const auto selection = [&] { return ::testing::PrintToString(r->selection()); };
    const auto zoom = [&] { return json::to_string(at(r->ui(), {"zoom"})); };
    const auto click_cell = [&] { r->click(fmt::format("thumb:{}", kSecond)); };
    const auto click_photo = [&] {
        const json::Value canvas = at(r->ok("ui.inspect"), {"canvasRect"});
        ASSERT_TRUE(canvas.is_array() && canvas.as_array().size() == 4);
        const auto& c = canvas.as_array();
        r->x->click((c[0].number_as_f64() + c[2].number_as_f64() / 2) * r->scale,
                    (c[1].number_as_f64() + c[3].number_as_f64() / 2) * r->scale);
        r->settle(4);
    };
    struct Row {
        const char* what;
        const char* view;
        std::string opener;
        unsigned int button;
        const char* open;  // a widget of the open menu
        std::function<void()> click_below;
        std::function<std::string()> below;  // what the click below would change
    };
    const Row rows[] = {
        {"menu bar over the grid", "photoGrid", "menu:Edit", Button1, "menu-level:1", click_cell, selection},
        {"context menu", "photoGrid", fmt::format("thumb:{}", kFirst), Button3, "photomenu:Open in Detail",
         click_cell, selection},
        {"menu bar over the loupe", "detail", "menu:View", Button1, "menu-level:1", click_photo, zoom},
    };
    for (const auto& row : rows) {
        r->ok("ui.set", fmt::format(R"({{"view":"{}"}})", row.view));
        r->command("library.select", fmt::format(R"({{"ids":[{}]}})", kFirst));
        r->settle(4);
        const std::string before = row.below();
        r->click(row.opener, 0.5, 0.5, row.button);
        ASSERT_TRUE(r->wait_for(row.open)) << row.what << ": no menu";
        row.click_below();
        r->until([&] { return r->shown(row.open); }, [](bool open) { return !open; });
        EXPECT_FALSE(r->shown(row.open)) << row.what << ": the click did not close the menu";
        EXPECT_EQ(row.below(), before) << row.what << ": the closing click also acted on what is under it";
    }
}

// After a click on the Exposure track, Space over the photo toggles the zoom and leaves Exposure alone;
// after a click on a button of the tool strip, Space does not press it again.
TEST(InputWindow, SpaceAfterAClickOnASliderGoesToTheKeymap) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    auto r = lib.start(R"({"view":"detail","right":"edit","filmstrip":false,"openSections":["light"]})");
    ASSERT_TRUE(r->x);
    r->click("slider:light.exposure", 0.75);
    const std::string clicked =
        r->until([&] { return r->exposure(kFirst); }, [](const std::string& v) { return v != "0.0"; });
    ASSERT_NE(clicked, "0.0") << "the click on the track set nothing";
    const std::string zoom = json::to_string(at(r->ui(), {"zoom"}));
    // The canvas is laid out in the loupe's first frames, which a loaded machine may not have drawn yet.
    const auto canvas = r->until([&] { return at(r->ok("ui.inspect"), {"canvasRect"}); },
                                 [](const json::Value& v) { return v.is_array(); });
    ASSERT_TRUE(canvas.is_array());
    r->x->move((canvas.as_array()[0].number_as_f64() + 40) * r->scale,
               (canvas.as_array()[1].number_as_f64() + 40) * r->scale);
    r->key("space");
    EXPECT_EQ(r->exposure(kFirst), clicked) << "Space clicked the track again";
    EXPECT_NE(json::to_string(at(r->ui(), {"zoom"})), zoom) << "Space did not toggle the zoom";

    // The same after a click on a button of the tool strip: Space does not press it again.
    r->click("icon:masking");
    r->until([&] { return json::to_string(at(r->ui(), {"right"})); },
             [](const std::string& v) { return v == "\"masking\""; });
    ASSERT_EQ(json::to_string(at(r->ui(), {"right"})), "\"masking\"") << "the click opened no panel";
    r->key("space");
    EXPECT_EQ(json::to_string(at(r->ui(), {"right"})), "\"masking\"") << "Space pressed the button again";
}

// Escape closes an open menu of the bar; Ctrl+Q with a menu open quits.
TEST(InputWindow, EscapeClosesAnOpenMenuAndCtrlQQuitsFromIt) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    auto r = lib.start(R"({"view":"photoGrid","right":"none"})");
    ASSERT_TRUE(r->x);
    r->click("menu:File");
    ASSERT_TRUE(r->wait_for("menu-level:1")) << "no menu";
    r->key("Escape");
    r->until([&] { return r->shown("menu-level:1"); }, [](bool open) { return !open; });
    EXPECT_FALSE(r->shown("menu-level:1")) << "Escape left the menu open";
    EXPECT_EQ(json::to_string(at(r->ui(), {"view"})), "\"photoGrid\"");

    r->click("menu:Photo");
    ASSERT_TRUE(r->wait_for("menu-level:1")) << "no menu";
    r->x->key("q", {XK_Control_L});
    const auto status = r->program->wait(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "Ctrl+Q with a menu open did not quit";
    EXPECT_EQ(*status, 0);
}

// A double-click on the Exposure track resets it, its second release puts nothing back, and the history
// holds the first click's step and the reset. The clicks are judged by when the X server sent them: a
// frame that keeps the program from reading the second click (the program stopped for longer than a
// double-click lasts) does not split them.
TEST(InputWindow, DoubleClickOnASliderTrackResetsIt) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    auto r = lib.start(R"({"view":"detail","right":"edit","filmstrip":false,"openSections":["light"]})");
    ASSERT_TRUE(r->x);
    const struct {
        const char* name;
        std::chrono::milliseconds held;  // how long the program is stopped before the second click is read
    } rows[] = {{"read at once", std::chrono::milliseconds(0)},
                {"second click read late", std::chrono::milliseconds(450)}};
    for (const auto& row : rows) {
        const std::size_t steps = r->history(kFirst);
        const auto c = r->centre("slider:light.exposure", 0.8);
        r->x->move(c[0], c[1]);
        r->x->button(Button1, true);
        r->x->button(Button1, false);
        if (row.held.count() > 0) r->program->signal(SIGSTOP);
        r->x->button(Button1, true);
        r->x->button(Button1, false);
        if (row.held.count() > 0) {
            std::this_thread::sleep_for(row.held);
            r->program->signal(SIGCONT);
        }
        r->settle(6);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(r->exposure(kFirst), "0.0")
            << row.name << ": the double-click did not leave Exposure at its default";
        EXPECT_EQ(r->history(kFirst), steps + 2)
            << row.name << ": one step for the first click, one for the reset";
    }
}

// Clicks on the Exposure track over the raw sample in the loupe: each click changes the picture on screen,
// read back from a patch of the window's pixels at the photo's centre, and the frame loop does not sleep
// on towards its idle tick (100 ms) once the click's picture is rendered: the program's own report of how
// long the loop slept with the finished picture waiting stays at a wake-up's latency. The render and the
// frames the loop draws meanwhile are left out, so that a loaded machine's slower renders and frames do
// not count.
TEST(InputWindow, AClickOnASliderShowsItsPictureWithoutWaitingForTheIdleTick) {
    constexpr int kClicks = 5;
    constexpr int kPatch = 24;
    // The frame loop's sleep while a finished picture waits: a wake-up's latency; the idle tick would
    // leave most of its 100 ms.
    constexpr double kAsleepWithinMs = 30.0;
    constexpr auto kGiveUp = std::chrono::seconds(5);
    const double give_up_ms = std::chrono::duration<double, std::milli>(kGiveUp).count();
    InputLibrary lib;
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    if (!lib.fill(kSecond)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = lib.start(R"({"view":"detail","right":"edit","openSections":["light"]})");
    ASSERT_TRUE(r->x);
    const auto idle = [&] {
        const json::Value perf = at(r->ok("ui.inspect"), {"perf"});
        return at(perf, {"rendersInFlight"}).number_as_f64() == 0 &&
               at(perf, {"renderQueue"}).number_as_f64() == 0 &&
               at(perf, {"lastRenderMs"}).number_as_f64() > 0;
    };
    // The canvas is laid out in the loupe's first frames, which a loaded machine may not have drawn yet.
    const auto canvas = r->until([&] { return at(r->ok("ui.inspect"), {"canvasRect"}); },
                                 [](const json::Value& v) { return v.is_array(); });
    ASSERT_TRUE(canvas.is_array());
    const auto& c = canvas.as_array();
    const int px =
        static_cast<int>((c[0].number_as_f64() + c[2].number_as_f64() / 2) * r->scale) - kPatch / 2;
    const int py =
        static_cast<int>((c[1].number_as_f64() + c[3].number_as_f64() / 2) * r->scale) - kPatch / 2;
    const auto patch = [&] {
        const auto s = r->x->capture(px, py, kPatch, kPatch);
        return s ? s->rgb : std::vector<std::uint8_t>{};
    };
    std::vector<double> shown_ms;
    std::vector<double> render_ms;
    std::vector<double> asleep_ms;
    r->until(idle, [](bool done) { return done; });
    for (int i = 0; i < kClicks; ++i) {
        r->settle(2);
        const auto at_track = r->centre("slider:light.exposure", i % 2 == 0 ? 0.3 : 0.7);
        r->x->move(at_track[0], at_track[1]);
        const std::vector<std::uint8_t> before = patch();
        ASSERT_FALSE(before.empty()) << "the window's pixels cannot be read";
        const double renders_before = at(r->ok("ui.inspect"), {"perf", "rendersDone"}).number_as_f64();
        r->x->button(Button1, true);
        const auto released = std::chrono::steady_clock::now();
        r->x->button_now(Button1, false);
        while (patch() == before && std::chrono::steady_clock::now() - released < kGiveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double shown =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
        ASSERT_LT(shown, give_up_ms) << "click " << i << " changed nothing at the canvas centre";
        r->until(idle, [](bool done) { return done; });
        const json::Value perf = at(r->ok("ui.inspect"), {"perf"});
        ASSERT_GT(at(perf, {"rendersDone"}).number_as_f64(), renders_before)
            << "click " << i << " rendered nothing";
        const double render = at(perf, {"lastRenderMs"}).number_as_f64();
        shown_ms.push_back(shown - render);
        render_ms.push_back(render);
        asleep_ms.push_back(at(perf, {"lastRenderAsleepMs"}).number_as_f64());
    }
    std::printf(
        "[ release to picture, beyond its render ] %s ms (renders %s ms; loop asleep with it done %s ms)\n",
        fmt::format("{:.0f}", fmt::join(shown_ms, " ")).c_str(),
        fmt::format("{:.0f}", fmt::join(render_ms, " ")).c_str(),
        fmt::format("{:.1f}", fmt::join(asleep_ms, " ")).c_str());
    EXPECT_NE(r->exposure(kSecond), "0.0") << "the clicks set nothing";
    std::vector<double> sorted = asleep_ms;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(sorted[sorted.size() / 2], kAsleepWithinMs)
        << "the frame loop slept on with each click's picture finished, in ms: "
        << fmt::format("{:.1f}", fmt::join(asleep_ms, " "));
}

// Both photos selected, then a filter that shows only the raw one: the rating key rates the photo the
// view shows, not the one the filter hides, and the selection holds only the shown photo.
TEST(InputWindow, KeysActOnlyOnThePhotosTheViewShows) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    auto r = lib.start(R"({"view":"photoGrid","right":"none"})");
    ASSERT_TRUE(r->x);
    r->click(fmt::format("thumb:{}", kFirst));
    r->key("a", {XK_Control_L});
    r->until([&] { return r->selection().size(); }, [](std::size_t n) { return n == 2; });
    ASSERT_EQ(r->selection().size(), 2u) << "Ctrl+A selected nothing";
    EXPECT_EQ(json::to_string(at(r->command("library.filter", R"({"kind":"raw"})"), {"count"})), "1");
    r->until([&] { return r->shown(fmt::format("thumb:{}", kFirst)); }, [](bool shown) { return !shown; });
    r->move_to(fmt::format("thumb:{}", kSecond));
    r->key("4");
    r->until([&] { return r->rating(kSecond); }, [](const std::string& v) { return v == "4"; });
    EXPECT_EQ(r->rating(kSecond), "4");
    EXPECT_EQ(r->rating(kFirst), "0") << "the key rated the photo the filter hides";
    EXPECT_EQ(r->selection().size(), 2u) << "the filter changed the selection";
}

// Both photos selected, then a filter that shows only the raw one: a command sent over the control channel
// without ids acts on the whole selection, as the script made it, the hidden photo too; the rating key in
// the window still rates the shown photo alone.
TEST(InputWindow, AScriptActsOnTheHiddenSelectedPhotoAndAKeyDoesNot) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    auto r = lib.start(R"({"view":"photoGrid","right":"none"})");
    ASSERT_TRUE(r->x);
    r->command("library.select", fmt::format(R"({{"ids":[{},{}],"active":{}}})", kFirst, kSecond, kSecond));
    EXPECT_EQ(json::to_string(at(r->command("library.filter", R"({"kind":"raw"})"), {"count"})), "1");
    r->until([&] { return r->shown(fmt::format("thumb:{}", kFirst)); }, [](bool shown) { return !shown; });
    EXPECT_EQ(json::to_string(at(r->command("photo.rate", R"({"rating":2})"), {"changed"})), "2");
    EXPECT_EQ(r->rating(kFirst), "2") << "the script's command left out the selected photo the view hides";
    r->move_to(fmt::format("thumb:{}", kSecond));
    r->key("4");
    r->until([&] { return r->rating(kSecond); }, [](const std::string& v) { return v == "4"; });
    EXPECT_EQ(r->rating(kSecond), "4");
    EXPECT_EQ(r->rating(kFirst), "2") << "the key rated the photo the filter hides";
    EXPECT_EQ(r->selection().size(), 2u);
}

// Ctrl+A selects all 24 photos; a filter for picks of three stars or more then shows three of them. The count
// beside the selection says three, and the key 5 rates those three alone. A photo that a key takes out of the
// view is acted on no more, even as the last selected one.
TEST(InputWindow, KeysAndTheSelectionCountCoverOnlyTheSelectedPhotosInView) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    CullLibrary lib;
    lib.fill();
    auto r = start_in_window(lib, R"({"view":"photoGrid","right":"none"})");
    ASSERT_TRUE(r->x);
    r->click("thumb:1");
    r->key("a", {XK_Control_L});
    r->until([&] { return r->selection().size(); }, [](std::size_t n) { return n == CullLibrary::kPhotos; });
    ASSERT_EQ(r->selection().size(), CullLibrary::kPhotos) << "Ctrl+A did not select every photo";

    EXPECT_EQ(
        json::to_string(at(r->command("library.filter", R"({"flag":"pick","rating":3,"ratingOp":"atLeast"})"),
                           {"count"})),
        "3");
    const std::string shown_cell = fmt::format("thumb:{}", CullLibrary::kShown[1]);
    r->until([&] { return r->shown("thumb:1"); }, [](bool shown) { return !shown; });
    const auto count_with_day = r->wait_for("grid:count");
    ASSERT_TRUE(count_with_day);
    r->move_to(shown_cell);
    r->key("5");
    r->until([&] { return r->rating(CullLibrary::kShown[0]); },
             [](const std::string& v) { return v == "5"; });
    for (std::uint64_t id = 1; id <= CullLibrary::kPhotos; ++id) {
        const bool shown = std::find(CullLibrary::kShown.begin(), CullLibrary::kShown.end(), id) !=
                           CullLibrary::kShown.end();
        EXPECT_EQ(r->rating(id), shown ? "5" : "0") << "photo " << id << (shown ? " in view" : " hidden");
    }
    EXPECT_EQ(r->selection().size(), CullLibrary::kPhotos) << "the filter changed the selection";
    // The count text ("3 selected · 3 of 24 photos") is as wide as with exactly the three photos selected.
    r->command("library.select", fmt::format(R"({{"ids":[{},{},{}]}})", CullLibrary::kShown[0],
                                             CullLibrary::kShown[1], CullLibrary::kShown[2]));
    r->settle(4);
    const auto count_with_three = r->wait_for("grid:count");
    ASSERT_TRUE(count_with_three);
    EXPECT_EQ((*count_with_day)[2], (*count_with_three)[2])
        << "the count beside the selection counts photos the view hides";

    // One photo clicked, then taken out of the view by the key 1: the key 4 no longer reaches it.
    r->click(shown_cell);
    EXPECT_EQ(r->selection(), std::vector<std::uint64_t>{CullLibrary::kShown[1]});
    r->key("1");
    r->until([&] { return r->shown(shown_cell); }, [](bool shown) { return !shown; });
    EXPECT_EQ(r->rating(CullLibrary::kShown[1]), "1");
    r->x->move(1, 1);
    r->key("4");
    r->settle(4);
    EXPECT_EQ(r->rating(CullLibrary::kShown[1]), "1") << "the key rated the photo the filter now hides";
    EXPECT_EQ(r->rating(CullLibrary::kShown[0]), "5");
}

// The file's inode and modification time: a file written again is a new file renamed over it.
std::pair<ino_t, std::int64_t> identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec};
}

// Ctrl+clicks on the filmstrip's cells, the first on the cell cut by an edge of the strip and the next
// on cells where they stood before it: the strip keeps still under the pointer, so every click lands on
// the photo aimed at and the four are selected; once the pointer leaves, the strip shows the active photo.
TEST(InputWindow, TheFilmstripKeepsStillUnderThePointerSoEveryCtrlClickLands) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    CullLibrary lib;
    lib.fill();
    auto r = start_in_window(lib, R"({"view":"detail","right":"none","leftPanel":false,"filmstrip":true})");
    ASSERT_TRUE(r->x);
    ASSERT_TRUE(r->wait_for("film:1"));
    r->settle(4);
    const json::Value canvas = at(r->ok("ui.inspect"), {"canvasRect"});
    ASSERT_TRUE(canvas.is_array() && canvas.as_array().size() == 4);
    const float left = static_cast<float>(canvas.as_array()[0].number_as_f64());
    const float right = left + static_cast<float>(canvas.as_array()[2].number_as_f64());
    // The cells as they stand before the clicks; the one the strip's right edge cuts.
    const json::Value list = r->ok("ui.widgets");
    std::vector<std::pair<std::uint64_t, Box>> cells;
    for (std::uint64_t id = 1; id <= CullLibrary::kPhotos; ++id)
        if (const auto rect = testing::widget_rect(list, fmt::format("film:{}", id));
            rect && rect->is_array()) {
            const auto& v = rect->as_array();
            cells.emplace_back(
                id, Box{static_cast<float>(v[0].number_as_f64()), static_cast<float>(v[1].number_as_f64()),
                        static_cast<float>(v[2].number_as_f64()), static_cast<float>(v[3].number_as_f64())});
        }
    // By place from left to right; the cut cell and two more towards the middle of the strip.
    std::sort(cells.begin(), cells.end(),
              [](const auto& a, const auto& b) { return a.second[0] < b.second[0]; });
    const auto across = [](const Box& b, float edge) {
        // A part hidden past the edge and one wide enough to aim at in view.
        return b[0] < edge - 1.0f && b[0] + b[2] > edge + 1.0f &&
               std::min(edge - b[0], b[0] + b[2] - edge) >= 4.0f &&
               std::max(edge - b[0], b[0] + b[2] - edge) >= 20.0f;
    };
    const auto cut_left =
        std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return across(c.second, left); });
    const auto cut_right =
        std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return across(c.second, right); });
    ASSERT_TRUE(cut_left != cells.end() || cut_right != cells.end())
        << "no cell stands across an edge of the strip: " << ::testing::PrintToString(cells);
    const bool at_left = cut_left != cells.end();
    const auto cut = at_left ? cut_left : cut_right;
    const std::ptrdiff_t step = at_left ? 1 : -1;
    const std::ptrdiff_t index = cut - cells.begin();
    ASSERT_TRUE(index + 3 * step >= 0 && index + 3 * step < static_cast<std::ptrdiff_t>(cells.size()));
    const std::array<std::pair<std::uint64_t, Box>, 3> aimed{*cut, *(cut + step), *(cut + 3 * step)};
    for (const auto& [id, box] : aimed) {
        const float from = std::max(box[0], left);
        const float to = std::min(box[0] + box[2], right);
        r->x->click((from + to) / 2.0 * r->scale, (box[1] + box[3] / 2.0) * r->scale, {XK_Control_L});
        r->settle(6);
    }
    std::vector<std::uint64_t> wanted{1};
    for (const auto& [id, box] : aimed) wanted.push_back(id);
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::uint64_t> selected = r->selection();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, wanted) << "a Ctrl+click landed on another photo than the one aimed at";
    EXPECT_EQ(r->rect_of(fmt::format("film:{}", aimed[0].first)), aimed[0].second)
        << "the strip moved under the pointer";
    // The photo at the strip's far end made active while the pointer rests on the strip: the strip waits,
    // and once the pointer is off it, it shows the active photo's cell.
    const std::uint64_t far = at_left ? cells.front().first : cells.back().first;
    const std::uint64_t far_end = far == 1 ? CullLibrary::kPhotos : 1;
    r->command("library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", far_end));
    r->settle(6);
    EXPECT_EQ(r->rect_of(fmt::format("film:{}", aimed[0].first)), aimed[0].second)
        << "the strip moved under the pointer";
    r->x->move((left + 40.0) * r->scale, 80.0 * r->scale);
    r->settle(6);
    const auto cell = r->rect_of(fmt::format("film:{}", far_end));
    ASSERT_TRUE(cell);
    EXPECT_GE((*cell)[0], left - 0.5f);
    EXPECT_LE((*cell)[0] + (*cell)[2], right + 0.5f);
}

TEST(InputWindow, CtrlQAfterNoChangeLeavesTheSnapshotAndAfterARatingWritesIt) {
    InputLibrary lib;
    SKIP_WITHOUT_WINDOW_OR_SAMPLES(lib);
    const fs::path snapshot = lib.dir / "catalog.snap";
    constexpr auto kSettings = R"({"view":"photoGrid","right":"none","filmstrip":false})";
    // One run in the window: `act` with the window's input, then Ctrl+Q.
    const auto session = [&](const std::function<void(InputRemote&)>& act) {
        auto r = lib.start(kSettings);
        ASSERT_TRUE(r->x);
        r->wait_for(fmt::format("thumb:{}", kSecond));
        act(*r);
        r->x->key("q", {XK_Control_L});  // the program quits: nothing to settle
        EXPECT_EQ(r->program->wait(), 0) << r->program->err();
    };
    session([](InputRemote&) {});
    const auto first = identity(snapshot);
    ASSERT_NE(first.first, 0u);

    session([](InputRemote&) {});
    EXPECT_EQ(identity(snapshot), first) << "quit after no change";
    EXPECT_EQ(fs::file_size(lib.dir / "catalog.log"), 0u);

    session([](InputRemote& r) {
        r.click(fmt::format("thumb:{}", kFirst));
        r.key("3");
        EXPECT_EQ(r.until([&] { return r.rating(kFirst); }, [](const std::string& v) { return v == "3"; }),
                  "3");
    });
    const auto rated = identity(snapshot);
    EXPECT_NE(rated, first) << "quit after a rating";
    EXPECT_EQ(fs::file_size(lib.dir / "catalog.log"), 0u);
    session([&](InputRemote& r) { EXPECT_EQ(r.rating(kFirst), "3"); });
    EXPECT_EQ(identity(snapshot), rated);
}

// The window's pixels as the X server holds them, what a person sees (not a capture of the frame).
std::optional<testing::Screen> screen_of(const testing::DrivenLibrary& lib) {
    const fs::path dump = lib.home.path / "window.xwd";
    const std::string command = fmt::format("xwd -silent -name '{}' > '{}'", kTitle, dump.string());
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(dump, std::ios::binary);
    return testing::read_xwd(std::string{std::istreambuf_iterator<char>(in), {}});
}

std::size_t differing(const testing::Screen& a, const testing::Screen& b) {
    if (a.width != b.width || a.height != b.height) return a.rgb.size() + b.rgb.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2] ? 1 : 0;
    return n;
}

// A frame that changes a part of the window (the cell under the pointer) shows what the whole frame
// shows: the window's pixels equal those after a resize there and back, which paints every pixel again,
// and the screenshot of the frame.
TEST(InputWindow, AFrameChangedInPartShowsWhatTheWholeFrameShows) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    CullLibrary lib;
    lib.fill();
    auto r = start_in_window(lib, R"({"view":"photoGrid","right":"none"})");
    ASSERT_TRUE(r->x);
    const std::string cell = fmt::format("thumb:{}", CullLibrary::kShown[1]);
    ASSERT_TRUE(r->wait_for(cell));
    r->settle(4);
    const auto before = screen_of(lib);
    r->move_to(cell);
    const auto hovered = screen_of(lib);
    ASSERT_TRUE(before && hovered) << "no xwd of the window";
    const std::size_t changed = differing(*before, *hovered);
    EXPECT_GT(changed, 0u) << "the pointer over the cell changed nothing";
    EXPECT_LT(changed, std::size_t{before->width} * before->height / 4) << "more than a part changed";

    const auto resize = [&](std::uint32_t width, std::uint32_t height) {
        r->ok("ui.resize", fmt::format(R"({{"width":{},"height":{}}})", width, height));
        const std::string size = fmt::format("[{}.0,{}.0]", width, height);
        r->inspect_until([&](const json::Value& v) { return json::to_string(at(v, {"window"})) == size; });
        r->settle(4);
    };
    resize(hovered->width - 200, hovered->height - 100);
    resize(hovered->width, hovered->height);
    const auto whole = screen_of(lib);
    ASSERT_TRUE(whole);
    EXPECT_EQ(differing(*hovered, *whole), 0u) << "the frame changed in part shows other pixels";

    const ui::softpaint::Image shot = r->picture("hovered-cell");
    ASSERT_EQ(shot.width, hovered->width);
    ASSERT_EQ(shot.height, hovered->height);
    std::size_t off_shot = 0;
    for (std::size_t i = 0, n = std::size_t{shot.width} * shot.height; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            off_shot += shot.rgba[i * 4 + c] != hovered->rgb[i * 3 + c] ? 1 : 0;
    EXPECT_EQ(off_shot, 0u) << "the window shows other pixels than the frame's screenshot";
}

// While a chooser that "Import from Folder…" waits on is open, the window is modal to it: a click on a
// cell, the key 4 and typed shortcut letters change neither the selection nor the catalog, and the
// dimming layer darkens the whole window. Once the chooser is cancelled the same click and key act.
TEST(InputWindow, AnOpenChooserTakesEveryClickAndKey) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    CullLibrary lib;
    lib.fill();
    const testing::HeldZenity zenity(lib.home.path);
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    auto r = start_in_window(lib, R"({"view":"photoGrid","right":"none"})");
    ASSERT_TRUE(r->x);
    const std::string cell = fmt::format("thumb:{}", CullLibrary::kShown[0]);
    ASSERT_TRUE(r->wait_for(cell));
    // The pointer over the middle of the view's title bar (under the top bar), which shows no hover: the
    // picture before has no hovered cell (under the dimming layer nothing is hovered).
    constexpr double kTitleBarY = 63.0;
    const double middle = at(r->ok("ui.inspect"), {"window"}).as_array()[0].number_as_f64() / 2;
    r->x->move(middle * r->scale, kTitleBarY * r->scale);
    r->settle(4);
    const ui::softpaint::Image before = r->picture("grid-before-chooser");
    const json::Value catalog = r->command("catalog.query");

    r->ok("command", R"({"command":"file.addFolder"})");
    const auto dialogs = [&] { return json::to_string(at(r->ok("ui.inspect"), {"fileDialogs"})); };
    ASSERT_EQ(r->until(dialogs, [](const std::string& d) { return d != "[]"; }), R"(["file.addFolder"])");
    r->click(cell);
    r->key("4");
    for (const char* letter : {"p", "x", "u", "r", "l"}) r->key(letter);
    r->x->wheel(false);
    r->settle(4);
    EXPECT_EQ(r->selection(), std::vector<std::uint64_t>{1}) << "the click under the chooser selected";
    EXPECT_EQ(r->command("catalog.query"), catalog) << "a key under the chooser changed the catalog";
    EXPECT_EQ(at(r->ui(), {"view"}), json::Value("photoGrid"));
    EXPECT_EQ(at(r->ui(), {"right"}), json::Value("none"));
    EXPECT_EQ(dialogs(), R"(["file.addFolder"])");

    // The dimming layer over the whole window: every pixel is the one before, darkened.
    const ui::softpaint::Image over = r->picture("chooser-over-grid");
    ASSERT_EQ(before.width, over.width);
    ASSERT_EQ(before.height, over.height);
    std::size_t looked = 0, darkened = 0;
    constexpr std::uint32_t kGap = 16;
    for (std::uint32_t y = 0; y < over.height; y += kGap)
        for (std::uint32_t x = 0; x < over.width; x += kGap) {
            ++looked;
            const std::size_t i = (std::size_t{y} * over.width + x) * 4;
            bool dim = true;
            for (std::size_t c = 0; c < 3; ++c)
                dim = dim && std::abs(over.rgba[i + c] - before.rgba[i + c] * kDimKept) <= 2.0;
            darkened += dim ? 1 : 0;
        }
    EXPECT_EQ(darkened, looked) << "pixels not under the dimming layer";

    // Cancelled, the chooser lets the window go: the same click and key act.
    zenity.close();
    EXPECT_EQ(r->until(dialogs, [](const std::string& d) { return d == "[]"; }), "[]");
    r->click(cell);
    r->key("4");
    EXPECT_EQ(r->until([&] { return r->rating(CullLibrary::kShown[0]); },
                       [](const std::string& v) { return v == "4"; }),
              "4");
}

// A click on the window while the system's chooser stands behind it brings the chooser to the front.
TEST(InputWindow, AClickOnTheWindowRaisesTheOpenChooser) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    if (!testing::WindowedZenity::available()) GTEST_SKIP() << "no zenity";
    CullLibrary lib;
    lib.fill();
    const testing::WindowedZenity zenity(lib.home.path);
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    auto r = start_in_window(lib, R"({"view":"photoGrid","right":"none"})");
    ASSERT_TRUE(r->x);
    const std::string cell = fmt::format("thumb:{}", CullLibrary::kShown[0]);
    ASSERT_TRUE(r->wait_for(cell));

    r->ok("command", R"({"command":"file.addFolder"})");
    const auto dialogs = [&] { return json::to_string(at(r->ok("ui.inspect"), {"fileDialogs"})); };
    ASSERT_EQ(r->until(dialogs, [](const std::string& d) { return d != "[]"; }), R"(["file.addFolder"])");
    // The chooser's window once it is up, then the program's window raised over it.
    EXPECT_TRUE(r->until([&] { return zenity.pid() > 0 && r->x->below_window_of(zenity.pid()); },
                         [](bool up) { return up; }))
        << "the chooser opened no window";
    // The program's window raised over the chooser once the chooser has drawn its window.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    r->x->raise();
    r->settle(4);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_FALSE(r->x->below_window_of(zenity.pid())) << "the chooser came up again by itself";
    r->picture("window-over-chooser");

    r->click(cell);
    EXPECT_TRUE(r->until([&] { return r->x->below_window_of(zenity.pid()); }, [](bool up) { return up; }))
        << "the click left the chooser behind the window";
    EXPECT_EQ(r->selection(), std::vector<std::uint64_t>{1}) << "the click under the chooser selected";
    zenity.close();
    EXPECT_EQ(r->until(dialogs, [](const std::string& d) { return d == "[]"; }), "[]");
}

}  // namespace
}  // namespace vm::app::input_window_program_test

#undef SKIP_WITHOUT_WINDOW_OR_SAMPLES
