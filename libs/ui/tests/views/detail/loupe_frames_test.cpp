/*
 * Runs the whole application without a window, mostly in its Detail view, and checks what its
 * frames planned, rendered and drew. LoupeFrames holds one application with its GUI context and
 * input queue; a test adds photos, queues events or writes state, runs frames, then reads the
 * widget registry, the loupe's JSON, the renderer's textures or ImGui's draw data. Two clocks are
 * in play: the application sees one that moves 0.05 s a frame, while waits for renders run against
 * real time. What was drawn belongs to the last frame, so a change needs another frame before it
 * can be checked. Tests that open real images skip when the samples are absent.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <limits>
#include <preview/fs_hooks.hpp>
#include <preview/media_cache.hpp>
#include <set>
#include <thread>
#include <ui/kit/drawn_texts.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/synthetic.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>

#include "gui_fixture.hpp"
#include "probed_photo.hpp"

namespace vm::ui::views::detail {
namespace {

// Relative to VM_SAMPLES_DIR. Its presence also decides, through samples_present(), whether the
// tests that open images run or skip.
constexpr const char* kJpeg = "jpeg/IMG_5910.jpg";
// Real time, not the frame clock. A wait that reaches it simply ends, and the assertion after the
// wait then reports the failure.
constexpr auto kRenderWait = std::chrono::seconds(60);

// The application drawing the Detail view in a GUI context without a window, fed input events.
struct LoupeFrames {
    // Members are built in this order and destroyed in reverse, so the GUI context exists before
    // the application and outlives it.
    testing::Gui gui;
    kit::input::InputFeed feed;
    std::shared_ptr<shell::FrameWaker> waker = std::make_shared<shell::FrameWaker>();
    shell::VelmoraApp app{std::make_unique<engine::Session>(), shell::UiState::make_default(), waker};
    // Each frame moves the application's time by this much however long it really took, so a delay
    // of 0.25 s is five frames on any machine.
    static constexpr double kFrameSeconds = 0.05;  // the frame clock's step
    double now = 0.0;

    // The file hooks go in before any photo is added; add() reads files through the prober of the
    // same hooks.
    LoupeFrames() {
        app.session().with_fs(preview::files::fs_hooks());
        app.state().view = shell::ViewMode::detail;
        app.state().language = kit::Locale::En;
    }
    // Adds a photo and makes it the sole selection, so after several calls the last one added is
    // active. The width and height passed in count only when the file can't be probed, as with a
    // missing path; otherwise the probed record replaces the first one under the same id.
    catalog::PhotoId add(const std::string& path, std::uint32_t width = 0, std::uint32_t height = 0) {
        auto& s = app.session();
        catalog::Photo p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(path),
                                                std::filesystem::path(path).filename().string(), "jpeg",
                                                width, height, "2026-01-01T00:00:00");
        if (auto info = preview::files::fs_hooks().prober(path))
            p = engine::test_files::probed_photo(p.id, path, *info, "2026-01-01T00:00:00");
        // Copied before the photo is moved into the operation below, after which p must not be
        // read.
        const catalog::PhotoId id = p.id;
        EXPECT_TRUE(s.commit("Import", catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        s.select(engine::Selection::single(id));
        return id;
    }
    // One step of the application: the input is taken from the queue, logic acts on it at the new
    // time, then the interface is drawn. The context is made current first because a test may hold
    // a second one and have drawn in it since.
    void frame() {
        gui.ctx.make_current();
        now += kFrameSeconds;
        const kit::input::FrameInput in = feed.feed();
        app.logic(now, in);
        gui.frame([&] { app.ui(); });
    }
    // Frames until the feed is empty, then one more.
    void settle() {
        // The body runs before the queue is looked at, so even with nothing queued settle() draws
        // two frames.
        do frame();
        while (!feed.empty());
        frame();
    }
    // The loupe's own account of what it shows, built afresh at each call; it is null when there
    // is no photo to show.
    json::Value loupe() { return views::detail::inspect(app); }
    // The word for the picture on screen. "(none)" means the loupe gave no word at all, which
    // differs from "none", its own word for a photo without a picture yet.
    std::string source() {
        // Kept in a variable because s points into it; a temporary would be gone before s is read.
        const json::Value v = loupe();
        const json::Value* s = v.find("source");
        return s != nullptr && s->is_string() ? s->as_string() : std::string("(none)");
    }
    // Frames until the loupe's source word is `word`; the words seen on the way.
    std::vector<std::string> frames_until(std::string_view word) {
        // Repeats in a row are stored once: none, none, render becomes none, render. The last
        // element is thus the word of the last frame, and callers compare back() with the word
        // they wanted to tell success from a timeout.
        std::vector<std::string> seen;
        const auto until = std::chrono::steady_clock::now() + kRenderWait;
        while (std::chrono::steady_clock::now() < until) {
            frame();
            const std::string w = source();
            if (seen.empty() || seen.back() != w) seen.push_back(w);
            if (w == word) break;
            // Lets real time pass for the render without moving the frame clock.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return seen;
    }
    // Looks a widget up by name among those drawn; null means it was not drawn. Callers copy the
    // rectangle out before running more frames, since the next frame draws its widgets anew.
    const kit::widgets::Entry* widget(std::string_view name) {
        return kit::widgets::find(app.widgets(), name);
    }
    // The pointer is moved first so that the press lands on the point. Press and release carry the
    // same modifiers, and the frames run before returning, so the caller can check the outcome at
    // once.
    void click_at(float x, float y, std::uint8_t mods = 0) {
        feed.push(kit::input::PointerMove{x, y});
        feed.push(kit::input::PointerButton{0, true, mods});
        feed.push(kit::input::PointerButton{0, false, mods});
        settle();
    }
};

// Looks for the one file the image tests share; the tests on the large picture check for that file
// themselves.
bool samples_present() {
    return std::filesystem::exists(std::filesystem::path(VM_SAMPLES_DIR) / kJpeg);
}

std::string sample(const char* name) {
    return (std::filesystem::path(VM_SAMPLES_DIR) / name).string();
}

TEST(LoupeFrames, WithoutAPhotoTheEmptyStateAndNoImage) {
    LoupeFrames f;
    f.frame();
    f.frame();
    EXPECT_FALSE(f.app.image_rect());
    EXPECT_TRUE(f.loupe().is_null());
    // The session has no photos at this point, so the next id names nothing in the catalog.
    EXPECT_EQ(f.widget("canvas:image"), nullptr);
    // An active photo the catalog lost shows the same state.
    f.app.session().select(engine::Selection::single(catalog::PhotoId(4242)));
    f.frame();
    EXPECT_FALSE(f.app.image_rect());
}

// The loupe's filter pill words each filter as the chips row does, in the interface language: a search in
// French is not left in English.
TEST(LoupeFrames, TheFilterPillWordsTheSearchInTheInterfaceLanguage) {
    LoupeFrames f;
    f.app.state().language = kit::Locale::Fr;
    f.add("/nowhere/IMG_0001.jpg", 600, 400);
    // The text matches the photo's file name, so the filter leaves the photo in view and the loupe
    // still has something to draw the pill over.
    ASSERT_TRUE(f.app.run("library.filter", *json::parse(R"({"text":"IMG_0001"})")));
    f.frame();
    f.frame();
    // The words are read back from the glyphs in the draw data, so this checks what reached the
    // screen and not what some function returned.
    std::vector<std::string> pills;
    for (const kit::drawn::Text& t : kit::drawn::texts(*ImGui::GetDrawData(), testing::shared_atlas()))
        if (t.text.starts_with("Filtré")) pills.push_back(t.text);
    // The language is set through a free function and not on this application, so it is put back
    // for tests that run later in the process. This stands before the expectation so that it
    // happens whatever the outcome.
    kit::i18n::set_language(kit::Locale::En);
    // Comparing the whole list also fails on a missing pill or one drawn twice.
    EXPECT_EQ(pills, std::vector<std::string>{"Filtré : Rechercher: \u201cIMG_0001\u201d"});
}

TEST(LoupeFrames, AQuickPictureThenTheRenderThenClickZoomAndBack) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    // Without the filmstrip the click points and canvas measures below concern the loupe alone.
    f.app.state().filmstrip = false;
    f.add(sample(kJpeg));
    const auto seen = f.frames_until("render");
    ASSERT_EQ(seen.back(), "render");
    // Once a picture was shown, no later frame goes back to showing none.
    bool pictured = false;
    // Here i counts changes of the word, not frames, as frames_until() stores repeats once.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const bool none = seen[i] == "(none)" || seen[i] == "none";
        if (pictured) {
            EXPECT_FALSE(none) << "frame " << i << ": " << seen[i];
        }
        pictured = pictured || !none;
    }

    // Fitted inside the canvas less its 24-point margin, centred.
    const auto canvas = *views::detail::loupe_of(f.app).canvas;
    const kit::Rect image = *f.app.image_rect();
    EXPECT_GE(image.min_x, canvas.min_x + 24 - 0.5f);
    EXPECT_GE(image.min_y, canvas.min_y + 24 - 0.5f);
    // The picture keeps its proportions, so one axis fills the space and the other has room to
    // spare. On a canvas of 1000 by 800 the margin leaves 952 by 752; a 3:2 picture becomes 952 by
    // about 635, with its left edge at 24 and its top at about 83.
    EXPECT_TRUE(std::abs(image.min_x - canvas.min_x - 24) < 0.5f ||
                std::abs(image.min_y - canvas.min_y - 24) < 0.5f);
    EXPECT_NEAR((image.min_x + image.max_x) / 2, (canvas.min_x + canvas.max_x) / 2, 0.5f);
    ASSERT_NE(f.widget("canvas:image"), nullptr);

    // A click on the fitted image zooms to clickZoom around the clicked point; a second click fits.
    const float x = image.min_x + image.width() * 0.25f;
    const float y = image.min_y + image.height() * 0.75f;
    f.click_at(x, y);
    EXPECT_EQ(f.app.state().zoom, (shell::Zoom{shell::Zoom::Mode::percent, 100.0f}));
    // Pan is the fraction of the image that lies at the canvas centre, so the clicked point's own
    // fractions, 0.25 and 0.75, are expected.
    EXPECT_NEAR(f.app.state().pan[0], 0.25f, 0.01f);
    EXPECT_NEAR(f.app.state().pan[1], 0.75f, 0.01f);
    // At most 30 frames, or 1.5 s of the frame clock. The bound keeps an animation that never ends
    // from hanging the test; the next line then fails instead.
    for (int i = 0; i < 30 && f.app.state().zoomAnimate; ++i) f.frame();  // the animation runs out
    EXPECT_FALSE(f.app.state().zoomAnimate);
    const kit::Rect zoomed = *f.app.image_rect();
    // The image now runs past the canvas, and with part of it out of view the navigator is drawn.
    EXPECT_GT(zoomed.width(), canvas.width());
    ASSERT_NE(f.widget("canvas:navigator"), nullptr);

    // Dragging pans; a wheel scroll pans too (at 400 %, with room on both sides).
    f.app.state().zoom = shell::Zoom{shell::Zoom::Mode::percent, 400.0f};
    f.app.state().pan = {0.5f, 0.5f};
    f.frame();
    // Works the pan out from the rectangle on screen instead of reading the state. With the canvas
    // centre at 500 and an image 4000 wide starting at -1500, it gives (500 + 1500) / 4000 = 0.5.
    const auto shown_pan = [&] {
        const kit::Rect r = *f.app.image_rect();
        const float mx = (canvas.min_x + canvas.max_x) / 2, my = (canvas.min_y + canvas.max_y) / 2;
        return Pan{(mx - r.min_x) / r.width(), (my - r.min_y) / r.height()};
    };
    const auto pan0 = shown_pan();
    const float cx = (canvas.min_x + canvas.max_x) / 2, cy = (canvas.min_y + canvas.max_y) / 2;
    // The press gets its own frames before the pointer moves, and each move below gets its own
    // too, so the application sees a drag in steps and not a jump within one frame.
    f.feed.push(kit::input::PointerMove{cx, cy});
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.settle();
    for (int i = 1; i <= 4; ++i) {
        f.feed.push(kit::input::PointerMove{cx + 20.0f * i, cy});
        f.settle();
    }
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.settle();
    // The four moves end 80 points right of the press. The image follows the pointer, so a point
    // further left comes to the centre and pan falls: on an image 16,000 points wide, by 80 /
    // 16,000 = 0.005.
    EXPECT_NEAR(f.app.state().pan[0], pan0[0] - 80.0f / f.app.image_rect()->width(), 1e-3);
    // A plain click on a zoomed image would fit it, so an unchanged zoom shows that the release at
    // the end of a drag does not count as a click.
    EXPECT_EQ(f.app.state().zoom, (shell::Zoom{shell::Zoom::Mode::percent, 400.0f}));
    const auto pan1 = f.app.state().pan;
    f.feed.push(kit::input::Wheel{0.0f, -40.0f, true});
    f.settle();
    // The wheel's 40 is taken as points on screen: scrolling by -40 raises the vertical pan by 40
    // over the image's height and leaves the horizontal one exactly as it was.
    EXPECT_NEAR(f.app.state().pan[1], pan1[1] + 40.0f / f.app.image_rect()->height(), 1e-3);
    EXPECT_FLOAT_EQ(f.app.state().pan[0], pan1[0]);

    // The navigator's top-left corner asks for (0, 0).
    const kit::Rect nav = f.widget("canvas:navigator")->rect;
    // Half a point inside the corner, so the click falls within the navigator while asking for
    // almost exactly zero.
    f.click_at(nav.min_x + 0.5f, nav.min_y + 0.5f);
    EXPECT_NEAR(f.app.state().pan[0], 0.0f, 0.01f);
    EXPECT_NEAR(f.app.state().pan[1], 0.0f, 0.01f);

    // A click on a zoomed image fits.
    f.click_at(cx, cy);
    // A default Zoom is the fitted state, so comparing with it checks both mode and percentage.
    EXPECT_EQ(f.app.state().zoom, shell::Zoom{});
}

TEST(LoupeFrames, PinchZoomsAroundThePointerWithinTheLimits) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    f.add(sample(kJpeg));
    ASSERT_EQ(f.frames_until("render").back(), "render");
    const kit::Rect image = *f.app.image_rect();
    // The zoom at which the fitted image is shown, as points on screen per 100 pixels of the
    // photo. A photo 6000 pixels wide drawn 1500 points wide is at 25 %, and the pinch by 2 below
    // must bring it to 50 %.
    const float fit_percent =
        image.width() * 100.0f /
        static_cast<float>(f.app.session().catalog().photo(*f.app.session().active())->width);
    f.feed.push(kit::input::PointerMove{(image.min_x + image.max_x) / 2, (image.min_y + image.max_y) / 2});
    f.feed.push(kit::input::Zoom{2.0f});
    f.settle();
    ASSERT_EQ(f.app.state().zoom.mode, shell::Zoom::Mode::percent);
    EXPECT_NEAR(f.app.state().zoom.percent, 2.0f * fit_percent, 0.5f);
    // A quarter of twice the fitted size is half of it, which is below the limit, so the zoom
    // returns to fit and not to a small percentage.
    f.feed.push(kit::input::Zoom{0.25f});
    f.settle();
    EXPECT_EQ(f.app.state().zoom, shell::Zoom{});  // never below fit
    // Twelve doublings multiply by 4096, enough to reach 800 % from any fit above about 0.2 %, so
    // the test need not know the sample's size.
    for (int i = 0; i < 12; ++i) f.feed.push(kit::input::Zoom{2.0f});
    f.settle();
    EXPECT_EQ(f.app.state().zoom, (shell::Zoom{shell::Zoom::Mode::percent, 800.0f}));
    // Ctrl+wheel is the zoom gesture too.
    f.feed.push(kit::input::Modifiers{kit::input::kCtrl});
    f.feed.push(kit::input::Wheel{0.0f, -1.0f, false});
    f.feed.push(kit::input::Modifiers{0});
    f.settle();
    ASSERT_EQ(f.app.state().zoom.mode, shell::Zoom::Mode::percent);
    // The zoom stands at its upper limit here, so the wheel has to turn towards zooming out for
    // any change to be visible.
    EXPECT_LT(f.app.state().zoom.percent, 800.0f);
}

TEST(LoupeFrames, AFailedRenderShowsItsErrorAndTheDragVariantComesAndGoes) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    const std::filesystem::path missing = std::filesystem::temp_directory_path() / "loupe-frames-missing.jpg";
    // A file left by someone else under this name would render and spoil the test.
    std::filesystem::remove(missing);
    // No file can be probed, so the photo keeps this 640 by 480 size, from which the loupe can
    // still work out where the image belongs.
    f.add(missing.string(), 640, 480);
    const auto main = shell::render::Slot::of(shell::render::Kind::Main);
    const auto until = std::chrono::steady_clock::now() + kRenderWait;
    // Failures are kept per slot. Both halves of the condition matter: without the deadline, a
    // failure that never came would loop for ever.
    while (!f.app.renderer().failed().contains(main) && std::chrono::steady_clock::now() < until) {
        f.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(f.app.renderer().failed().contains(main));
    EXPECT_FALSE(f.app.renderer().failed().at(main).message.empty());
    // The loupe has a photo but no picture for it, hence its own word "none" and not the "(none)"
    // of source().
    EXPECT_EQ(f.source(), "none");
    EXPECT_TRUE(f.app.image_rect());  // the placement stands while the error shows

    // A photo that renders replaces it.
    const catalog::PhotoId good = f.add(sample(kJpeg));
    ASSERT_EQ(f.frames_until("render").back(), "render");
    EXPECT_EQ(*f.loupe().find("photo"), json::Value(good.value));

    // During a slider drag the Main job has another key (quality 0.6, off the disk cache); after it,
    // the same key as before.
    const std::uint64_t settled = f.app.renderer().texture(main)->key;
    // Bound by reference so that the lookups after each frame see the jobs of that frame.
    const auto& wanted = f.app.renderer().wanted();
    // No control is changed between begin and end, so a different key can come from the drag state
    // alone.
    ASSERT_TRUE(f.app.session().begin_interaction("Exposure"));
    f.frame();
    ASSERT_TRUE(wanted.contains(main));
    EXPECT_NE(wanted.at(main).key, settled);
    ASSERT_TRUE(f.app.session().end_interaction());
    f.frame();
    // After the drag the renderer may have a job queued or may still hold the settled texture with
    // nothing to do. The queued job is looked at first, because a texture on hand could still be
    // the drag's.
    const std::uint64_t after =
        wanted.contains(main) ? wanted.at(main).key : f.app.renderer().texture(main)->key;
    EXPECT_EQ(after, settled);
}

TEST(LoupeFrames, BeforeAfterLayoutsPlaceTheirPanes) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    f.add(sample(kJpeg));
    ASSERT_EQ(f.frames_until("render").back(), "render");
    // Measured while the comparison is off, as the reference for where each pane must lie.
    const kit::Rect canvas = *views::detail::loupe_of(f.app).canvas;
    const float cx = (canvas.min_x + canvas.max_x) / 2;
    const float cy = (canvas.min_y + canvas.max_y) / 2;
    f.app.state().beforeAfter = shell::BeforeAfter::sideBySide;
    f.frame();
    // The pane starts past the middle by half the gap, 6 points here and 14 for the stacked layout
    // below; half a point is allowed for rounding.
    EXPECT_GE(f.app.image_rect()->min_x, cx + 6 - 0.5f);  // the current image in the right pane
    f.app.state().beforeAfter = shell::BeforeAfter::topBottom;
    f.frame();
    EXPECT_GE(f.app.image_rect()->min_y, cy + 14 - 0.5f);
    f.app.state().beforeAfter = shell::BeforeAfter::original;
    f.frame();
    EXPECT_NEAR((f.app.image_rect()->min_x + f.app.image_rect()->max_x) / 2, cx, 0.5f);
    const auto before = shell::render::Slot::of(shell::render::Kind::Before);
    // The before image may still be on order or may have come in already, depending on how fast it
    // renders; either shows that it was asked for.
    EXPECT_TRUE(f.app.renderer().wanted().contains(before) || f.app.renderer().texture(before) != nullptr);
    f.app.state().beforeAfter = shell::BeforeAfter::off;
    // Full screen: no filmstrip and no margin.
    f.app.state().fullscreen = true;
    f.frame();
    const kit::Rect full = *f.app.image_rect();
    // Read again, since full screen gives the loupe another canvas than the one measured above.
    const kit::Rect c = *views::detail::loupe_of(f.app).canvas;
    EXPECT_TRUE(std::abs(full.min_x - c.min_x) < 0.5f || std::abs(full.min_y - c.min_y) < 0.5f);
}

TEST(LoupeFrames, ZoomedInARegionWindowOfWholeBlocksThatHoldsStillWhileZooming) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    // 3840 × 2160: at 100 % more than one 2048-pixel texture holds.
    const std::string big = sample("jpeg/libvips_ultra-hdr_gainmap.jpg");
    if (!std::filesystem::exists(big)) GTEST_SKIP() << big;
    f.add(big);
    ASSERT_EQ(f.frames_until("render").back(), "render");
    f.app.state().zoom = shell::Zoom{shell::Zoom::Mode::percent, 100.0f};
    f.app.state().pan = {0.3f, 0.6f};
    // Declared outside the loop so that the last plan seen is there for the checks after it, and
    // for comparison after the pinch.
    json::Value region;
    const auto until = std::chrono::steady_clock::now() + kRenderWait;
    while (std::chrono::steady_clock::now() < until) {
        f.frame();
        region = *f.loupe().find("region");
        // The plan exists before its texture does, so both are waited for: the object says a
        // window was planned, the texture that it was rendered.
        if (region.is_object() &&
            f.app.renderer().texture(shell::render::Slot::of(shell::render::Kind::Region)) != nullptr)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(region.is_object());
    // The window starts on a multiple of 256 on both axes, for example at 1280 but not at 1300.
    EXPECT_EQ(region.find("x")->as_u64() % 256, 0u);
    EXPECT_EQ(region.find("y")->as_u64() % 256, 0u);
    EXPECT_GT(region.find("fullWidth")->as_u64(), 2048u);
    EXPECT_EQ(f.app.renderer().texture(shell::render::Slot::of(shell::render::Kind::Region))->photo,
              *f.app.session().active());

    // A pinch step: the window keeps its geometry while the plan settles.
    const kit::Rect canvas = *views::detail::loupe_of(f.app).canvas;
    f.feed.push(
        kit::input::PointerMove{(canvas.min_x + canvas.max_x) / 2, (canvas.min_y + canvas.max_y) / 2});
    f.feed.push(kit::input::Zoom{1.25f});
    f.settle();
    EXPECT_NE(f.app.state().zoom.percent, 100.0f);
    // The whole JSON value is compared, so a change in any field fails, not just a moved corner.
    EXPECT_EQ(*f.loupe().find("region"), region);

    // Soft proof: the main render alone.
    f.app.state().softProof = true;
    f.frame();
    // Both the plan and the texture must be gone after a single frame; a region left on screen
    // would cover the main render.
    EXPECT_TRUE(f.loupe().find("region")->is_null());
    EXPECT_EQ(f.app.renderer().texture(shell::render::Slot::of(shell::render::Kind::Region)), nullptr);
}

TEST(LoupeFrames, CompareSurveyReferenceAndTheFilmstrip) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    const catalog::PhotoId a = f.add(sample(kJpeg));
    const catalog::PhotoId b = f.add(sample("jpeg/immich_rating.jpg"));
    const catalog::PhotoId c = f.add(sample("jpeg/exiftool_XMP.jpg"));
    // Widget names are a prefix and the photo's id, such as film:3 in the filmstrip or cull:3 for
    // a tile.
    const auto name = [](const char* prefix, catalog::PhotoId id) {
        return fmt::format("{}{}", prefix, id.value);
    };
    f.frame();
    f.frame();

    // The filmstrip under the loupe: a cell per photo; a click replaces the selection, Ctrl+click toggles.
    for (const auto id : {a, b, c}) ASSERT_NE(f.widget(name("film:", id)), nullptr);
    const kit::Rect cell_a = f.widget(name("film:", a))->rect;
    f.click_at((cell_a.min_x + cell_a.max_x) / 2, (cell_a.min_y + cell_a.max_y) / 2);
    EXPECT_EQ(f.app.session().selection().ids, (std::vector<catalog::PhotoId>{a}));
    const kit::Rect cell_b = f.widget(name("film:", b))->rect;
    // Photo a is selected alone from the click before, so the toggle adds b behind it; the order
    // of the ids is checked too.
    f.click_at((cell_b.min_x + cell_b.max_x) / 2, (cell_b.min_y + cell_b.max_y) / 2, kit::input::kCtrl);
    EXPECT_EQ(f.app.session().selection().ids, (std::vector<catalog::PhotoId>{a, b}));

    // Compare: the select and candidate tiles; the candidate's image is the image rectangle.
    const auto entered = f.app.run("view.compare", json::Value::object());
    ASSERT_TRUE(entered);
    // The command says which photo took which role. The test takes the roles from the answer and
    // checks only that the two are a and b, in either order.
    const catalog::PhotoId select(entered->find("select")->as_u64());
    const catalog::PhotoId candidate(entered->find("candidate")->as_u64());
    EXPECT_EQ((std::set<catalog::PhotoId>{select, candidate}), (std::set<catalog::PhotoId>{a, b}));
    f.frame();
    f.frame();
    ASSERT_NE(f.widget(name("cull:", select)), nullptr);
    ASSERT_NE(f.widget(name("cull:", candidate)), nullptr);
    EXPECT_EQ(*f.app.image_rect(), f.widget(name("cull:", candidate))->rect);
    // Strictly less, so the tiles neither overlap nor touch, with the select on the left.
    EXPECT_LT(f.widget(name("cull:", select))->rect.max_x, f.widget(name("cull:", candidate))->rect.min_x);
    // A click on the select tile makes it active; a double-click toggles the shared zoom.
    const kit::Rect select_tile = f.widget(name("cull:", select))->rect;
    f.click_at((select_tile.min_x + select_tile.max_x) / 2, (select_tile.min_y + select_tile.max_y) / 2);
    EXPECT_EQ(f.app.session().active(), select);
    // No pointer move is queued: the pointer still rests on the select tile where click_at() left
    // it.
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.settle();
    EXPECT_EQ(f.app.state().zoom, (shell::Zoom{shell::Zoom::Mode::percent, 100.0f}));

    // Survey of the three: one tile each, a click makes a photo active.
    f.app.session().select(engine::Selection{{a, b, c}, f.app.session().selection().active});
    ASSERT_TRUE(f.app.run("view.survey", json::Value::object()));
    f.frame();
    f.frame();
    for (const auto id : {a, b, c}) ASSERT_NE(f.widget(name("cull:", id)), nullptr);
    const kit::Rect tile_c = f.widget(name("cull:", c))->rect;
    f.click_at((tile_c.min_x + tile_c.max_x) / 2, (tile_c.min_y + tile_c.max_y) / 2);
    EXPECT_EQ(f.app.session().active(), c);
    EXPECT_EQ(f.app.state().view, shell::ViewMode::survey);

    // Reference beside the active photo; a reference the catalog lost shows the empty state.
    f.app.state().referencePhoto = a.value;
    f.app.state().view = shell::ViewMode::reference;
    f.frame();
    f.frame();
    ASSERT_NE(f.widget(name("cull:", a)), nullptr);
    ASSERT_NE(f.widget(name("cull:", c)), nullptr);
    EXPECT_EQ(*f.app.image_rect(), f.widget(name("cull:", c))->rect);
    // Photo c is still in the catalog and active, yet its tile must go as well: without a valid
    // reference the whole view gives way to the empty state.
    f.app.state().referencePhoto = 999999;
    f.frame();
    EXPECT_EQ(f.widget(name("cull:", c)), nullptr);
}

TEST(LoupeFrames, TheSecondWindowShowsTheActivePhoto) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    f.add(sample(kJpeg));
    ASSERT_EQ(f.frames_until("render").back(), "render");
    f.app.state().secondWindow = true;
    // A GUI context of its own, as a real second window would have. Its frames alternate with
    // those of the main one, whose frame() runs the application's logic and selects its own
    // context again.
    testing::Gui second;
    second.frame([&] { f.app.ui_second_window(false); });
    const auto slot = shell::render::Slot::of(shell::render::Kind::Second);
    const auto until = std::chrono::steady_clock::now() + kRenderWait;
    while (f.app.renderer().texture(slot) == nullptr && std::chrono::steady_clock::now() < until) {
        f.frame();
        second.frame([&] { f.app.ui_second_window(false); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const shell::render::Tex* tex = f.app.renderer().texture(slot);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->photo, *f.app.session().active());
    // Passing true stands for a request to close the window, and the application must clear its
    // own flag in answer.
    second.frame([&] { f.app.ui_second_window(true); });
    EXPECT_FALSE(f.app.state().secondWindow);
}

// The texture ids the last frame drew.
std::set<ImTextureID> drawn_textures() {
    std::set<ImTextureID> ids;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return ids;
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) ids.insert(cmd.TextureId);
    return ids;
}

// Turns the renderer's number into ImGui's texture handle, so that it can be looked up in
// drawn_textures().
ImTextureID texture_id(const shell::render::Tex& t) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t.id));
}

TEST(LoupeFrames, BackslashHeldShowsTheBeforeImageAndItsShortcutTogglesShowOriginal) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    f.app.state().filmstrip = false;
    const catalog::PhotoId id = f.add(sample(kJpeg));
    // The photo needs an edit: without one the before image and the current one would be the same
    // picture, and telling them apart would prove nothing.
    json::Value exposure = json::Value::object();
    exposure.set("control", "light.exposure");
    exposure.set("value", 1.0);
    ASSERT_TRUE(f.app.run("develop.set", std::move(exposure)));
    const auto main = shell::render::Slot::of(shell::render::Kind::Main);
    const auto before = shell::render::Slot::of(shell::render::Kind::Before);
    // One deadline for both waits in this test, so together they take at most the 60 seconds.
    const auto until = std::chrono::steady_clock::now() + kRenderWait;
    const auto frames_while = [&](const std::function<bool()>& waiting) {
        while (waiting() && std::chrono::steady_clock::now() < until) {
            f.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // The edited render in; no before image asked for in mode off.
    frames_while([&] {
        // Waits for three things: the render is what is shown, no newer main job is on order, and
        // its texture is held.
        return f.source() != "render" || f.app.renderer().wanted().contains(main) ||
               f.app.renderer().texture(main) == nullptr;
    });
    ASSERT_EQ(f.source(), "render");
    EXPECT_FALSE(f.app.renderer().wanted().contains(before));
    EXPECT_EQ(f.app.renderer().texture(before), nullptr);

    const int backslash = *shell::synthetic::key_by_name("Backslash");
    // The third value is the key's state: true here for pressed, false further down for released.
    f.feed.push(kit::input::Key{backslash, 0, true, false, 0});
    frames_while([&] {
        const shell::render::Tex* t = f.app.renderer().texture(before);
        return t == nullptr || t->photo != id;
    });
    // One more frame, so that the draw data read below comes from a frame that began with the
    // before image already in.
    f.frame();
    const shell::render::Tex* shown_before = f.app.renderer().texture(before);
    ASSERT_NE(shown_before, nullptr);
    // The two textures must differ in key, or the checks on which one is drawn would be
    // meaningless.
    ASSERT_NE(shown_before->key, f.app.renderer().texture(main)->key);
    auto drawn = drawn_textures();
    EXPECT_TRUE(drawn.contains(texture_id(*shown_before))) << "the before image while the key is down";
    EXPECT_FALSE(drawn.contains(texture_id(*f.app.renderer().texture(main))));

    // Let go: the key's shortcut has left the layout at Show Original: the before image stays.
    f.feed.push(kit::input::Key{backslash, 0, false, false, 0});
    f.settle();
    EXPECT_EQ(f.app.state().beforeAfter, shell::BeforeAfter::original);
    EXPECT_TRUE(drawn_textures().contains(texture_id(*f.app.renderer().texture(before))));
    // Pressed and let go again: the current image.
    f.feed.push(kit::input::Key{backslash, 0, true, false, 0});
    f.feed.push(kit::input::Key{backslash, 0, false, false, 0});
    f.settle();
    EXPECT_EQ(f.app.state().beforeAfter, shell::BeforeAfter::off);
    const auto drawn_after = drawn_textures();
    EXPECT_TRUE(drawn_after.contains(texture_id(*f.app.renderer().texture(main))))
        << "the current image again";
    // The before texture may or may not be kept once it is no longer shown; if it is, it must not
    // be drawn.
    if (const shell::render::Tex* t = f.app.renderer().texture(before)) {
        EXPECT_FALSE(drawn_after.contains(texture_id(*t)));
    }
}

// Vertices of the font's glyphs the last frame drew inside `r`.
std::size_t glyph_vertices_in(const kit::Rect& r) {
    // Counts once per index, so a corner shared by two triangles counts twice: a quad of 4
    // vertices and 6 indices adds up to 6. The callers ask whether the result is zero, for which
    // this is enough.
    std::size_t n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return 0;
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // Commands with another texture, such as the photo itself, are passed over, and so are
            // callbacks, which carry no triangles.
            if (cmd.TextureId != font || cmd.UserCallback != nullptr) continue;
            for (unsigned e = 0; e < cmd.ElemCount; ++e) {
                // Indices are relative to the command's vertex offset. With IdxOffset 12 and e at
                // 3, entry 15 of the index buffer is read; if it holds 5 and VtxOffset is 100, the
                // vertex is number 105.
                const ImVec2 p =
                    list.VtxBuffer[static_cast<int>(cmd.VtxOffset +
                                                    list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e)])]
                        .pos;
                if (p.x >= r.min_x && p.x <= r.max_x && p.y >= r.min_y && p.y <= r.max_y) ++n;
            }
        }
    }
    return n;
}

// The original damaged after the photo was shown: once its decoded copy is gone, the render of a new
// edit fails; the older picture stays on screen with the failure written over it.
TEST(LoupeFrames, ADamagedOriginalShowsTheFailureOverTheOlderPicture) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    namespace fs = std::filesystem;
    // The test cuts the file short, so it works on a copy and leaves the sample whole. The process
    // id in the name keeps test processes running at the same time from sharing one copy.
    const fs::path copy = fs::temp_directory_path() / fmt::format("loupe-frames-damaged-{}.jpg", ::getpid());
    fs::copy_file(sample(kJpeg), copy, fs::copy_options::overwrite_existing);
    LoupeFrames f;
    f.app.state().filmstrip = false;
    const catalog::PhotoId id = f.add(copy.string());
    ASSERT_EQ(f.frames_until("render").back(), "render");
    const kit::Rect canvas = *views::detail::loupe_of(f.app).canvas;
    const float cx = (canvas.min_x + canvas.max_x) / 2.0f;
    const float cy = (canvas.min_y + canvas.max_y) / 2.0f;
    // A box of 400 by 60 points about the canvas centre, where the failure's text is expected.
    const kit::Rect message{cx - 200.0f, cy - 30.0f, cx + 200.0f, cy + 30.0f};
    // The baseline: without it, words already standing there would let the last check pass for the
    // wrong reason.
    EXPECT_EQ(glyph_vertices_in(message), 0u) << "no words over a good picture";

    constexpr std::uintmax_t kHeaderOnly = 20'000;  // the file's metadata, not its picture's frame header
    fs::resize_file(copy, kHeaderOnly);
    // While the decoded copy is in memory the render could succeed without touching the damaged
    // file.
    f.app.session().media().forget(id);
    json::Value exposure = json::Value::object();
    exposure.set("control", "light.exposure");
    // A new exposure asks for a picture not rendered before, so no earlier result can answer the
    // request.
    exposure.set("value", 0.5);
    ASSERT_TRUE(f.app.run("develop.set", std::move(exposure)));
    const auto main = shell::render::Slot::of(shell::render::Kind::Main);
    const auto failed = [&] {
        const auto& r = f.app.renderer();
        // A failure counts once no main job is on order any more; otherwise a render still under
        // way might yet replace it.
        return r.failed().contains(main) && !r.wanted().contains(main);
    };
    const auto until = std::chrono::steady_clock::now() + kRenderWait;
    while (!failed() && std::chrono::steady_clock::now() < until) {
        f.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(failed());
    // Draws once more with the failure already recorded, so that its text is in the draw data.
    f.frame();
    EXPECT_NE(f.source(), "none") << "the older picture is still at hand";
    EXPECT_GT(glyph_vertices_in(message), 0u) << "the failure is written over it";
    fs::remove(copy);
}

TEST(LoupeFrames, TheThumbnailOfADraggedPhotoWaitsForTheEndOfTheDrag) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    const catalog::PhotoId id = f.add(sample(kJpeg));
    ASSERT_EQ(f.frames_until("render").back(), "render");
    const auto thumb = shell::render::Slot::thumb(id);
    const auto& r = f.app.renderer();
    const auto until = std::chrono::steady_clock::now() + kRenderWait;
    // Waits until the thumbnail is in and no newer one is on order. A request left over from
    // loading would otherwise be taken for one made during the drag.
    while ((r.texture(thumb) == nullptr || r.wanted().contains(thumb)) &&
           std::chrono::steady_clock::now() < until) {
        f.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(r.texture(thumb), nullptr);
    const std::uint64_t shown = r.texture(thumb)->key;
    ASSERT_TRUE(f.app.session().begin_interaction("Exposure"));
    // Each step changes the photo and is followed by three frames, giving the application several
    // chances to ask for a thumbnail; the key of the one shown must stay the same throughout.
    for (const double value : {0.3, 0.6, 0.9}) {
        json::Value exposure = json::Value::object();
        exposure.set("control", "light.exposure");
        exposure.set("value", value);
        ASSERT_TRUE(f.app.run("develop.set", std::move(exposure)));
        for (int i = 0; i < 3; ++i) f.frame();
        EXPECT_FALSE(r.wanted().contains(thumb)) << "a thumbnail asked for during the drag, at " << value;
        ASSERT_NE(r.texture(thumb), nullptr);
        EXPECT_EQ(r.texture(thumb)->key, shown);
    }
    ASSERT_TRUE(f.app.session().end_interaction());
    f.frame();
    // The first frame after the drag may have queued the job or may already hold the new
    // thumbnail, so either is accepted.
    EXPECT_TRUE(r.wanted().contains(thumb) || r.texture(thumb)->key != shown)
        << "asked for once the drag ends";
}

TEST(LoupeFrames, NeighboursArePrefetchedOnlyOnceTheMainRenderIsIn) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    f.app.state().filmstrip = false;
    std::vector<catalog::PhotoId> ids;
    for (const char* name : {kJpeg, "jpeg/immich_rating.jpg", "jpeg/exiftool_XMP.jpg"})
        ids.push_back(f.add(sample(name)));
    const auto visible = f.app.session().visible();
    ASSERT_EQ(visible->size(), 3u);
    // Taken from the view's own order and not from the order of adding, so that it surely has a
    // neighbour on each side.
    const catalog::PhotoId middle = (*visible)[1];
    // Adding left the last photo active. No frame has been drawn yet, so nothing was requested for
    // that one.
    f.app.session().select(engine::Selection::single(middle));

    const auto main = shell::render::Slot::of(shell::render::Kind::Main);
    const auto next = shell::render::Slot::prefetch(0);
    const auto previous = shell::render::Slot::prefetch(1);
    const auto has_main = [&] {
        const shell::render::Tex* t = f.app.renderer().texture(main);
        return t != nullptr && t->photo == middle;
    };
    const auto until = std::chrono::steady_clock::now() + kRenderWait;
    int frames_before = 0;
    while (!has_main() && std::chrono::steady_clock::now() < until) {
        f.frame();
        ++frames_before;
        // Asked again after the frame, because the frame in which the main render arrives may
        // already order the neighbours.
        if (!has_main()) {
            EXPECT_FALSE(f.app.renderer().wanted().contains(next)) << "frame " << frames_before;
            EXPECT_FALSE(f.app.renderer().wanted().contains(previous)) << "frame " << frames_before;
            EXPECT_EQ(f.app.renderer().texture(next), nullptr) << "frame " << frames_before;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(has_main());
    // With a single frame the checks inside the loop would never have run, and the test would pass
    // without having tested the wait.
    EXPECT_GT(frames_before, 1);
    // Then both neighbours are asked for, from the frame the Main render arrived in (their results warm
    // the caches; they make no texture).
    bool asked_next = f.app.renderer().wanted().contains(next);
    bool asked_previous = f.app.renderer().wanted().contains(previous);
    while ((!asked_next || !asked_previous) && std::chrono::steady_clock::now() < until) {
        f.frame();
        asked_next = asked_next || f.app.renderer().wanted().contains(next);
        asked_previous = asked_previous || f.app.renderer().wanted().contains(previous);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(asked_next);
    EXPECT_TRUE(asked_previous);
}

TEST(LoupeFrames, ASliderDragRendersSmallerAndTheRegionWindowMovesOnceZoomingSettles) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    const std::string big = sample("jpeg/libvips_ultra-hdr_gainmap.jpg");
    if (!std::filesystem::exists(big)) GTEST_SKIP() << big;
    LoupeFrames f;
    f.app.state().filmstrip = false;
    f.add(big);
    ASSERT_EQ(f.frames_until("render").back(), "render");
    const auto main = shell::render::Slot::of(shell::render::Kind::Main);
    const auto region_slot = shell::render::Slot::of(shell::render::Kind::Region);
    const auto until = std::chrono::steady_clock::now() + kRenderWait;
    const auto frames_while = [&](const std::function<bool()>& waiting) {
        while (waiting() && std::chrono::steady_clock::now() < until) {
            f.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // The word "render" can stand while a newer main job is still on order; the width read next
    // must be that of the final one.
    frames_while([&] { return f.app.renderer().wanted().contains(main); });
    const std::uint32_t settled_width = f.app.renderer().texture(main)->width;

    // While a slider drags, the Main render is planned at 0.6 of the settled size.
    ASSERT_TRUE(f.app.session().begin_interaction("Exposure"));
    f.frame();
    ASSERT_TRUE(f.app.renderer().wanted().contains(main));
    const std::uint64_t drag_key = f.app.renderer().wanted().at(main).key;
    // Waits for the very job planned during the drag, known by its key, since the settled texture
    // stays on hand until then.
    frames_while([&] {
        const shell::render::Tex* t = f.app.renderer().texture(main);
        return t == nullptr || t->key != drag_key;
    });
    ASSERT_EQ(f.app.renderer().texture(main)->key, drag_key);
    // Compares widths in pixels: a settled render of 2000 should come to about 1200 in the drag, a
    // share of 0.6. The bounds leave room for rounding the size.
    const double share = static_cast<double>(f.app.renderer().texture(main)->width) / settled_width;
    EXPECT_GT(share, 0.5);
    EXPECT_LT(share, 0.7);
    ASSERT_TRUE(f.app.session().end_interaction());

    // At 200 %: a region window of whole blocks; a pinch keeps it while the plan settles, and the
    // first frame 0.25 s after the last pinch step plans a smaller window.
    f.app.state().zoom = shell::Zoom{shell::Zoom::Mode::percent, 200.0f};
    f.app.state().pan = {0.4f, 0.5f};
    json::Value region;
    frames_while([&] {
        region = *f.loupe().find("region");
        return !region.is_object() || f.app.renderer().texture(region_slot) == nullptr;
    });
    ASSERT_TRUE(region.is_object());
    const kit::Rect canvas = *views::detail::loupe_of(f.app).canvas;
    f.feed.push(
        kit::input::PointerMove{(canvas.min_x + canvas.max_x) / 2, (canvas.min_y + canvas.max_y) / 2});
    f.feed.push(kit::input::Zoom{1.5f});
    // Stops at the first frame in which the zoom has changed, so the time taken below is exactly
    // that of the pinch. If four frames bring no change, the check on 300 % fails.
    for (int i = 0; i < 4 && f.app.state().zoom.percent == 200.0f; ++i) f.frame();
    const double pinched_at = f.now;  // the frame the pinch acted in
    EXPECT_NEAR(f.app.state().zoom.percent, 300.0f, 1.0f);
    // Every frame before 0.25 s keeps it; the frame at 0.25 s itself may already settle, as the frame
    // clock's sums round (so the loop stops a thousandth of a frame short of it).
    while (f.now + LoupeFrames::kFrameSeconds * 1.001 < pinched_at + 0.25) {
        f.frame();
        EXPECT_EQ(*f.loupe().find("region"), region) << "at " << f.now - pinched_at << " s";
    }
    json::Value moved;
    frames_while([&] {
        moved = *f.loupe().find("region");
        return moved == region;
    });
    // The frame clock moves only with frames, so this bounds their number: the new plan must come
    // by the frame at 0.35 s, however long the renders really took.
    EXPECT_LE(f.now, pinched_at + 0.35) << "the settled plan comes without further input";
    ASSERT_TRUE(moved.is_object());
    // Equality is allowed because windows are made of whole blocks, and a slightly smaller view
    // can need as many of them.
    EXPECT_LE(moved.find("width")->as_u64(), region.find("width")->as_u64());
    EXPECT_EQ(moved.find("x")->as_u64() % 256, 0u);
    EXPECT_EQ(moved.find("y")->as_u64() % 256, 0u);
}

TEST(LoupeFrames, ADoubleClickTogglesTheZoomAboutThePoint) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    f.app.state().filmstrip = false;
    f.add(sample(kJpeg));
    ASSERT_EQ(f.frames_until("render").back(), "render");
    // Takes the point as fractions of the image and reads its rectangle at each call, since the
    // first double click enlarges and moves it.
    const auto double_click = [&](float fx, float fy) {
        const kit::Rect image = *f.app.image_rect();
        f.feed.push(
            kit::input::PointerMove{image.min_x + image.width() * fx, image.min_y + image.height() * fy});
        for (int i = 0; i < 2; ++i) {
            f.feed.push(kit::input::PointerButton{0, true, 0});
            f.feed.push(kit::input::PointerButton{0, false, 0});
        }
        f.settle();
        for (int i = 0; i < 30 && f.app.state().zoomAnimate; ++i) f.frame();
    };
    double_click(0.3f, 0.6f);
    // A single click also toggles the zoom, so two clicks handled one by one would end at fit
    // again; 100 % shows that the pair acted once.
    EXPECT_EQ(f.app.state().zoom, (shell::Zoom{shell::Zoom::Mode::percent, 100.0f}));
    EXPECT_NEAR(f.app.state().pan[0], 0.3f, 0.01f);
    EXPECT_NEAR(f.app.state().pan[1], 0.6f, 0.01f);
    double_click(0.5f, 0.5f);
    EXPECT_EQ(f.app.state().zoom, shell::Zoom{});
}

TEST(LoupeFrames, ADoubleClickOnASurveyTileSelectsItAloneInTheLoupe) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    LoupeFrames f;
    f.app.state().filmstrip = false;
    const catalog::PhotoId a = f.add(sample(kJpeg));
    const catalog::PhotoId b = f.add(sample("jpeg/immich_rating.jpg"));
    // Photo b was added last and is active. The double click goes to a, so both the selection and
    // the active photo have to change.
    f.app.session().select(engine::Selection{{a, b}, f.app.session().selection().active});
    ASSERT_TRUE(f.app.run("view.survey", json::Value::object()));
    f.frame();
    f.frame();
    const kit::widgets::Entry* tile = f.widget(fmt::format("cull:{}", a.value));
    ASSERT_NE(tile, nullptr);
    // The tile's rectangle is read while the frame that drew it is still the last one.
    f.feed.push(kit::input::PointerMove{(tile->rect.min_x + tile->rect.max_x) / 2,
                                        (tile->rect.min_y + tile->rect.max_y) / 2});
    for (int i = 0; i < 2; ++i) {
        f.feed.push(kit::input::PointerButton{0, true, 0});
        f.feed.push(kit::input::PointerButton{0, false, 0});
    }
    f.settle();
    EXPECT_EQ(f.app.state().view, shell::ViewMode::detail);
    EXPECT_EQ(f.app.session().selection().ids, (std::vector<catalog::PhotoId>{a}));
    EXPECT_EQ(f.app.session().active(), a);
}

// A photo shown in the loupe at rest, with the filmstrip: the frame on 100,000 photos costs at most half
// as much again as on 100 (and 0.03 ms more), which drawing the filmstrip by a walk over every photo of the
// view exceeds several times. The photo is the last of the view; the fastest of many frames is compared,
// which a loaded machine leaves near what the work takes.
TEST(LoupeFrames, AShownPhotosFrameCostsNoMoreOnAHundredThousandPhotosThanOnAHundred) {
    if (!samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    constexpr int kTimedFrames = 60;
    constexpr double kSlack = 1.5;     // times the small library's frame
    constexpr double kSlackMs = 0.03;  // and this much more
    // Builds a library of the given size and returns its fastest frame in milliseconds. It returns
    // a value, and GoogleTest's ASSERT macros need a void function, hence the EXPECT ones inside.
    const auto fastest = [](int photos) {
        LoupeFrames f;
        auto& s = f.app.session();
        const catalog::PhotoId shown = f.add(sample(kJpeg));
        // Starts at 1 because the sample is already in, which makes the library exactly as large
        // as asked.
        for (int i = 1; i < photos; ++i) {
            auto p = catalog::Photo::make(
                s.new_photo_id(), catalog::Source::file(fmt::format("/nonexistent/{}.jpg", i)),
                fmt::format("IMG_{:06}.jpg", i), "JPEG", 6000, 4000, "2026-01-01T00:00:00");
            EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        }
        const auto& visible = *s.visible();
        const auto at = std::find(visible.begin(), visible.end(), shown) - visible.begin();
        // Guards the measurement: were the photo near the front, a search from the start of the
        // view would end early and its cost would not show. The search here is outside the timed
        // part.
        EXPECT_GE(at, photos / 2) << "the photo shown stands early in the view";
        EXPECT_EQ(f.frames_until("render").back(), "render");
        f.frame();
        double best = std::numeric_limits<double>::max();
        for (int i = 0; i < kTimedFrames; ++i) {
            // The whole frame is timed, logic and interface together, not the filmstrip alone.
            const auto t0 = std::chrono::steady_clock::now();
            f.frame();
            best = std::min(
                best,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        return best;
    };
    const double small = fastest(100);
    const double large = fastest(100'000);
    std::printf("[ loupe ] fastest frame: %.4f ms on 100 photos, %.4f ms on 100,000\n", small, large);
    // If the small library's fastest frame takes 0.20 ms, the large one may take 0.20 * 1.5 + 0.03
    // = 0.33 ms. The fixed part matters for very short frames, where timer noise outweighs the
    // ratio.
    EXPECT_LE(large, small * kSlack + kSlackMs) << small << " ms on 100 photos";
}

}  // namespace
}  // namespace vm::ui::views::detail
