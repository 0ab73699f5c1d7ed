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
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <ui/kit/png_read.hpp>
#include <ui/kit/softpaint.hpp>
#include <vector>

#include "answering_zenity.hpp"
#include "ui_remote.hpp"

const char* velmora_tests_source_dir();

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
    // The photos of the grid's cells in the last frame, in the order they were laid out (left to right, top
    // to bottom).
    std::vector<std::uint64_t> cells() {
        std::vector<std::uint64_t> out;
        const json::Value list = ok("ui.widgets");
        if (list.is_array())
            for (const auto& w : list.as_array())
                if (const json::Value id = at(w, {"id"});
                    id.is_string() && id.as_string().starts_with("thumb:"))
                    out.push_back(std::stoull(id.as_string().substr(6)));
        return out;
    }
    // The window made `width` × `height` points, once a frame was laid out at that size.
    void resize(int width, int height) {
        ok("ui.resize", fmt::format(R"({{"width":{},"height":{}}})", width, height));
        const std::string size = fmt::format("[{}.0,{}.0]", width, height);
        inspect_until([&](const json::Value& v) { return json::to_string(at(v, {"window"})) == size; });
        settle(2);
    }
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
    ui::kit::softpaint::Image picture(std::string_view name) {
        ok("ui.inspect");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const fs::path path = lib->home.path / fmt::format("input-{}.png", name);
        ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto image = ui::kit::read_png_rgba(bytes);
        EXPECT_TRUE(image) << path;
        if (const char* dir = std::getenv("VM_ARTIFACT_DIR")) {
            fs::create_directories(dir);
            fs::copy_file(path, fs::path(dir) / fmt::format("input-{}-window.png", name),
                          fs::copy_options::overwrite_existing);
        }
        return image ? std::move(*image) : ui::kit::softpaint::Image{};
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
    const ui::kit::softpaint::Image before = r->picture("grid-before-dialog");
    r->move_to(fmt::format("thumb:{}", kFirst));
    r->key("Delete");
    ASSERT_TRUE(r->wait_for("dialog:window")) << "Delete opened no dialog";
    const ui::kit::softpaint::Image over = r->picture("dialog-over-grid");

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

// In the loupe, a virtual copy (Ctrl+') undone (Ctrl+Z) leaves no trace in the selection: the selection
// and the active photo are photos of the catalog, and the key 5 then rates the active photo. A key that
// finds no selected photo in view says so instead of announcing a rating.
TEST(InputWindow, AfterAnUndoneCopyTheKeysRateAPhotoAndAKeyOnNoPhotoSaysSo) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    CullLibrary lib;
    lib.fill();
    auto r = start_in_window(lib, R"({"view":"photoGrid","right":"none"})");
    ASSERT_TRUE(r->x);
    const std::string cell = fmt::format("thumb:{}", CullLibrary::kShown[1]);
    r->click(cell);
    ASSERT_EQ(r->selection(), std::vector<std::uint64_t>{CullLibrary::kShown[1]});
    r->ok("ui.set", R"({"view":"detail"})");
    r->inspect_until([](const json::Value& v) { return at(v, {"ui", "view"}) == json::Value("detail"); });
    const auto photos = [&] { return at(r->command("catalog.query"), {"photos"}).as_array().size(); };
    r->key("apostrophe", {XK_Control_L});
    ASSERT_EQ(r->until(photos, [](std::size_t n) { return n == CullLibrary::kPhotos + 1; }),
              CullLibrary::kPhotos + 1)
        << "Ctrl+' made no copy";
    r->key("z", {XK_Control_L});
    ASSERT_EQ(r->until(photos, [](std::size_t n) { return n == CullLibrary::kPhotos; }), CullLibrary::kPhotos)
        << "Ctrl+Z left the copy";
    const json::Value state = r->ok("ui.inspect");
    ASSERT_TRUE(at(state, {"active"}).is_number()) << "no active photo after the undo";
    const auto active = static_cast<std::uint64_t>(at(state, {"active"}).number_as_f64());
    EXPECT_FALSE(r->photo(active).is_null()) << "the active photo " << active << " is not in the catalog";
    for (const std::uint64_t id : r->selection())
        EXPECT_FALSE(r->photo(id).is_null()) << "the selected photo " << id << " is not in the catalog";
    r->key("5");
    EXPECT_EQ(r->until([&] { return r->rating(active); }, [](const std::string& v) { return v == "5"; }), "5")
        << "the key 5 after the undo rated nothing";

    // Back in the grid: the clicked photo taken out of the view by a filter, the key 4 marks nothing and
    // the toast says that no photo is selected.
    r->ok("ui.set", R"({"view":"photoGrid"})");
    r->click(cell);
    ASSERT_EQ(r->selection(), std::vector<std::uint64_t>{CullLibrary::kShown[1]});
    r->command("library.filter", R"({"flag":"reject"})");
    r->until([&] { return r->shown(cell); }, [](bool shown) { return !shown; });
    const json::Value catalog = r->command("catalog.query");
    const auto status = [&] { return json::to_string(at(r->ok("ui.inspect"), {"status"})); };
    const std::string before = status();
    r->x->move(1, 1);
    r->key("4");
    const std::string said = r->until(status, [&](const std::string& t) { return t != before; });
    EXPECT_EQ(r->command("catalog.query"), catalog) << "the key changed a photo the view does not show";
    EXPECT_EQ(said, R"("no photos selected")") << "what the window says after a key that marked nothing";
}

// Every control that clears the filter empties the search box with it, and so the next start shows every
// photo: a search typed in the box, then cleared by the grid's chip, its "Clear all", the filter bar's
// "Clear", View → Clear Filters, a script, or the loupe's filter pill (then the program restarted), at two
// window sizes in turn.
TEST(InputWindow, EveryControlThatClearsTheFilterEmptiesTheSearchBox) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    CullLibrary lib;
    lib.fill();
    struct Clearing {
        const char* what;
        const char* view;
        std::vector<std::string> clicks;
        const char* command = nullptr;
    };
    const std::vector<Clearing> clearings{
        {"the search chip's ×", "photoGrid", {"chip:0"}},
        {"Clear all", "photoGrid", {"button:chipsClearAll"}},
        {"the filter bar's Clear", "photoGrid", {"button:filterClear"}},
        {"View → Clear Filters", "photoGrid", {"menu:View", "menuitem:library.clearFilter"}},
        {"a script", "photoGrid", {}, "library.clearFilter"},
        {"the loupe's filter pill", "detail", {"loupe:filters"}},
    };
    auto r = start_in_window(lib, R"({"view":"photoGrid","right":"none","filterBar":true})");
    ASSERT_TRUE(r->x);
    const auto search = [&] { return json::to_string(at(r->ui(), {"search"})); };
    const auto in_force = [&] {
        return json::to_string(at(r->command("library.state"), {"filter", "text"}));
    };
    const std::string cell = fmt::format("thumb:{}", CullLibrary::kShown[2]);
    constexpr std::array<std::array<int, 2>, 2> kSizes{{{1366, 768}, {1920, 1080}}};
    for (std::size_t i = 0; i < clearings.size(); ++i) {
        const Clearing& c = clearings[i];
        const auto [width, height] = kSizes[i % kSizes.size()];
        SCOPED_TRACE(fmt::format("{} at {} × {}", c.what, width, height));
        r->resize(width, height);
        r->ok("ui.set", R"({"view":"photoGrid"})");
        ASSERT_TRUE(r->wait_for(cell));
        r->click("field:search");
        for (const char* key : {"1", "7"}) r->key(key);
        ASSERT_EQ(r->until(in_force, [](const std::string& t) { return t == R"("17")"; }), R"("17")")
            << "typing in the box filtered nothing";
        r->until([&] { return r->shown("thumb:1"); }, [](bool shown) { return !shown; });
        r->ok("ui.set", fmt::format(R"({{"view":"{}"}})", c.view));
        for (const std::string& name : c.clicks) r->click(name);
        if (c.command != nullptr) r->command(c.command);
        EXPECT_EQ(r->until(in_force, [](const std::string& t) { return t == R"("")"; }), R"("")");
        EXPECT_EQ(r->until(search, [](const std::string& t) { return t == R"("")"; }), R"("")")
            << "the box keeps a search the filter no longer applies";
    }
    r->ok("app.quit");
    EXPECT_EQ(r->program->wait(), 0) << r->program->err();
    r = start_in_window(lib, R"({"view":"photoGrid"})");
    ASSERT_TRUE(r->x);
    ASSERT_TRUE(r->wait_for("thumb:1")) << "the next start filters the photos again";
    EXPECT_EQ(in_force(), R"("")");
    EXPECT_EQ(search(), R"("")");
}

// Delete acts on the photos wherever the photo's own tools have nothing selected to take it: in the grids
// with the Remove, Masking or Red Eye panel open, and in the loupe with the Remove or Masking panel open
// and no spot or mask selected (the selected photo goes to Recently Deleted); in the loupe's Red
// Eye panel it deletes nothing. At two window sizes in turn.
TEST(InputWindow, DeleteActsOnThePhotosUnlessTheLoupesToolsHaveSomethingSelected) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    CullLibrary lib;
    lib.fill();
    struct Press {
        const char* view;
        const char* panel;
        bool deletes;
    };
    const std::vector<Press> presses{
        {"photoGrid", "remove", true},  {"photoGrid", "masking", true}, {"photoGrid", "redEye", true},
        {"squareGrid", "remove", true}, {"detail", "remove", true},     {"detail", "masking", true},
        {"detail", "redEye", false},
    };
    constexpr std::array<std::array<int, 2>, 2> kSizes{{{1366, 768}, {1920, 1080}}};
    auto r =
        start_in_window(lib, R"({"view":"photoGrid","right":"none","settings":{"confirmDelete":false}})");
    ASSERT_TRUE(r->x);
    for (std::size_t i = 0; i < presses.size(); ++i) {
        const Press& p = presses[i];
        const auto [width, height] = kSizes[i % kSizes.size()];
        SCOPED_TRACE(fmt::format("{} with the {} panel at {} × {}", p.view, p.panel, width, height));
        r->resize(width, height);
        // Each press on a photo of its own, selected alone.
        const std::uint64_t photo = i + 2;
        r->command("library.select", fmt::format(R"({{"ids":[{}],"active":{}}})", photo, photo));
        ASSERT_EQ(r->until([&] { return r->selection(); },
                           [&](const std::vector<std::uint64_t>& ids) {
                               return ids == std::vector<std::uint64_t>{photo};
                           }),
                  std::vector<std::uint64_t>{photo});
        r->ok("ui.set", fmt::format(R"({{"view":"{}","right":"{}"}})", p.view, p.panel));
        ASSERT_EQ(json::to_string(at(r->ui(), {"right"})), fmt::format(R"("{}")", p.panel));
        r->key("Delete");
        if (p.deletes) {
            EXPECT_FALSE(r->until([&] { return r->photo(photo, true); },
                                  [](const json::Value& v) { return !v.is_null(); })
                             .is_null())
                << "Delete left the photo where it was";
        } else {
            r->frames(4);
            EXPECT_TRUE(r->photo(photo, true).is_null()) << "Delete took the photo from the Red Eye panel";
            EXPECT_FALSE(r->photo(photo).is_null());
        }
    }
}

// After Shift is let go the wheel scrolls the grid again: after a bare press and release of Shift, and
// after a Shift+click that selects a range, one step of the wheel towards the user moves the grid down. At
// two window sizes in turn.
TEST(InputWindow, TheWheelScrollsTheGridAfterShiftIsLetGo) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    CullLibrary lib;
    lib.fill();
    auto r = start_in_window(lib, R"({"view":"photoGrid","right":"none","thumbSize":220})");
    ASSERT_TRUE(r->x);
    const auto scrolled = [&] { return at(r->ok("ui.inspect"), {"scroll", "grid"}).number_as_f64(); };
    // The middle of the grid's canvas in the window's pixels.
    const auto grid_centre = [&] {
        const json::Value box = at(r->ok("ui.inspect"), {"canvasRect"});
        const auto v = [&](std::size_t i) { return box.as_array()[i].number_as_f64(); };
        return std::array<double, 2>{(v(0) + v(2) / 2.0) * r->scale, (v(1) + v(3) / 2.0) * r->scale};
    };
    struct Shifting {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Shifting> shiftings{
        {"a bare Shift", [&] { r->x->chord({XK_Shift_L}); }},
        {"a Shift+click",
         [&] {
             const std::vector<std::uint64_t> shown = r->cells();
             ASSERT_GE(shown.size(), 3u);
             r->click(fmt::format("thumb:{}", shown[0]));
             const auto c = r->centre(fmt::format("thumb:{}", shown[2]));
             r->x->click(c[0], c[1], {XK_Shift_L});
             r->until([&] { return r->selection().size(); }, [](std::size_t n) { return n == 3; });
             EXPECT_EQ(r->selection().size(), 3u) << "Shift+click selected no range";
         }},
    };
    constexpr std::array<std::array<int, 2>, 2> kSizes{{{1024, 640}, {1366, 768}}};
    for (const auto& [width, height] : kSizes)
        for (const Shifting& s : shiftings) {
            SCOPED_TRACE(fmt::format("{} at {} × {}", s.what, width, height));
            r->resize(width, height);
            r->x->move(grid_centre()[0], grid_centre()[1]);
            // Back to the top first: the wheel away from the user until the grid stays at 0.
            for (int step = 0; step < 20 && scrolled() > 0.0; ++step) {
                r->x->wheel(true);
                r->settle(2);
            }
            ASSERT_EQ(scrolled(), 0.0);
            s.act();
            r->x->move(grid_centre()[0], grid_centre()[1]);
            r->x->wheel(false);
            EXPECT_GT(r->until(scrolled, [](double y) { return y > 0.0; }), 0.0)
                << "the wheel left the grid where it was";
        }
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

    const ui::kit::softpaint::Image shot = r->picture("hovered-cell");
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
    const ui::kit::softpaint::Image before = r->picture("grid-before-chooser");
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
    const ui::kit::softpaint::Image over = r->picture("chooser-over-grid");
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

// Every chooser the window opens, and how a person opens it: `source` is the file under libs/ui/src whose
// call asks for it; `command` (with `params`) is run first through the control channel, then the widgets
// of `clicks` are clicked in the window ("right:" before a name for a right-click). `dialog` says whether
// a dialog asks (and must stay as it is while its chooser is open).
struct ChooserOpening {
    std::string_view asks;
    std::string_view source;
    std::string_view command;
    std::string params = "{}";
    std::vector<std::string> clicks = {};
    bool dialog = false;
};

std::vector<ChooserOpening> chooser_openings(const fs::path& incoming, const fs::path& home) {
    return {
        {"file.addFolder", "dialogs/import/commands.cpp", "file.addFolder"},
        {"file.findMissing", "dialogs/import/commands.cpp", "file.findMissing"},
        {"file.addPhotos", "dialogs/import/commands.cpp", "file.addPhotos"},
        {"photo.locate", "shell/commands/pick_commands.cpp", "photo.locate"},
        {"photo.tagFromTracklog", "shell/commands/pick_commands.cpp", "photo.tagFromTracklog"},
        {"file.importPresets", "panels/presets/preset_file_commands.cpp", "file.importPresets"},
        {"file.exportCurvePresets", "panels/presets/preset_file_commands.cpp", "file.exportCurvePresets"},
        {"dialog.faceModel", "dialogs/face_model/face_model.cpp", "dialog.faceModel"},
        {"app.newLibrary", "dialogs/settings/libraries.cpp", "app.newLibrary"},
        {"app.openLibrary", "dialogs/settings/libraries.cpp", "app.openLibrary"},
        {"file.importLightroom", "dialogs/lightroom/lightroom_commands.cpp", "file.importLightroom"},
        {"library.smartPreviewsLocation",
         "dialogs/settings/smart_previews.cpp",
         "app.settings",
         R"({"tab":"performance"})",
         {"button:settingsSmartChoose"},
         true},
        {"library.autoImport",
         "dialogs/settings/import_tab.cpp",
         "app.settings",
         R"({"tab":"import"})",
         {"button:settingsAutoFolder"},
         true},
        {"denoise.models.inspect",
         "dialogs/settings/denoise_tab.cpp",
         "app.settings",
         R"({"tab":"denoise"})",
         {"denoise:installFile"},
         true},
        {"library.browse", "views/left/local.cpp", "", "{}", {"source:local:browse"}},
        {"folder.move",
         "views/left/local.cpp",
         "",
         "{}",
         {"right:source:local:" + home.string(), "menuItem:Move Folder To…"}},
        {"exportChooseFolder",
         "dialogs/export/export.cpp",
         "dialog.export",
         "{}",
         {"button:exportChooseFolder"},
         true},
        {"exportWmChoose",
         "dialogs/export/export_watermark.cpp",
         "dialog.export",
         "{}",
         {"check:exportWatermark", "button:exportWmStyle-1", "button:exportWmChoose"},
         true},
        {"importDest",
         "dialogs/import/options.cpp",
         "file.addFolder",
         fmt::format(R"({{"path":"{}"}})", incoming.string()),
         {"button:importCopy", "button:importDest"},
         true},
    };
}

// Each call under libs/ui/src that asks for a chooser, by file (the file of the one wrapper around the
// field chooser, the dialogs' "Choose…" button, is left out: its callers are counted).
std::map<std::string, std::size_t> chooser_calls(const fs::path& src) {
    std::map<std::string, std::size_t> calls;
    constexpr std::string_view kWrapperFile = "dialogs/file_rows.cpp";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
        const std::string file = fs::relative(entry.path(), src).generic_string();
        if (file == kWrapperFile || file == "shell/pick.cpp") continue;
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        for (std::string_view call : {"pick::ask(", "pick::ask_for_field(", "rows::choose_button("})
            for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1))
                ++calls[file];
    }
    return calls;
}

// `name`, scrolled into the open dialog's view with the wheel over the dialog when the dialog's body
// holds it below its fold (above the dialog's button row).
std::string_view reach(InputRemote& r, std::string_view name) {
    constexpr int kMostSteps = 30;
    for (int step = 0; step < kMostSteps; ++step) {
        const auto box = r.wait_for(name);
        const auto dialog = r.rect_of("dialog:window");
        const auto buttons = r.rect_of("button:dialogOk");
        if (!box || !dialog || !buttons || (*box)[1] + (*box)[3] <= (*buttons)[1]) break;
        r.x->move(((*dialog)[0] + (*dialog)[2] / 2) * r.scale, ((*dialog)[1] + (*dialog)[3] / 2) * r.scale);
        r.x->wheel(false);
        r.settle(2);
    }
    return name;
}

// The host's file-dialog service is opened in one place: only shell/pick.cpp reads it, and every call
// that asks for a chooser is one the walk below opens (as many openings as calls, file by file).
TEST(InputWindow, EveryChooserCallIsOneTheWindowWaitsOn) {
    const fs::path src = fs::path(velmora_tests_source_dir()) / ".." / ".." / ".." / "libs" / "ui" / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const bool reads = text.find(".file_dialog") != std::string::npos;
        EXPECT_EQ(reads, fs::relative(entry.path(), src) == "shell/pick.cpp")
            << entry.path() << " reads the file-dialog service";
    }
    std::map<std::string, std::size_t> opened;
    for (const auto& o : chooser_openings("/in", "/home")) ++opened[std::string(o.source)];
    const auto calls = chooser_calls(src);
    EXPECT_FALSE(calls.empty());
    for (const auto& [file, count] : calls)
        EXPECT_GE(opened[file], count) << file << " asks for a chooser the walk does not open";
    for (const auto& [file, count] : opened) EXPECT_TRUE(calls.contains(file)) << file << " asks for none";
}

// Every chooser, opened as a person opens it, makes the window modal to it at two window sizes: a click
// beside the chooser, a drag across the grid, the wheel and the keys 4, P, Right, Return and Escape change
// neither the selection, the scroll, the catalog nor the asking dialog (which stays open: Escape goes to
// the chooser), and `ui.inspect` lists the chooser until it is cancelled.
TEST(InputWindow, EveryChooserTakesTheWindowsInputWhileItIsOpen) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    CullLibrary lib;
    lib.fill();
    const fs::path incoming = lib.home.path / "incoming";
    fs::create_directories(incoming);
    bool copied = false;
    for (const auto& entry : fs::directory_iterator(testing::sample_dir() / "jpeg"))
        if (!copied && entry.path().extension() == ".jpg") {
            fs::copy_file(entry.path(), incoming / entry.path().filename());
            copied = true;
        }
    if (!copied) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const testing::HeldZenity zenity(lib.home.path);
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    auto r = start_in_window(lib, R"({"view":"photoGrid","right":"none","leftPanel":true})");
    ASSERT_TRUE(r->x);
    const std::string first = fmt::format("thumb:{}", CullLibrary::kShown[0]);
    const std::string second = fmt::format("thumb:{}", CullLibrary::kShown[1]);
    ASSERT_TRUE(r->wait_for(second));
    const auto dialogs = [&] { return json::to_string(at(r->ok("ui.inspect"), {"fileDialogs"})); };
    const json::Value catalog = r->command("catalog.query");

    for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{1024, 640}}) {
        r->ok("ui.resize", fmt::format(R"({{"width":{},"height":{}}})", width, height));
        const std::string size = fmt::format("[{}.0,{}.0]", width, height);
        r->inspect_until([&](const json::Value& v) { return json::to_string(at(v, {"window"})) == size; });
        for (const ChooserOpening& o : chooser_openings(incoming, lib.home.path)) {
            SCOPED_TRACE(fmt::format("{} at {} x {}", o.asks, width, height));
            r->command("library.select", fmt::format(R"({{"ids":[{}],"active":{}}})", kFirst, kFirst));
            ASSERT_TRUE(r->wait_for(second));
            zenity.reopen();
            if (!o.command.empty())
                r->ok("command", fmt::format(R"({{"command":"{}","params":{}}})", o.command, o.params));
            for (const std::string& name : o.clicks) {
                if (name.starts_with("right:"))
                    r->click(std::string_view(name).substr(6), 0.5, 0.5, Button3);
                else
                    r->click(reach(*r, name));
            }
            const std::string listed = fmt::format(R"(["{}"])", o.asks);
            ASSERT_EQ(r->until(dialogs, [&](const std::string& d) { return d == listed; }), listed);
            // The dialog that asked is up while its button is drawn.
            const std::string asker = o.clicks.empty() ? std::string() : o.clicks.back();
            const auto dialog_up = [&] { return o.dialog && r->shown(asker); };
            ASSERT_EQ(dialog_up(), o.dialog) << "the dialog that asked";
            const json::Value before = r->ok("ui.inspect");

            // A click beside the chooser and its dialog, on a cell when one is clear of the dialog.
            const auto dialog = r->rect_of("dialog:window");
            const auto cell = r->rect_of(second);
            const bool cell_clear =
                cell && (!dialog || (*cell)[0] + (*cell)[2] < (*dialog)[0] ||
                         (*cell)[0] > (*dialog)[0] + (*dialog)[2] || (*cell)[1] + (*cell)[3] < (*dialog)[1] ||
                         (*cell)[1] > (*dialog)[1] + (*dialog)[3]);
            if (cell_clear)
                r->click(second);
            else
                r->x->click(4 * r->scale, (height - 4) * r->scale);
            r->settle(2);
            // A drag from one cell to another, the wheel, then the keys.
            const auto from = r->centre(first);
            const auto to = r->centre(second);
            r->x->move(from[0], from[1]);
            r->x->button(Button1, true);
            r->x->move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
            r->x->move(to[0], to[1]);
            r->x->button(Button1, false);
            r->x->wheel(false);
            r->x->wheel(false);
            for (const char* key : {"4", "p", "Right", "Return", "Escape"}) r->key(key);
            r->settle(4);

            const json::Value after = r->ok("ui.inspect");
            EXPECT_EQ(at(after, {"selection"}), at(before, {"selection"})) << "the input behind it selected";
            EXPECT_EQ(at(after, {"active"}), at(before, {"active"}));
            EXPECT_EQ(at(after, {"scroll"}), at(before, {"scroll"})) << "the wheel behind it scrolled";
            EXPECT_EQ(at(after, {"ui", "view"}), at(before, {"ui", "view"}));
            EXPECT_EQ(dialog_up(), o.dialog) << "the dialog under the chooser closed";
            EXPECT_EQ(json::to_string(at(after, {"fileDialogs"})), listed);
            EXPECT_EQ(r->command("catalog.query"), catalog) << "the input behind it changed the catalog";

            zenity.close();
            ASSERT_EQ(r->until(dialogs, [](const std::string& d) { return d == "[]"; }), "[]");
            // The asking dialog is still there once the chooser is cancelled; Escape closes it now.
            EXPECT_EQ(dialog_up(), o.dialog);
            if (o.dialog) {
                r->key("Escape");
                EXPECT_FALSE(r->until(dialog_up, [](bool up) { return !up; }))
                    << "Escape left the dialog open once the chooser was gone";
            }
            r->key("Escape");  // an open menu or prompt
        }
    }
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
