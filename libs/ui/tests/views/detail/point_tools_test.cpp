// The loupe's point tools: the step accumulator, the red-eye shapes and hit test and the geometry grid
// as tables; then the tools driven by pointer input in frames without a window over real sample files,
// read back from the engine's settings and undo steps.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <develop/retouch.hpp>
#include <develop/settings.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <pipeline/frame.hpp>
#include <preview/fs_hooks.hpp>
#include <thread>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/point_tools.hpp>

#include "gui_fixture.hpp"
#include "probed_photo.hpp"

namespace vm::ui::views::detail {
namespace {

using views::detail::ScreenPoint;

// Checks the point tools at two levels. The table tests call the helper functions directly with
// small numbers, not-a-number input among them. The driven tests use PointToolFrames, which
// imports one sample file into a fresh session, turns normalized image points into screen points,
// queues pointer events and runs frames until the queue is empty. Results are then read from the
// photo's settings, the undo list and the interface state. Those tests are skipped when the
// samples are absent.
TEST(PointTools, TargetedStepsKeepTheFractionTable) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* what;
        std::vector<float> dys;
        std::vector<int> steps;  // per movement
        // What is left over always stays below one whole step, here 0 or 0.5.
        float left;              // the accumulator after the last
    };
    // Screen y grows downwards, so up is a negative dy and a positive step, at half a step a
    // point. Five points up make 2.5: two steps are sent and 0.5 is kept. Three down make -1.5:
    // one step down is sent and -0.5 is kept, which one point up then cancels to 0.
    const Row rows[] = {
        {"one point up waits", {-1}, {0}, 0.5f},
        {"the next point up sends one step", {-1, -1}, {0, 1}, 0.0f},
        {"downward is negative", {1, 1}, {0, -1}, 0.0f},
        {"five points up: two steps and a half", {-5}, {2}, 0.5f},
        {"a half step back cancels", {-1, 1}, {0, 0}, 0.0f},
        {"three down then one up", {3, -1}, {-1, 0}, 0.0f},
        {"not a number moves nothing", {-1, kNaN}, {0, 0}, 0.5f},
    };
    for (const Row& r : rows) {
        // Starts at zero for each row and is carried by reference from one movement to the next
        // within it.
        float acc = 0.0f;
        std::vector<int> got;
        for (const float dy : r.dys) got.push_back(views::detail::targeted_steps(acc, dy));
        EXPECT_EQ(got, r.steps) << r.what;
        EXPECT_FLOAT_EQ(acc, r.left) << r.what;
    }
}

TEST(PointTools, GeometryGridLinesTable) {
    struct Row {
        kit::Rect image;
        // 0 stands for an image without a grid, where both lists have to be empty.
        std::size_t rows;  // horizontal lines + 1
    };
    // The width is always cut into 12 columns and the height into round(12 × height / width) rows,
    // which keeps the cells close to square. The sliver gives 12 × 40 / 1200 = 0.4, rounded to 0,
    // and is raised to 2 rows.
    const Row rows[] = {
        {{100, 50, 700, 450}, 8},     // 3:2 landscape: round(12 × 400 / 600)
        {{0, 0, 400, 600}, 18},       // portrait: round(12 × 1.5)
        {{0, 0, 500, 500}, 12},       // square
        {{0, 0, 1200, 40}, 2},        // a sliver: at least one horizontal line
        {{0, 0, 600, 0}, 0},          // nothing to draw on
        {{0, 0, 0.0f / 0.0f, 9}, 0},  // not a number
    };
    for (const Row& r : rows) {
        const auto g = views::detail::geometry_grid_lines(r.image);
        // Leaves the row here, because front() and back() below need lists that are not empty.
        if (r.rows == 0) {
            EXPECT_TRUE(g.xs.empty() && g.ys.empty()) << r.image.width();
            continue;
        }
        // Twelve columns have 11 lines between them; the image's own edges are not drawn as lines.
        ASSERT_EQ(g.xs.size(), 11u) << r.image.width();
        ASSERT_EQ(g.ys.size(), r.rows - 1) << r.image.width() << " × " << r.image.height();
        // For the first row this is 100 + 600 / 12 = 150, and the last vertical line is at 650.
        // The first horizontal one is at 50 + 400 / 8 = 100.
        EXPECT_FLOAT_EQ(g.xs.front(), r.image.min_x + r.image.width() / 12);
        EXPECT_FLOAT_EQ(g.xs.back(), r.image.min_x + r.image.width() * 11 / 12);
        EXPECT_FLOAT_EQ(g.ys.front(), r.image.min_y + r.image.height() / static_cast<float>(r.rows));
        // The last horizontal line has to stay strictly inside the image and not fall on its
        // bottom edge.
        EXPECT_LT(g.ys.back(), r.image.max_y);
    }
}

// A 3000 × 2000 photo shown over (100, 100)–(700, 500): 600 points on the long side.
ImagePlacement shown_photo(geom::Orientation orientation = geom::Orientation::Normal) {
    develop::DevelopSettings settings;
    settings.orientation = orientation;
    const auto frame = pipeline::geometry::Frame::with_lens(3000, 2000, settings, true, std::nullopt);
    const bool swaps = geom::swaps_axes(orientation);
    // The upright rectangle is 267 × 400, the turned photo's 2:3 shape to within a point.
    return ImagePlacement::of(swaps ? kit::Rect{100, 100, 367, 500} : kit::Rect{100, 100, 700, 500}, frame);
}

// Radii are half the drag over the long side on both axes, while the centre is normalized to each
// side on its own. That is why 0.5225 appears for y next to a ry of 0.015.
TEST(PointTools, RedEyeShapeFromADragTable) {
    const auto placement = shown_photo();
    // The expected radii below are all worked out for 600 points, so a different scale stops the
    // test here.
    ASSERT_NEAR(views::detail::long_side(placement), 600.0f, 1e-3f);
    const geom::Point start{0.5, 0.5};  // (400, 300) on the screen
    struct Row {
        const char* what;
        ScreenPoint end;
        std::optional<RedEyeShape> shape;
    };
    // The drag to (430, 318) is 30 × 18 points: rx = 15 / 600 = 0.025 and ry = 9 / 600 = 0.015.
    // Its middle (415, 309) becomes 315 / 600 = 0.525 and 209 / 400 = 0.5225. Ending at x = 402.4
    // gives 1.2 / 600 = 0.002, which is refused because each radius has to be above the limit.
    const Row rows[] = {
        {"both radii below 0.2 %", {402, 302}, std::nullopt},
        {"tall enough, too narrow", {401, 330}, std::nullopt},
        {"wide enough, too flat", {430, 302}, std::nullopt},
        {"exactly 0.002 is not more", {402.4f, 330}, std::nullopt},
        {"down and right", {430, 318}, RedEyeShape{{0.525, 0.5225}, 0.025f, 0.015f}},
        {"up and left, the same radii", {370, 282}, RedEyeShape{{0.475, 0.4775}, 0.025f, 0.015f}},
        {"not a number", {0.0f / 0.0f, 330}, std::nullopt},
    };
    for (const Row& r : rows) {
        const auto got = views::detail::red_eye_from_drag(placement, start, r.end);
        // Fatal, so that the optionals below are not dereferenced when one side is empty.
        ASSERT_EQ(got.has_value(), r.shape.has_value()) << r.what;
        if (!got) continue;
        EXPECT_NEAR(got->center.x, r.shape->center.x, 1e-4) << r.what;
        EXPECT_NEAR(got->center.y, r.shape->center.y, 1e-4) << r.what;
        EXPECT_NEAR(got->rx, r.shape->rx, 1e-5) << r.what;
        EXPECT_NEAR(got->ry, r.shape->ry, 1e-5) << r.what;
    }
    // A portrait orientation shows the long side upright: still 400 points of the rectangle's height.
    EXPECT_NEAR(views::detail::long_side(shown_photo(geom::Orientation::Rotate90)), 400.0f, 1.0f);
}

TEST(PointTools, RedEyeClickSelectsTheFirstCorrectionHitTable) {
    const auto placement = shown_photo();
    // Without the minimum reach an ellipse with radii of 0.6 points could hardly be clicked.
    develop::RedEye tiny;  // 0.6 points wide: hit within 4 points of its centre
    tiny.center = {0.5, 0.5};
    tiny.rx = tiny.ry = 0.001;
    develop::RedEye big;  // 30 × 18 points around (250, 200)
    big.center = {0.25, 0.25};
    big.rx = 0.05;
    big.ry = 0.03;
    // An exact duplicate: clicks inside both have to give index 1, so index 2 does not occur in
    // the table.
    develop::RedEye under = big;  // the same place, later in the list
    const std::vector<develop::RedEye> eyes{tiny, big, under};
    struct Row {
        ScreenPoint p;
        std::optional<std::size_t> hit;
    };
    // Around the tiny one the reach is a circle and not a box: (400, 304) is exactly 4 points away
    // and hits, while (403, 303) is about 4.24 away and misses. The big one reaches 30 points
    // sideways and 18 up or down from (250, 200), so y = 217 hits and y = 219 misses.
    const Row rows[] = {
        {{403, 300}, 0},
        {{400, 304}, 0},
        {{405, 300}, std::nullopt},
        {{403, 303}, std::nullopt},
        {{250, 200}, 1},
        {{279, 200}, 1},
        {{250, 217}, 1},
        {{250, 219}, std::nullopt},
        {{600, 400}, std::nullopt},
        {{0.0f / 0.0f, 300}, std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(views::detail::red_eye_at(eyes, placement, r.p), r.hit) << r.p.x << ", " << r.p.y;
}

// ---- driven frames over real files ----

constexpr const char* kPtJpeg = "jpeg/IMG_5910.jpg";
constexpr const char* kPtDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

std::string pt_sample(const char* name) {
    return (std::filesystem::path(VM_SAMPLES_DIR) / name).string();
}

// `gui` is declared before `app`, so the ImGui context is built first and destroyed last. The
// session starts empty and gets exactly one photo, whose id the helpers use.
struct PointToolFrames {
    testing::Gui gui;
    kit::input::InputFeed feed;
    shell::VelmoraApp app{std::make_unique<engine::Session>(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    double now = 0.0;
    catalog::PhotoId photo;

    explicit PointToolFrames(const char* file) {
        // The file hooks are set before the photo is committed and selected, so they are in place
        // when the first frame needs the image.
        app.session().with_fs(preview::files::fs_hooks());
        app.state().view = shell::ViewMode::detail;
        app.state().language = kit::Locale::En;
        app.state().filmstrip = false;
        app.state().zoomAnimate = false;
        auto& s = app.session();
        const std::string path = pt_sample(file);
        // Starts as a 0 × 0 record. If the file can be probed, a record with the probed data takes
        // its place under the same id.
        catalog::Photo p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(path),
                                                std::filesystem::path(path).filename().string(), "jpeg", 0, 0,
                                                "2026-01-01T00:00:00");
        if (auto info = preview::files::fs_hooks().prober(path))
            p = engine::test_files::probed_photo(p.id, path, *info, "2026-01-01T00:00:00");
        // Read before the commit, which moves `p` away.
        photo = p.id;
        EXPECT_TRUE(s.commit("Import", catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        s.select(engine::Selection::single(photo));
        // Frames have to run before a test asks for image(), which needs the image to have been
        // laid out.
        frame();
        frame();
    }
    void frame() {
        // ImGui works on one global current context, so this fixture's has to be chosen before the
        // application draws.
        gui.ctx.make_current();
        // The clock is simulated: 0.05 s a frame whatever the real time, so 30 frames are 1.5 s
        // for double clicks and toasts.
        now += 0.05;
        const kit::input::FrameInput in = feed.feed();
        app.logic(now, in);
        gui.frame([&] { app.ui(); });
    }
    // Runs at least two frames: one or more until the queue is empty, then another in which the
    // effects of the last event can show.
    void settle() {
        do frame();
        while (!feed.empty());
        frame();
    }
    // Requires an image on the screen; the optional is dereferenced without a check.
    kit::Rect image() { return *app.image_rect(); }
    // The screen point at normalized (x, y) of the uncropped, upright image.
    ScreenPoint at(double x, double y) {
        const kit::Rect r = image();
        return {r.min_x + static_cast<float>(x) * r.width(), r.min_y + static_cast<float>(y) * r.height()};
    }
    // The inverse of at(), under the same condition that the image is neither cropped nor turned.
    geom::Point norm(ScreenPoint p) {
        const kit::Rect r = image();
        return {(p.x - r.min_x) / r.width(), (p.y - r.min_y) / r.height()};
    }
    void move(ScreenPoint p) {
        feed.push(kit::input::PointerMove{p.x, p.y});
        settle();
    }
    void button(bool down, std::uint8_t mods = 0) {
        feed.push(kit::input::PointerButton{0, down, mods});
        settle();
    }
    // Move, press and release are settled separately, so a click takes six frames or more, at
    // least 0.3 s of the simulated clock.
    void click(ScreenPoint p, std::uint8_t mods = 0) {
        move(p);
        button(true, mods);
        button(false, mods);
    }
    // Presses at `from`, moves by each of `steps` (one frame each) and lets go.
    void drag(ScreenPoint from, const std::vector<ScreenPoint>& steps) {
        move(from);
        button(true);
        ScreenPoint p = from;
        for (const ScreenPoint& d : steps) {
            // Steps are offsets from the previous position and not absolute points: {{15, 10},
            // {15, 10}} ends at (30, 20) from the start.
            p = {p.x + d.x, p.y + d.y};
            move(p);
        }
        button(false);
    }
    // Refers to the session's current settings; tests that compare with an earlier state copy them
    // first.
    const develop::DevelopSettings& settings() { return *app.session().develop_of(photo); }
    std::size_t undo_steps() { return app.session().undo().size(); }
};

// Asks for both files although a test opens just one, so the driven tests are run or skipped
// together.
bool pt_samples_present() {
    return std::filesystem::exists(pt_sample(kPtJpeg)) && std::filesystem::exists(pt_sample(kPtDng));
}

TEST(PointToolFrames, TheWhiteBalancePickerSamplesTheClickedPointOnce) {
    if (!pt_samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    PointToolFrames f(kPtDng);
    ASSERT_TRUE(f.app.run("tool.wbPicker", json::Value::object()));
    ASSERT_EQ(shell::word_of(f.app.state().tool), "wbPicker");
    // A copy, needed to show that the picking click leaves the zoom alone and that the last click
    // does not.
    const shell::Zoom zoom = f.app.state().zoom;
    const std::size_t steps = f.undo_steps();
    const ScreenPoint p = f.at(0.3, 0.6);
    f.click(p);
    EXPECT_EQ(shell::word_of(f.app.state().tool), "") << "one pick disarms the picker";
    EXPECT_EQ(f.app.state().zoom, zoom) << "the click did not zoom";
    ASSERT_EQ(f.undo_steps(), steps + 1);
    EXPECT_EQ(f.app.session().undo().back().label, "White Balance");
    // Copied, so that it outlives the undo below.
    const auto picked = f.settings().wb;
    EXPECT_EQ(picked.mode, develop::WbMode::Custom);

    // The same point picked by the command gives the same balance.
    ASSERT_TRUE(f.app.run("edit.undo", json::Value::object()));
    // Makes sure the undo really took the balance back; otherwise the final comparison would hold
    // even if the command did nothing.
    ASSERT_NE(f.settings().wb, picked);
    // Worked back from the clicked screen point instead of reusing 0.3 and 0.6, so the command
    // gets the position after rounding to float.
    const geom::Point n = f.norm(p);
    json::Value params = json::Value::object();
    params.set("x", n.x);
    params.set("y", n.y);
    ASSERT_TRUE(f.app.run("develop.wbPick", std::move(params)));
    EXPECT_EQ(f.settings().wb, picked);

    // Disarmed, a click zooms again (once the double-click time has passed).
    for (int i = 0; i < 30; ++i) f.frame();
    f.click(p);
    EXPECT_NE(f.app.state().zoom, zoom);
}

TEST(PointToolFrames, PointColourPicksAddAndSelectTheirSample) {
    if (!pt_samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    PointToolFrames f(kPtJpeg);
    for (std::size_t i = 0; i < 2; ++i) {
        // Armed again in each round, because a pick disarms the tool.
        f.app.state().tool = shell::Tool::pointColor;
        // An index that neither sample has, so finding 0 and then 1 afterwards proves that the
        // pick set it.
        f.app.state().pointColor = 7;
        f.click(f.at(0.2 + 0.5 * static_cast<double>(i), 0.5));
        ASSERT_EQ(f.settings().point_colors.size(), i + 1);
        EXPECT_EQ(f.app.state().pointColor, i) << "the new sample is selected";
        EXPECT_EQ(shell::word_of(f.app.state().tool), "");
    }
}

TEST(PointToolFrames, TheColourRangeSamplerToastsItsErrorAndStaysArmed) {
    if (!pt_samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    PointToolFrames f(kPtJpeg);
    f.app.state().tool = shell::Tool::colorRange;
    // A copy of the whole settings, so the last check covers every field and not just the masks.
    const auto before = f.settings();
    f.click(f.at(0.5, 0.5));
    ASSERT_TRUE(f.app.state().toast.has_value()) << "a photo without masks has no colour range to sample";
    EXPECT_EQ(f.app.state().toast->text, f.app.state().status);
    // `until` is on the simulated clock. Settling runs another frame or more after the release,
    // and the tolerance of 0.1 s takes up that time.
    EXPECT_NEAR(f.app.state().toast->until - f.now, 1.4, 0.1);
    EXPECT_EQ(shell::word_of(f.app.state().tool), "colorRange");
    EXPECT_EQ(f.settings(), before);
}

TEST(PointToolFrames, ATargetedDragSendsWholeStepsInOneUndoStep) {
    if (!pt_samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    PointToolFrames f(kPtJpeg);
    // Adds up all eight colour bands, since which of them change depends on the colour under the
    // pointer in the sample photo.
    const auto sat_sum = [&] {
        const auto& m = f.settings().mixer;
        double sum = 0.0;
        for (const auto* h :
             {&m.red, &m.orange, &m.yellow, &m.green, &m.aqua, &m.blue, &m.purple, &m.magenta})
            sum += h->sat;
        return sum;
    };
    f.app.state().tool = shell::Tool::targetedSat;
    const std::size_t steps = f.undo_steps();
    const ScreenPoint from = f.at(0.5, 0.3);
    f.move(from);
    f.button(true);
    f.move({from.x, from.y + 10});  // past the toolkit's drag threshold: the drag starts
    ASSERT_TRUE(f.app.session().interaction().has_value());
    EXPECT_EQ(f.app.session().interaction()->label, "Targeted Adjustment");
    // Taken once the drag has begun, so whatever the first 10 points did does not count in the
    // comparisons.
    const double start = sat_sum();
    f.move({from.x, from.y + 11});
    // An exact comparison is right here: with half a step waiting in the accumulator, nothing is
    // sent at all.
    EXPECT_EQ(sat_sum(), start) << "one point is half a step";
    f.move({from.x, from.y + 12});
    const double down = sat_sum();
    EXPECT_LT(down, start) << "the second point sends one step down";
    // From 12 points below the start to 8 above it is 20 points up, ten steps, which more than
    // outweighs the one step down.
    f.move({from.x, from.y - 8});
    EXPECT_GT(sat_sum(), down);
    f.button(false);
    EXPECT_FALSE(f.app.session().interaction().has_value());
    // The steps down and up were sent within one interaction, so they count as a single undo step.
    ASSERT_EQ(f.undo_steps(), steps + 1);
    EXPECT_EQ(f.app.session().undo().back().label, "Targeted Adjustment");
    EXPECT_EQ(shell::word_of(f.app.state().tool), "tat:sat") << "the tool stays armed";
}

TEST(PointToolFrames, TheCurveTargetSendsTheChannelUnlessParametric) {
    if (!pt_samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    PointToolFrames f(kPtJpeg);
    f.app.state().tool = shell::Tool::targetedCurve;
    const ScreenPoint from = f.at(0.5, 0.5);
    // Thirty points upwards in three moves; the first one gets the drag past the threshold.
    const std::vector<ScreenPoint> up{{0, -10}, {0, -10}, {0, -10}};

    f.app.state().curveChannel = shell::CurveChannel::parametric;
    f.drag(from, up);
    const auto& c = f.settings().curve;
    // Which of the four regions is adjusted depends on how bright the clicked point is, so the
    // test asks for their sum.
    EXPECT_NE(c.highlights + c.lights + c.darks + c.shadows, 0.0);
    EXPECT_TRUE(develop::ToneCurve::point_curve_is_identity(c.red));

    f.app.state().curveChannel = shell::CurveChannel::red;
    f.drag(from, up);
    // Read again after the second drag. The parametric values of the first one are still there, so
    // just the point curves are checked.
    const auto& d = f.settings().curve;
    EXPECT_FALSE(develop::ToneCurve::point_curve_is_identity(d.red));
    EXPECT_TRUE(develop::ToneCurve::point_curve_is_identity(d.master));
    EXPECT_TRUE(develop::ToneCurve::point_curve_is_identity(d.green));
}

TEST(PointToolFrames, RedEyeDragsAddAndClicksSelect) {
    if (!pt_samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    PointToolFrames f(kPtJpeg);
    f.app.state().right = shell::RightPanel::redEye;
    // Set before the drags, to show that a new correction takes over the panel's pet option.
    f.app.state().eyePet = true;
    // Lets the panel change take effect before the image rectangle is read, as the layout may move
    // with it.
    f.frame();
    const kit::Rect r = f.image();
    // Radii are fractions of the longer side, so the expected values below are divided by this for
    // either orientation.
    const float L = std::max(r.width(), r.height());
    const ScreenPoint a = f.at(0.3, 0.4);
    const std::size_t steps = f.undo_steps();

    // Under 0.2 % of the long side in height: nothing.
    f.drag(a, {{20, 0}, {20, L * 0.003f}});
    // The drag was 40 points wide but 0.003 of the long side high, so ry would be 0.0015, under
    // the limit of 0.002. The width does not make up for it.
    EXPECT_TRUE(f.settings().red_eye.empty());
    EXPECT_EQ(f.undo_steps(), steps);

    // Covers 30 × 20 points in total, so the centre is 15 right and 10 down of `a`, and rx is 15
    // points over the long side.
    f.drag(a, {{15, 10}, {15, 10}});
    ASSERT_EQ(f.settings().red_eye.size(), 1u);
    const auto& eye = f.settings().red_eye[0];
    const geom::Point mid = f.norm({a.x + 15, a.y + 10});
    EXPECT_NEAR(eye.center.x, mid.x, 2e-3);
    EXPECT_NEAR(eye.center.y, mid.y, 2e-3);
    EXPECT_NEAR(eye.rx, 15.0 / L, 2e-3);
    EXPECT_TRUE(eye.pet);
    // A new correction is selected at once: index 0 here and 1 after the second drag.
    EXPECT_EQ(f.app.state().eye, 0u);

    const ScreenPoint b = f.at(0.7, 0.6);
    f.drag(b, {{12, 12}, {12, 12}});
    ASSERT_EQ(f.settings().red_eye.size(), 2u);
    EXPECT_EQ(f.app.state().eye, 1u);

    // A click inside the first selects it; a click on neither leaves the selection.
    f.click({a.x + 15, a.y + 10});
    // The second correction was selected before this click, so 0 shows that the click changed the
    // selection.
    EXPECT_EQ(f.app.state().eye, 0u);
    // A point in the lower left, far from both corrections. The count stays at two as well,
    // because a click without a drag has no size and adds nothing.
    f.click(f.at(0.05, 0.95));
    EXPECT_EQ(f.app.state().eye, 0u);
    EXPECT_EQ(f.settings().red_eye.size(), 2u);
}

}  // namespace
}  // namespace vm::ui::views::detail
