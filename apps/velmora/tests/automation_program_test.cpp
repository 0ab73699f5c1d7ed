// The interface's control methods end to end: the built program on a library holding two real
// sample photos, driven over its control channel, with its real window on the virtual X server of
// the run under Xvfb (VM_TEST_WINDOW=1), else without a window.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <set>
#include <string>
#include <thread>
#include <ui/shell/screen_report.hpp>
#include <vector>

#include "answering_zenity.hpp"
#include "png_screen.hpp"
#include "ui_remote.hpp"
#include "xwd.hpp"

extern char** environ;

namespace vm::app::automation_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;
using testing::slurp;

constexpr const char* kAutoJpeg = "jpeg/IMG_5910.jpg";
constexpr const char* kAutoDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
constexpr std::uint64_t kAutoJpegId = 1;
constexpr std::uint64_t kAutoDngId = 2;
constexpr const char* kTitle = "Orvane Kestrane Ruzidav";
constexpr int kFewLevels = 3;
constexpr int kInspectPolls = 100;
// The looks at a program just started until its first picture is drawn: at most a minute, however loaded the
// machine is (the wait ends as soon as it is drawn).
constexpr int kStartPolls = 1200;
constexpr std::array<std::uint8_t, 3> kPanel{6, 11, 38};
// The settings dialog's tabs, as "app.settings" names them.
constexpr const char* kSettingsTabs[] = {"general", "import", "performance", "interface", "faces", "denoise"};

bool auto_have_samples() {
    return fs::exists(testing::sample_dir() / kAutoJpeg) && fs::exists(testing::sample_dir() / kAutoDng);
}

json::Value member(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value* at = &v;
    for (std::string_view k : keys) {
        at = at->find(k);
        if (at == nullptr) return json::Value();
    }
    return *at;
}

// `xwd` of the window, as RGB rows.
std::optional<testing::Screen> xwd_window(const fs::path& dump) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> args{"xwd", "-silent", "-name", kTitle};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return testing::read_xwd(slurp(dump));
}

struct AutoLibrary : testing::DrivenLibrary {
    void fill() {
        const std::string lines =
            fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", copy_sample(kAutoJpeg).string(),
                        copy_sample(kAutoDng).string()) +
            "\n" + R"({"step":"select","ids":[1],"active":1})" + "\n";
        ASSERT_EQ(drive(lines), "{\"ok\":[1,2]}\n{\"ok\":null}\n");
    }
    std::unique_ptr<Program> start_program(bool window) { return start_ui(window); }
};

// One connection, calling any method.
struct AutoRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    std::string error(std::string_view method, std::string_view params = "{}") {
        json::Value r = call(method, params);
        EXPECT_EQ(member(r, {"ok"}), json::Value(false)) << method << " " << params;
        const json::Value e = member(r, {"error"});
        return e.is_string() ? e.as_string() : json::to_string(r);
    }
    json::Value inspect_until(const std::function<bool(const json::Value&)>& ready) {
        return UiRemote::inspect_until(ready, kInspectPolls);
    }
};

constexpr int kRedrawPolls = 20;
constexpr auto kRedrawGap = std::chrono::milliseconds(50);
// Frames after which the input of a click (move, press, release, one per frame) and its effect are done.
constexpr int kSettleFrames = 6;
// Clicks asked again when a frame drawn before the state was put back was still the last one listed.
constexpr int kClickAttempts = 3;

TEST(AutomationProgram, InspectionInputRenderAndResize) {
    if (!auto_have_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const bool window = testing::window_run();
    AutoLibrary lib;
    lib.fill();
    AutoRemote r(lib.start_program(window));
    ASSERT_TRUE(r.client);

    // The widgets of the view once it has settled: the first frames are drawn before the fonts and the
    // detail view's picture are ready, and lay out again once they are. The list read is the one that a
    // few frames later is still the same.
    const auto settled = [](const json::Value& v) {
        return member(v, {"perf", "frameMs"}).number_as_f64() > 0.0 && !member(v, {"imageRect"}).is_null() &&
               member(v, {"perf", "rendersInFlight"}) == json::Value(0);
    };
    ASSERT_TRUE(settled(r.UiRemote::inspect_until(settled, kStartPolls)));
    json::Value widgets = r.ok("ui.widgets");
    for (int look = 0; look < testing::kUiPolls; ++look) {
        r.frames(kSettleFrames);
        json::Value again = r.ok("ui.widgets");
        if (again == widgets) break;
        widgets = std::move(again);
    }
    ASSERT_TRUE(widgets.is_array());
    ASSERT_FALSE(widgets.as_array().empty());
    // Every listed widget is found where the list has it: the pointer sent onto each answers its rectangle,
    // as a click does (EveryListedWidgetAnswersAClick clicks one of each kind, putting the view back after
    // each; a click on every widget here would change the view under the ones after it).
    for (const json::Value& w : widgets.as_array()) {
        const json::Value id = member(w, {"id"});
        const json::Value hovered =
            r.ok("ui.hoverWidget", fmt::format(R"({{"id":{}}})", json::to_string(id)));
        EXPECT_EQ(member(hovered, {"rect"}), member(w, {"rect"})) << json::to_string(id);
    }
    EXPECT_EQ(r.error("ui.clickWidget", R"({"id":"button:none"})"),
              "no widget `button:none` on screen (see ui.widgets)");
    // Q is bound to no command, so the view stays as it is (Escape would go back to the grid).
    for (auto [method, params] :
         {std::pair{"ui.key", R"({"key":"Q"})"}, std::pair{"ui.text", R"({"text":"ab"})"},
          std::pair{"ui.drag", R"({"x":700,"y":500,"toX":710,"toY":520,"steps":3})"},
          std::pair{"ui.move", R"({"x":1e39,"y":10})"}})
        EXPECT_EQ(r.ok(method, params), json::Value()) << method;
    EXPECT_EQ(r.error("ui.key", R"({"key":"nope"})"), "unknown or missing `key`");

    // The inspection object: geometry, the selection, timings of a drawn frame, memory.
    const json::Value seen = r.inspect_until([](const json::Value& v) {
        const json::Value ms = member(v, {"perf", "frameMs"});
        return ms.is_number() && ms.number_as_f64() > 0.0;
    });
    EXPECT_EQ(json::to_string(member(seen, {"window"})), "[1600.0,1000.0]");
    EXPECT_EQ(json::to_string(member(seen, {"selection"})), "[1]");
    EXPECT_EQ(member(seen, {"active"}), json::Value(kAutoJpegId));
    EXPECT_GT(member(seen, {"perf", "frameMs"}).number_as_f64(), 0.0);
    // The count of the last drawn frame's list (the first list above came before any frame was drawn).
    EXPECT_EQ(member(seen, {"widgetCount"}),
              json::Value(static_cast<std::uint64_t>(r.ok("ui.widgets").as_array().size())));
    for (const char* key : {"stageCaches", "textures", "engineBytes", "budget"})
        EXPECT_FALSE(member(seen, {"memory", key}).is_null()) << key;
    // The heap is not measured in this build: its key is there, null.
    const json::Value memory = member(seen, {"memory"});
    ASSERT_TRUE(memory.is_object());
    const json::Value* heap = memory.find("heap");
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(heap->is_null());

    // The detail view's picture: the active photo's Main texture arrives and is drawn fitted into
    // the view; a change of its settings over "command" gives a new texture on a later frame.
    const auto shown = [](const json::Value& v) {
        return !member(v, {"imageRect"}).is_null() &&
               member(v, {"perf", "rendersInFlight"}) == json::Value(0);
    };
    const json::Value first = r.inspect_until(shown);
    ASSERT_TRUE(shown(first)) << json::to_string(member(first, {"perf"}));
    EXPECT_EQ(member(first, {"perf", "pendingSlots"}), json::Value::array());
    EXPECT_GT(member(first, {"perf", "lastRenderMs"}).number_as_f64(), 0.0);
    // Main's, and the quick picture and filmstrip thumbnails the view asked for on the way.
    const json::Value textures = member(first, {"memory", "textures", "count"});
    EXPECT_GE(textures.as_u64(), 1u);
    EXPECT_EQ(member(first, {"memory", "stageCaches", "count"}), json::Value(1));  // Main's
    const std::uint64_t done = member(first, {"perf", "rendersDone"}).as_u64();
    EXPECT_GE(done, 1u);
    const json::Value changed =
        r.ok("command", R"({"command":"develop.set","params":{"control":"light.exposure","value":1.5}})");
    const json::Value after = r.inspect_until([&](const json::Value& v) {
        return shown(v) && member(v, {"perf", "rendersDone"}).as_u64() > done;
    });
    EXPECT_GT(member(after, {"perf", "rendersDone"}).as_u64(), done);
    EXPECT_EQ(member(after, {"memory", "textures", "count"}), textures);  // updated in place
    EXPECT_EQ(member(after, {"imageRect"}), member(first, {"imageRect"}));
    EXPECT_EQ(member(seen, {"ui", "language"}), json::Value("en"));

    // "ui.render": the DNG rendered now; with a path onto an original nothing is written.
    const json::Value rendered = r.ok("ui.render", fmt::format(R"({{"id":{},"size":800}})", kAutoDngId));
    EXPECT_EQ(member(rendered, {"width"}), json::Value(800));
    const fs::path original = lib.copy_sample(kAutoDng);
    EXPECT_EQ(r.error("ui.render", fmt::format(R"({{"id":{},"path":"{}"}})", kAutoDngId, original.string())),
              fmt::format("{} is the original of {} in the library: Kestrane Ruzidav never writes over an "
                          "original (choose another folder or file name)",
                          original.string(), original.filename().string()));
    const fs::path out = lib.home.path / "out" / "render.png";
    const json::Value saved = r.ok("ui.render", fmt::format(R"({{"path":"{}","size":300}})", out.string()));
    EXPECT_EQ(member(saved, {"path"}), json::Value(out.string()));
    const auto png = testing::read_png(out);
    ASSERT_TRUE(png);
    EXPECT_EQ(json::Value(png->width), member(saved, {"width"}));
    EXPECT_EQ(r.error("ui.render", R"({"id":99})"), "no such photo");

    // "ui.resize" takes effect on a later frame.
    EXPECT_EQ(r.ok("ui.resize", R"({"width":1200,"height":800})"), json::Value());
    const json::Value resized = r.inspect_until(
        [](const json::Value& v) { return json::to_string(member(v, {"window"})) == "[1200.0,800.0]"; });
    EXPECT_EQ(json::to_string(member(resized, {"window"})), "[1200.0,800.0]");
    EXPECT_EQ(r.error("ui.resize", R"({"width":"wide"})"), "ui.resize: width must be a number");

    EXPECT_EQ(r.ok("app.quit"), json::Value());
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();

    // The render answered over the channel is the session's own render of the photo.
    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    s.with_fs(preview::files::fs_hooks());  // as the program decodes photos on disk
    auto expected = s.render_now(catalog::PhotoId{kAutoDngId}, 800, 800);
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(member(rendered, {"histogram"}), ui::shell::control::histogram_json(expected->histogram));
    EXPECT_EQ(member(rendered, {"height"}), json::Value(expected->image.height));
}

TEST(AutomationProgram, ScreenshotEqualsTheWindowOnTheScreen) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    if (!auto_have_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    AutoLibrary lib;
    lib.fill();
    AutoRemote r(lib.start_program(true));
    ASSERT_TRUE(r.client);
    const fs::path shot = lib.home.path / "shots" / "window.png";
    // The first frames draw nothing until the fonts are ready: wait for a drawn frame.
    r.inspect_until([](const json::Value& v) {
        // A drawn frame with the detail view's picture, so that every picture shows it.
        return member(v, {"perf", "frameMs"}).number_as_f64() > 0.0 && !member(v, {"imageRect"}).is_null();
    });
    const json::Value answer = r.ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", shot.string()));
    EXPECT_EQ(json::to_string(answer),
              fmt::format(R"({{"height":1000,"path":"{}","width":1600}})", shot.string()));
    const auto png = testing::read_png(shot);
    const auto screen = xwd_window(lib.home.path / "window.xwd");
    ASSERT_TRUE(png);
    ASSERT_TRUE(screen);
    ASSERT_EQ(png->width, screen->width);
    ASSERT_EQ(png->height, screen->height);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < png->rgb.size(); ++i) differ += png->rgb[i] != screen->rgb[i] ? 1 : 0;
    EXPECT_EQ(differ, 0U) << "first pixel: png " << int(png->rgb[0]) << "," << int(png->rgb[1]) << ","
                          << int(png->rgb[2]) << " screen " << int(screen->rgb[0]) << ","
                          << int(screen->rgb[1]) << "," << int(screen->rgb[2]);
    if (const char* dir = std::getenv("VM_ARTIFACT_DIR")) {
        fs::create_directories(dir);
        fs::copy_file(shot, fs::path(dir) / "automation-screenshot.png",
                      fs::copy_options::overwrite_existing);
    }
    // The same frame painted without the window is within a few levels of it.
    const fs::path painted = lib.home.path / "shots" / "painted.png";
    r.ok("ui.screenshot", fmt::format(R"({{"path":"{}","headless":true}})", painted.string()));
    const auto soft = testing::read_png(painted);
    ASSERT_TRUE(soft);
    ASSERT_EQ(soft->rgb.size(), png->rgb.size());
    int worst = 0;
    for (std::size_t i = 0; i < png->rgb.size(); ++i)
        worst = std::max(worst, std::abs(soft->rgb[i] - png->rgb[i]));
    EXPECT_LE(worst, kFewLevels);
    if (const char* dir = std::getenv("VM_ARTIFACT_DIR"))
        fs::copy_file(painted, fs::path(dir) / "automation-headless-of-window.png",
                      fs::copy_options::overwrite_existing);
    // Without a path only the size; a path onto an original is refused before anything is taken.
    EXPECT_EQ(json::to_string(r.ok("ui.screenshot")), R"({"height":1000,"width":1600})");
    const fs::path original = lib.copy_sample(kAutoJpeg);
    EXPECT_NE(r.error("ui.screenshot", fmt::format(R"({{"path":"{}"}})", original.string()))
                  .find("is the original of"),
              std::string::npos);
    EXPECT_EQ(r.ok("app.quit"), json::Value());
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A widget of every kind the start views list answers a click with its rectangle; the program goes on
// drawing after each click and answers with a picture at the end.
// A widget's name without a last part that is a number or a path ("thumb:3" and "thumb:9" are one kind).
std::string widget_kind(const std::string& name) {
    const auto colon = name.rfind(':');
    if (colon == std::string::npos) return name;
    const std::string_view last = std::string_view(name).substr(colon + 1);
    const bool number =
        !last.empty() && std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; });
    return number || last.find('/') != std::string_view::npos ? name.substr(0, colon + 1) : name;
}

// Clicks one widget of each kind listed in `widgets` that `kinds` does not hold yet, each once
// `put_back` has restored the state they were listed in and the widget is drawn again (one that an
// earlier click took away is left out): every click answers with the widget's rectangle and the
// program goes on drawing; after each click it paints a picture of the window's size (the callers read
// one back as a PNG file once the clicks are done). The number of widgets clicked.
std::size_t click_each_kind(AutoRemote& r, const json::Value& widgets, std::set<std::string>& kinds,
                            const std::function<void()>& put_back) {
    std::size_t clicked = 0;
    std::string previous;
    const json::Value seen = r.ok("ui.inspect");
    const double scale = member(seen, {"pixelsPerPoint"}).number_as_f64();
    const auto pixels = [&](std::size_t axis) {
        return json::Value(static_cast<std::uint64_t>(
            std::lround(member(seen, {"window"}).as_array().at(axis).number_as_f64() * scale)));
    };
    const json::Value width = pixels(0);
    const json::Value height = pixels(1);
    for (const json::Value& w : widgets.as_array()) {
        const json::Value id = member(w, {"id"});
        // One widget of each kind: the cells of a list (thumbnails, stars, folder rows) differ only in
        // the photo or path they act on.
        if (!kinds.insert(widget_kind(id.as_string())).second) continue;
        put_back();
        // Some widgets show only under the pointer (a section's eye): the pointer goes where it was.
        const json::Value at = member(w, {"rect"});
        r.ok("ui.move", fmt::format(R"({{"x":{},"y":{}}})",
                                    at.as_array()[0].number_as_f64() + at.as_array()[2].number_as_f64() / 2,
                                    at.as_array()[1].number_as_f64() + at.as_array()[3].number_as_f64() / 2));
        const auto drawn = [&] {
            for (int poll = 0; poll < kRedrawPolls; ++poll) {
                const json::Value now = r.ok("ui.widgets");
                if (std::ranges::any_of(now.as_array(),
                                        [&](const json::Value& e) { return member(e, {"id"}) == id; }))
                    return true;
                std::this_thread::sleep_for(kRedrawGap);
            }
            return false;
        };
        if (!drawn()) continue;
        // On a loaded machine a frame drawn before the state was put back may still be the last one
        // listed: once the state is drawn, the click is asked again.
        json::Value reply;
        for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
            reply = r.call("ui.clickWidget", fmt::format(R"({{"id":{}}})", json::to_string(id)));
            // The click acts before the state is put back for the next one: clicks queued faster than a
            // slow machine draws would act long after, on whatever is then under the pointer.
            r.settle(kSettleFrames);
            if (member(reply, {"ok"}) == json::Value(true)) break;
            put_back();
            if (!drawn()) break;
        }
        EXPECT_EQ(member(reply, {"ok"}), json::Value(true))
            << json::to_string(reply) << " after a click on " << previous << " in "
            << json::to_string(member(r.ok("ui.inspect"), {"ui"}));
        EXPECT_TRUE(member(reply, {"result", "rect"}).is_array()) << json::to_string(id);
        previous = json::to_string(id);
        // The program goes on drawing after the click, and answers with a painted picture (the size
        // alone: without a path no PNG file is written).
        ++clicked;
        EXPECT_GT(member(r.ok("ui.inspect"), {"perf", "frameMs"}).number_as_f64(), 0.0)
            << json::to_string(id);
        const json::Value picture = r.ok("ui.screenshot");
        EXPECT_EQ(member(picture, {"width"}), width)
            << "the picture after a click on " << json::to_string(id);
        EXPECT_EQ(member(picture, {"height"}), height)
            << "the picture after a click on " << json::to_string(id);
    }
    return clicked;
}

TEST(AutomationProgram, EveryListedWidgetAnswersAClick) {
    if (!auto_have_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    AutoLibrary lib;
    lib.fill();
    AutoRemote r(lib.start_program(testing::window_run()));
    ASSERT_TRUE(r.client);
    for (const char* view : {"photoGrid", "detail"}) {
        // The keys that ended the last view act first (Escape in the Detail view goes back to the grid).
        r.frames(kSettleFrames);
        EXPECT_EQ(member(r.ok("ui.set", fmt::format(R"({{"view":"{}"}})", view)), {"view"}),
                  json::Value(view));
        r.inspect_until([&](const json::Value& v) {
            return member(v, {"ui", "view"}) == json::Value(view) &&
                   member(v, {"perf", "frameMs"}).number_as_f64() > 0.0;
        });
        // The list comes from the last frame drawn: one drawn in the state read after it.
        r.frames(kSettleFrames);
        const json::Value widgets = r.ok("ui.widgets");
        ASSERT_TRUE(widgets.is_array()) << view;
        const json::Value state = r.ok("ui.set");
        EXPECT_EQ(member(state, {"view"}), json::Value(view));
        // The state the widgets were listed in: a click may close the inspector, fold a section or
        // open a dialog, which hides the widgets listed after it until that state is put back.
        json::Value listed_state = json::Value::object();
        for (const char* key : {"view", "right", "presets", "openSections", "openFlyouts", "tool"})
            listed_state.set(key, member(state, {key}));
        std::set<std::string> kinds;
        // A click may change the view or what the bars show (view buttons, the filter-bar and sidebar
        // toggles) or open a dialog: the listed state is put back before each.
        const std::size_t clicked = click_each_kind(r, widgets, kinds, [&] {
            (void)r.call("ui.dialog.cancel");
            r.ok("ui.set", json::to_string(listed_state));
        });
        // And still answers with a picture once every kind was clicked.
        EXPECT_GT(clicked, 0u) << view;
        const fs::path shot = lib.home.path / fmt::format("clicked-{}.png", view);
        r.ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", shot.string()));
        EXPECT_TRUE(testing::read_png(shot)) << shot;
        // The widget list and the inspection agree (the clicks opened menus, which list their own), once
        // the input of the last click has acted.
        r.settle(kSettleFrames);
        json::Value listed = r.ok("ui.widgets");
        json::Value count = member(r.ok("ui.inspect"), {"widgetCount"});
        for (int look = 0; look < kRedrawPolls && count.as_u64() != listed.as_array().size(); ++look) {
            std::this_thread::sleep_for(kRedrawGap);
            listed = r.ok("ui.widgets");
            count = member(r.ok("ui.inspect"), {"widgetCount"});
        }
        EXPECT_EQ(count, json::Value(static_cast<std::uint64_t>(listed.as_array().size())));
        r.ok("ui.key", R"({"key":"Escape"})");
    }
    // Escape closed an open menu, or went back to the grid when none was open: let a few frames handle
    // it, then set the view for the check below.
    for (int frame = 0; frame < 3; ++frame) {
        r.ok("ui.inspect");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(member(r.ok("ui.set", R"({"view":"detail"})"), {"view"}), json::Value("detail"));
    // A value of the wrong type is the reader's error, and nothing changes.
    EXPECT_FALSE(r.error("ui.set", R"({"view":7})").empty());
    EXPECT_EQ(member(r.ok("ui.inspect"), {"ui", "view"}), json::Value("detail"));
    EXPECT_EQ(r.ok("app.quit"), json::Value());
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The settings dialog as a start view: on each of its tabs one widget of every kind listed (the dialog's
// own, and the bars' behind it once) answers a click, the dialog opened again on that tab before each.
// The desktop is reached only through stand-ins: file dialogs answer at once with nothing chosen and
// links open nowhere.
TEST(AutomationProgram, EveryListedWidgetOfTheSettingsDialogAnswersAClick) {
    if (!auto_have_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    AutoLibrary lib;
    lib.fill();
    const testing::AnsweringZenity zenity(lib.home.path);
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    AutoRemote r(lib.start_program(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.inspect_until([](const json::Value& v) {
        return member(v, {"perf", "frameMs"}).number_as_f64() > 0.0;
    });
    std::set<std::string> kinds;
    for (const char* tab : kSettingsTabs) {
        const auto open = [&] {
            (void)r.call("ui.dialog.cancel");
            r.ok("command", fmt::format(R"({{"command":"app.settings","params":{{"tab":"{}"}}}})", tab));
        };
        open();
        // The list comes from the last frame drawn: one drawn with the tab open.
        r.frames(kSettleFrames);
        const json::Value widgets = r.ok("ui.widgets");
        ASSERT_TRUE(widgets.is_array()) << tab;
        for (const std::string& id :
             {std::string("dialog:window"), fmt::format("button:settingsTab-{}", tab)})
            EXPECT_TRUE(std::ranges::any_of(
                widgets.as_array(),
                [&](const json::Value& w) { return member(w, {"id"}) == json::Value(id); }))
                << id << " not listed on the " << tab << " tab";
        const std::size_t before = kinds.size();
        const std::size_t clicked = click_each_kind(r, widgets, kinds, open);
        EXPECT_GT(clicked, 0u) << tab;
        EXPECT_GT(kinds.size(), before) << "the " << tab << " tab lists widgets of its own";
    }
    // The program still answers with a picture, and quits cleanly.
    const fs::path shot = lib.home.path / "clicked-settings.png";
    r.ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", shot.string()));
    EXPECT_TRUE(testing::read_png(shot)) << shot;
    (void)r.call("ui.dialog.cancel");
    EXPECT_EQ(r.ok("app.quit"), json::Value());
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// Without a window the picture is painted on the processor, the same in every run.
TEST(AutomationProgram, HeadlessPicturesAreTheSameInEveryRun) {
    if (testing::window_run()) GTEST_SKIP() << "the run without a window paints these";
    if (!auto_have_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    AutoLibrary lib;
    lib.fill();
    std::vector<testing::Screen> pictures;
    for (int run = 0; run < 2; ++run) {
        AutoRemote r(lib.start_program(false));
        ASSERT_TRUE(r.client);
        // The filmstrip's thumbnails arrive in their own time; the picture is the detail view's.
        r.ok("ui.set", R"({"filmstrip":false})");
        r.inspect_until([](const json::Value& v) {
            // A drawn frame with the detail view's full render and nothing in flight, so that every
            // picture shows the same.
            return member(v, {"perf", "frameMs"}).number_as_f64() > 0.0 &&
                   member(v, {"loupe", "source"}) == json::Value("render") &&
                   member(v, {"perf", "rendersInFlight"}) == json::Value(0);
        });
        const fs::path shot = lib.home.path / fmt::format("headless-{}.png", run);
        const json::Value widget_count = member(r.ok("ui.inspect"), {"widgetCount"});
        EXPECT_EQ(json::to_string(r.ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", shot.string()))),
                  fmt::format(R"({{"height":1000,"path":"{}","width":1600}})", shot.string()));
        // The headless frame leaves the window's widget list and timings as they were.
        EXPECT_EQ(member(r.ok("ui.inspect"), {"widgetCount"}), widget_count);
        auto png = testing::read_png(shot);
        ASSERT_TRUE(png);
        pictures.push_back(std::move(*png));
        if (const char* dir = std::getenv("VM_ARTIFACT_DIR")) {
            fs::create_directories(dir);
            fs::copy_file(shot, fs::path(dir) / "automation-headless.png",
                          fs::copy_options::overwrite_existing);
        }
        EXPECT_EQ(r.ok("app.quit"), json::Value());
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
    EXPECT_EQ(pictures[0].at(400, 10), kPanel) << "the top bar";
    EXPECT_EQ(pictures[0].rgb, pictures[1].rgb);
}

}  // namespace
}  // namespace vm::app::automation_program_test
