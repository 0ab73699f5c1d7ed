// Crop and retouch end to end: the built program on a library of sample photos, its crop overlay,
// straighten line, upright guides, spots and retouch cards driven over the control channel, with the
// settings read back through the engine and screenshots of each tool. Runs without a window and,
// under Xvfb (VM_TEST_WINDOW=1), with its real window.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <codecs/encode.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <raster/image.hpp>
#include <string>
#include <thread>
#include <vector>

#include "painted_dust.hpp"
#include "ui_remote.hpp"

namespace vm::app::crop_program_test {
namespace {

namespace fs = std::filesystem;

// Catalog id of the photo that CropRemote::develop() reads when no id is given. The flag lookup
// and the idle check in the render test also match on it, while the tests on painted pictures pass
// their own ids.
constexpr std::uint64_t kCropJpegId = 1;

// Follows the keys one level at a time and gives an empty Value as soon as one is missing, so
// callers can't tell an absent key from a null one. The result is a copy: it outlives the
// temporary reply in calls such as field(r.ui(), {"right"}).
json::Value field(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value* p = &v;
    for (const auto k : keys) {
        p = p->find(k);
        if (p == nullptr) return json::Value();
    }
    return *p;
}

using CropLibrary = testing::SamplePairLibrary;
using testing::Box;

// Declaring develop() here would hide the base overload that takes a photo id, so that overload is
// brought back in by name. The constructors are inherited too, which lets a test build the remote
// straight from what start_ui() returns.
struct CropRemote : testing::UiRemote {
    using UiRemote::develop;
    using UiRemote::UiRemote;
    json::Value develop() { return develop(kCropJpegId); }
    // The crop as left, top, right, bottom in fractions of the photo, read from either an array of
    // four numbers or an object with x0 to y1. Anything else gives four zeros, which differ from
    // the usual 0.2 to 0.8 start and so fail the edge checks that follow.
    std::array<double, 4> crop_rect() {
        const json::Value r = field(develop(), {"crop", "geometry", "rect"});
        std::array<double, 4> out{};
        if (r.is_array() && r.as_array().size() == 4)
            for (std::size_t i = 0; i < 4; ++i) out[i] = r.as_array()[i].number_as_f64();
        else if (r.is_object())
            out = {field(r, {"x0"}).number_as_f64(), field(r, {"y0"}).number_as_f64(),
                   field(r, {"x1"}).number_as_f64(), field(r, {"y1"}).number_as_f64()};
        return out;
    }
    // Degrees, asked for anew on each call so that until() can poll it. A line falling to the
    // right is levelled by a negative angle.
    double angle() { return field(develop(), {"crop", "geometry", "angle"}).number_as_f64(); }
    // A pointer line over the image from (x0, y0) to (x1, y1) in fractions of the image rectangle.
    void line(float x0, float y0, float x1, float y1, bool cmd = false, int steps = 6) {
        // The whole gesture goes out as one request: a press, `steps` moves and a release. With
        // six steps from (0.5, 0.5) to (0.6, 0.55), the third move has t = 0.5 and lies at (0.55,
        // 0.525). The sixth has t = 1, so the pointer is already at the end when the release
        // repeats that position.
        std::string events = fmt::format(R"({{"x":{},"y":{},"kind":"down"}})", x0, y0);
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            events += fmt::format(R"(,{{"x":{},"y":{}}})", x0 + (x1 - x0) * t, y0 + (y1 - y0) * t);
        }
        events += fmt::format(R"(,{{"x":{},"y":{},"kind":"up"}})", x1, y1);
        // `cmd` becomes a member of the request beside the event list, not of the single events.
        ok("ui.pointer", fmt::format(R"({{"events":[{}]{}}})", events, cmd ? R"(,"cmd":true)" : ""));
    }
};

// One program run carries the whole sequence, so each part first puts the crop or the angle back
// to a known value. Edits are checked three ways: the settings the engine reports, the number of
// journal records, and the label that undo returns.
TEST(CropProgram, HandlesMoveRotationStraightenGuidesAndKeys) {
    CropLibrary lib;
    // GTEST_SKIP returns from the test body, so nothing is started when the sample photos are
    // missing.
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    CropRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","filmstrip":false})");
    r.ok("ui.key", R"({"key":"C"})");
    // The expectation is on the value until() hands back, so a panel that doesn't switch in time
    // shows up as a failed comparison that prints what was read. The same pattern is used
    // throughout.
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"right"}); },
                      [](const json::Value& v) { return v == json::Value("crop"); }),
              json::Value("crop"));
    r.command("crop.set", R"({"rect":[0.2,0.2,0.8,0.8]})");

    // Each handle dragged inwards, the inside moved: one journal record and one "Crop" step each, and
    // the crop the engine keeps has the dragged edges where the pointer let go (the crop is free and
    // level, and the loupe shows the whole photo in crop mode).
    struct Drag {
        // Corners are 0 to 3, clockwise from the top left; edge middles are 4 to 7, clockwise from
        // the top. This matches the edges marked in `moves` below.
        int handle;
        // Pointer travel in window points, y growing downwards: handle 4, the top edge, goes
        // inwards with +15 and handle 6, the bottom edge, with -15.
        float dx, dy;
        std::array<bool, 4> moves;  // left, top, right, bottom
    };
    const auto image = r.rect_of("canvas:image");
    ASSERT_TRUE(image);
    // One window point as a fraction of the image, since drags are given in points and the crop in
    // fractions. On an image 800 points wide this is 0.00125, so a drag of 20 points should take
    // the left edge from 0.2 to 0.225.
    const double point_x = 1.0 / (*image)[2];
    const double point_y = 1.0 / (*image)[3];
    // Tolerance in points, turned into a fraction per axis below; with 800 points of width it
    // allows 0.0019 on the left and right edges.
    constexpr double kSlackPoints = 1.5;
    // Must stay equal to the rect sent by crop.set in the loop: after undo it is compared exactly,
    // without a tolerance.
    constexpr std::array kStart{0.2, 0.2, 0.8, 0.8};
    for (const Drag d :
         {Drag{0, 20, 15, {true, true, false, false}}, Drag{1, -20, 15, {false, true, true, false}},
          Drag{2, -20, -15, {false, false, true, true}}, Drag{3, 20, -15, {true, false, false, true}},
          Drag{4, 0, 15, {false, true, false, false}}, Drag{5, -15, 0, {false, false, true, false}},
          Drag{6, 0, -15, {false, false, false, true}}, Drag{7, 15, 0, {true, false, false, false}}}) {
        // Sent before the records are counted, so whatever this command writes to the journal
        // isn't taken for part of the drag.
        r.command("crop.set", R"({"rect":[0.2,0.2,0.8,0.8],"angle":0})");
        const std::string name = fmt::format("cropHandle:{}", d.handle);
        ASSERT_TRUE(r.wait_for(name)) << name;
        const std::size_t records = lib.records();
        r.ok("ui.dragWidget", fmt::format(R"({{"id":"{}","dx":{},"dy":{},"steps":6}})", name, d.dx, d.dy));
        const auto rect = r.until([&] { return r.crop_rect(); },
                                  [&](const std::array<double, 4>& c) { return c != kStart; });
        EXPECT_NE(rect, kStart) << name;
        // The travel each edge would make, in the order of crop_rect(); `moves` then keeps only
        // the edges the handle holds. Handle 5 with dx = -15 expects the right edge at 0.8 - 15 *
        // point_x and the other three where they started.
        const std::array<double, 4> shift{d.dx * point_x, d.dy * point_y, d.dx * point_x, d.dy * point_y};
        for (std::size_t e = 0; e < 4; ++e)
            EXPECT_NEAR(rect[e], kStart[e] + (d.moves[e] ? shift[e] : 0.0),
                        kSlackPoints * (e % 2 == 0 ? point_x : point_y))
                << name << " edge " << e;
        // The record may show up after the changed crop does, so the count is polled before it is
        // compared. The comparison is exact because the drag has six pointer steps, and one record
        // per step would give more than records + 1.
        r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
        EXPECT_EQ(lib.records(), records + 1) << name;
        EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Crop"})") << name;
        // A single undo has to bring back the start exactly; if the pointer steps were undone one
        // by one, the crop would stop part of the way.
        EXPECT_EQ(r.crop_rect(), kStart) << name << ": the drag was one step";
    }
    // A move inside and a rotation outside the crop: one record and one step each.
    r.command("crop.set", R"({"rect":[0.2,0.2,0.8,0.8],"angle":0})");
    // The overlay has to be on screen before the pointer is pressed, or the gesture would not land
    // on the crop.
    ASSERT_TRUE(r.wait_for("cropHandle:0"));
    std::size_t records = lib.records();
    // Starts in the middle of the crop, away from its handles, and travels 0.1 across and 0.05
    // down. The left edge should go from 0.2 to 0.3 and the top from 0.2 to 0.25.
    r.line(0.5f, 0.5f, 0.6f, 0.55f);
    const auto moved = r.until([&] { return r.crop_rect(); }, [](const auto& c) { return c[0] > 0.25; });
    // Far tighter than the position checks: where the crop lands depends on pointer points, but
    // its width must not change at all.
    EXPECT_NEAR(moved[2] - moved[0], 0.6, 1e-6) << "a move keeps the size";
    EXPECT_NEAR(moved[0], 0.3, kSlackPoints * point_x) << "moved by the pointer's travel";
    EXPECT_NEAR(moved[1], 0.25, kSlackPoints * point_y);
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(lib.records(), records + 1) << "the move is one record";
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Crop"})") << "the move is one step";
    EXPECT_EQ(r.crop_rect(), kStart);
    r.command("crop.set", R"({"rect":[0.2,0.2,0.8,0.8],"angle":0})");
    records = lib.records();
    // Presses at x = 0.95, outside the crop's right edge at 0.8 but still on the image, and pulls
    // down. Only the sign and the 45 degree limit are checked, not an exact angle.
    r.line(0.95f, 0.5f, 0.95f, 0.8f);
    const double turned = r.until([&] { return r.angle(); }, [](double a) { return a != 0.0; });
    EXPECT_GT(turned, 0.0);
    EXPECT_LE(turned, 45.0);
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(lib.records(), records + 1) << "the rotation is one record";
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Crop"})") << "the rotation is one step";
    EXPECT_EQ(r.angle(), 0.0);

    // The overlay rotated 12° with each guide.
    r.command("crop.set", R"({"rect":[0.15,0.15,0.85,0.85],"angle":12})");
    // These are pictures to look at; nothing is asserted about them. The loop leaves the last
    // guide, the spiral, switched on for the steps that follow.
    for (const char* kind : {"thirds", "grid", "golden", "diagonal", "triangle", "spiral"}) {
        r.ok("ui.set", fmt::format(R"({{"cropOverlay":"{}"}})", kind));
        r.shot(lib, fmt::format("crop-rotated-{}", kind));
    }

    // Straighten lines at 30°, 80° and −135° with the standalone tool send −30, 10 and 45.
    struct Line {
        // The line's direction on screen, y pointing down, so 30 falls to the right.
        float degrees;
        // The angle the engine should end up with: the turn that brings the line onto a horizontal
        // or vertical. At 30 it turns back by 30 to level; at 80 it turns on by 10 to 90; -135
        // lies halfway between two axes, and +45 to -90 is expected.
        double sent;
    };
    for (const Line l : {Line{30, -30}, Line{80, 10}, Line{-135, 45}}) {
        // Start level, so that the angle read below comes from this line and not from the one
        // before.
        r.command("crop.set", R"({"angle":0})");
        ASSERT_TRUE(r.wait_for("button:straightenTool"));
        r.ok("ui.clickWidget", R"({"id":"button:straightenTool"})");
        // Wait for the tool before drawing: without it, a press in the middle of the photo moves
        // the crop, as in the step further up.
        r.until([&] { return field(r.ui(), {"tool"}); },
                [](const json::Value& v) { return v == json::Value("straighten"); });
        const float a = l.degrees * static_cast<float>(M_PI) / 180.0f;
        // The image is wider than high: a line at a screen angle in fractions of its rectangle.
        const auto image = r.rect_of("canvas:image");
        ASSERT_TRUE(image);
        const float w = (*image)[2];
        const float h = (*image)[3];
        // The length is in window points and is divided by width and height separately, because
        // line() takes fractions. On 900 by 600 at 30 degrees it is 180, giving 0.173 across and
        // 0.15 down; dividing both by the same side would change the slope. At 0.3 of the shorter
        // side, a line from the centre stays inside the image.
        const float len = 0.3f * std::min(w, h);
        r.line(0.5f, 0.5f, 0.5f + len * std::cos(a) / w, 0.5f + len * std::sin(a) / h);
        EXPECT_NEAR(r.until([&] { return r.angle(); }, [&](double v) { return std::abs(v - l.sent) < 0.6; }),
                    l.sent, 0.6)
            << l.degrees;
        EXPECT_EQ(field(r.ui(), {"tool"}), json::Value("")) << "the tool ends after one line";
    }
    r.command("crop.set", R"({"angle":0})");
    r.ok("ui.set", R"({"tool":"straighten"})");
    // The line pictured while it is drawn, then let go.
    r.ok("ui.pointer", R"({"events":[{"x":0.3,"y":0.5,"kind":"down"},{"x":0.4,"y":0.51},{"x":0.5,"y":0.52},)"
                       R"({"x":0.6,"y":0.54},{"x":0.7,"y":0.55}]})");
    r.shot(lib, "crop-straighten-line");
    r.ok("ui.pointer", R"({"events":[{"x":0.7,"y":0.55,"kind":"up"}]})");
    // The line went from y = 0.5 down to 0.55 towards the right, so levelling it needs a negative
    // angle.
    EXPECT_LT(r.until([&] { return r.angle(); }, [](double a) { return a < 0.0; }), 0.0);

    // Four guides switch Upright to Guided; a fifth keeps the newest four.
    r.ok("ui.key", R"({"key":"G","shift":true})");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"tool"}); },
                      [](const json::Value& v) { return v == json::Value("guidedUpright"); }),
              json::Value("guidedUpright"));
    for (int i = 0; i < 5; ++i) {
        // Nearly upright lines at x = 0.15, 0.3, 0.45, 0.6 and 0.75, each leaning 0.02 to the
        // right on the way down.
        const float x = 0.15f + 0.15f * static_cast<float>(i);
        r.line(x, 0.2f, x + 0.02f, 0.8f);
        const auto n = r.until(
            [&] {
                return field(r.develop(), {"geometry", "guides"});
            },
            [&](const json::Value& g) {
                return g.is_array() && g.as_array().size() == std::min<std::size_t>(i + 1, 4);
            });
        ASSERT_TRUE(n.is_array()) << i;
        // The expected counts are 1, 2, 3, 4 and 4.
        ASSERT_EQ(n.as_array().size(), std::min<std::size_t>(i + 1, 4)) << i;
    }
    EXPECT_EQ(field(r.develop(), {"geometry", "upright"}), json::Value("guided"));
    r.shot(lib, "crop-upright-guides");
    r.ok("ui.set", R"({"tool":""})");

    // Keys: X swaps the locked aspect once per press, A locks, O cycles the guide, Enter finishes.
    r.command("geometry.upright", R"({"mode":"off"})");
    // A known portrait aspect first, so that the swap can be seen as the first number becoming the
    // larger. If one press swapped twice, it would end at 2:3 again and the check below would
    // fail.
    r.command("crop.aspect", R"({"aspect":"2x3"})");
    r.ok("ui.key", R"({"key":"X"})");
    const json::Value swapped = r.until(
        [&] {
            return field(r.develop(), {"crop", "aspect"});
        },
        [](const json::Value& v) {
            return v.is_array() && v.as_array().size() == 2 &&
                   v.as_array()[0].number_as_f64() > v.as_array()[1].number_as_f64();
        });
    ASSERT_TRUE(swapped.is_array() && swapped.as_array().size() == 2) << json::to_string(swapped);
    EXPECT_GT(swapped.as_array()[0].number_as_f64(), swapped.as_array()[1].number_as_f64())
        << "2:3 became 3:2";
    // Read, not assumed, because the screenshots above have already changed the guide. The test
    // needs only that the key moves on from the current one, not which one comes next.
    const json::Value overlay = field(r.ui(), {"cropOverlay"});
    r.ok("ui.key", R"({"key":"O"})");
    EXPECT_NE(r.until([&] { return field(r.ui(), {"cropOverlay"}); },
                      [&](const json::Value& v) { return v != overlay; }),
              overlay);
    const json::Value orient = field(r.ui(), {"cropOverlayOrient"});
    r.ok("ui.key", R"({"key":"O","shift":true})");
    EXPECT_NE(r.until([&] { return field(r.ui(), {"cropOverlayOrient"}); },
                      [&](const json::Value& v) { return v != orient; }),
              orient);
    // An unlocked aspect reads as null. field() gives the same for a missing key, so either form
    // passes.
    r.ok("ui.key", R"({"key":"A"})");
    EXPECT_TRUE(r.until(
                     [&] {
                         return field(r.develop(), {"crop", "aspect"});
                     },
                     [](const json::Value& v) { return v.is_null(); })
                    .is_null())
        << "A unlocks the aspect";
    r.ok("ui.key", R"({"key":"Enter"})");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"right"}); },
                      [](const json::Value& v) { return v != json::Value("crop"); }),
              json::Value("edit"));
    // X swapped the aspect in the crop panel without flagging the photo; elsewhere it rejects it.
    const auto flag = [&] {
        // Looks the photo up by id in the catalog's list. If it isn't listed the result is an
        // empty Value, which equals neither "none" nor "reject" and so fails both checks below.
        const json::Value photos = field(r.command("catalog.query"), {"photos"});
        if (photos.is_array())
            for (const auto& p : photos.as_array())
                if (field(p, {"id"}) == json::Value(kCropJpegId)) return field(p, {"flag"});
        return json::Value();
    };
    // Has to be read before the next press of X, which sets the flag on purpose.
    EXPECT_EQ(flag(), json::Value("none"));
    r.ok("ui.key", R"({"key":"X"})");
    EXPECT_EQ(r.until(flag, [](const json::Value& v) { return v == json::Value("reject"); }),
              json::Value("reject"));
    r.ok("app.quit");
    // Waiting for the exit code makes the shutdown part of the test; the program's error output is
    // printed if it isn't 0.
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The list of spots is the thread through the first half: one after the click, two after the
// stroke, one after Delete, none after the clear button. The steps build on each other, so their
// order matters. The second half adds two eye corrections by command and works on the second
// through its card.
TEST(CropProgram, SpotsAndRedEyeFromTheLoupeAndTheCards) {
    CropLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    CropRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","filmstrip":false})");
    r.ok("ui.key", R"({"key":"H"})");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"right"}); },
                      [](const json::Value& v) { return v == json::Value("remove"); }),
              json::Value("remove"));
    // The button belongs to the remove panel, so its presence shows the panel is laid out and the
    // pointer now paints spots.
    ASSERT_TRUE(r.wait_for("button:findDust"));
    const auto spots = [&] {
        const json::Value s = field(r.develop(), {"spots"});
        return s.is_array() ? s.as_array().size() : std::size_t{0};
    };
    // A click paints a one-point spot; a stroke a second one.
    r.ok("ui.pointer", R"({"events":[{"x":0.3,"y":0.3,"kind":"down"},{"x":0.3,"y":0.3,"kind":"up"}]})");
    EXPECT_EQ(r.until(spots, [](std::size_t n) { return n == 1; }), 1u);
    r.line(0.6f, 0.6f, 0.7f, 0.65f);
    EXPECT_EQ(r.until(spots, [](std::size_t n) { return n == 2; }), 2u);
    // The first pin selects it; dragging it moves the spot in one step.
    ASSERT_TRUE(r.wait_for("spotPin:0"));
    r.ok("ui.clickWidget", R"({"id":"spotPin:0"})");
    // The refresh button stands for "a spot is selected"; the drag, the refresh and Delete below
    // need that selection.
    ASSERT_TRUE(r.wait_for("button:spotRefresh")) << "a selected spot";
    // The x of the first spot's first point, or -1 when there is none. As real positions are
    // fractions of the photo, -1 can't pass for a move to the right.
    const auto first_x = [&] {
        const json::Value s = field(r.develop(), {"spots"});
        if (!s.is_array() || s.as_array().empty()) return -1.0;
        // This points into `s`, so the copied list has to stay in a local for as long as `points`
        // is used.
        const json::Value* points = s.as_array()[0].find("points");
        if (points == nullptr || !points->is_array() || points->as_array().empty()) return -1.0;
        return field(points->as_array()[0], {"x"}).number_as_f64();
    };
    const double x0 = first_x();
    r.ok("ui.dragWidget", R"({"id":"spotPin:0","dx":40,"dy":0,"steps":6})");
    const double x1 = r.until(first_x, [&](double x) { return x > x0; });
    EXPECT_GT(x1, x0);
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Edit Spot"})");
    // Put the move back, so that the source is compared on the moved spot and not on the undone
    // one.
    r.command("edit.redo");
    // The source offset as JSON text, so a change in either coordinate counts as a different
    // source.
    const auto first_source = [&] {
        const json::Value s = field(r.develop(), {"spots"});
        return s.is_array() && !s.as_array().empty()
                   ? json::to_string(field(s.as_array()[0], {"source_offset"}))
                   : std::string();
    };
    const std::string picked = first_source();
    r.ok("ui.clickWidget", R"({"id":"button:spotRefresh"})");
    EXPECT_NE(r.until(first_source, [&](const std::string& v) { return v != picked; }), picked)
        << "Refresh Source (/) picks another source";
    r.shot(lib, "remove-spots-selected");
    r.ok("ui.key", R"({"key":"Delete"})");
    EXPECT_EQ(r.until(spots, [](std::size_t n) { return n == 1; }), 1u);
    // The same key locks and unlocks the aspect in the crop panel; its meaning depends on which
    // panel is open.
    r.ok("ui.key", R"({"key":"A"})");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"visualizeSpots"}); },
                      [](const json::Value& v) { return v == json::Value(true); }),
              json::Value(true));
    // Find Dust Spots answers with a toast in either case; Delete all empties the list.
    r.ok("ui.clickWidget", R"({"id":"button:findDust"})");
    // The number of spots found isn't checked, since it depends on the sample photo; the test with
    // painted specks does that. One painted spot is still left from above, so the clear button has
    // something to remove.
    ASSERT_TRUE(r.wait_for("button:removeClear"));
    r.ok("ui.clickWidget", R"({"id":"button:removeClear"})");
    EXPECT_EQ(r.until(spots, [](std::size_t n) { return n == 0; }), 0u);

    // Red Eye: corrections added by command (the on-photo drag is the loupe's), edited on the card.
    r.command("redeye.add", R"({"center":[0.4,0.4],"rx":0.02,"ry":0.015})");
    r.command("redeye.add", R"({"center":[0.6,0.4],"rx":0.02,"ry":0.015,"pet":true})");
    // `eye` counts from 0, so this selects the pet correction that was added second.
    r.ok("ui.set", R"({"right":"redEye","eye":1})");
    ASSERT_TRUE(r.wait_for("check:catchlight")) << "the pet eye";
    r.ok("ui.clickWidget", R"({"id":"check:catchlight"})");
    // True only with exactly two corrections and a catchlight on the second; the size check comes
    // first so that index 1 exists.
    const auto catchlight = [&] {
        const json::Value eyes = field(r.develop(), {"red_eye"});
        return eyes.is_array() && eyes.as_array().size() == 2 &&
               !field(eyes.as_array()[1], {"catchlight"}).is_null();
    };
    EXPECT_TRUE(r.until(catchlight, [](bool b) { return b; }));
    const auto slider = r.wait_for("slider:redEye.pupilSize");
    ASSERT_TRUE(slider);
    const std::size_t records = lib.records();
    // `fx` is the place clicked as a fraction of the slider's width, so this sets a value with one
    // click and no drag.
    r.ok("ui.clickWidget", R"({"id":"slider:redEye.pupilSize","fx":0.8})");
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(lib.records(), records + 1);
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Pupil Size"})");
    r.shot(lib, "redeye-card");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// Pictures painted for the retouch tools, after the sample pair (ids 3, 4 and 5): the DNG sample with
// dust specks, a face-coloured picture with two red pupils, and a picture whose horizon falls to the
// right by kTilt degrees.
constexpr std::uint64_t kDustyId = 3;
// The three ids follow the order of the paths in PaintedLibrary::paint(), which compares them with
// the ids the library hands out. Changing the order there means changing them here.
constexpr std::uint64_t kEyesId = 4;
constexpr std::uint64_t kTiltedId = 5;
// Positions as fractions of the picture's width and height. They lie at least 0.17 apart, far more
// than twice kSpeckSlack, so one spot can't count for two specks.
const std::vector<geom::Point> kSpecks = {{0.2, 0.3}, {0.2, 0.5}, {0.2, 0.7}, {0.12, 0.85}, {0.88, 0.12}};
// Largest distance, in fractions, between a speck and the spot that heals it; across a picture
// 5000 pixels wide it is 20 pixels.
constexpr double kSpeckSlack = 0.004;
constexpr std::uint32_t kEyesWidth = 600, kEyesHeight = 400;
// The pupil's radius in pixels. The other rings are multiples of it: the iris reaches 16 pixels
// and the white 25, and the test drags out to that same 25.
constexpr double kPupil = 10.0;
// Centres in pixels, unlike kSpecks. Divided by the size they are (0.333, 0.5) and (0.667, 0.5);
// being 200 pixels apart, the 25 pixel discs don't touch.
constexpr std::array<geom::Point, 2> kEyes{{{200.0, 200.0}, {400.0, 200.0}}};
constexpr std::uint32_t kTiltedWidth = 900, kTiltedHeight = 600;
constexpr double kTilt = 4.0;

// ASSERT_TRUE returns from the function it stands in, which is why this one is void. After a
// failed encode the test is marked as failed, but the caller carries on.
void write_png(const fs::path& path, const raster::Image<raster::Rgba8>& im) {
    const auto bytes = codecs::encode_png(codecs::EncodeImage::rgba8(im), {});
    ASSERT_TRUE(bytes) << bytes.error().detail;
    // The stream is a temporary that is closed at the end of this statement, so the file has been
    // flushed before the library is asked to add it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

raster::Image<raster::Rgba8> red_eyes() {
    raster::Image<raster::Rgba8> im(kEyesWidth, kEyesHeight);
    for (std::uint64_t y = 0; y < kEyesHeight; ++y)
        for (std::uint64_t x = 0; x < kEyesWidth; ++x) {
            raster::Rgba8 px{205, 160, 140, 255};
            for (const auto& eye : kEyes) {
                // The discs are painted from the largest to the smallest, each over the last. A
                // pixel 12 away from the centre is within 25 and within 16 but not within 10, so
                // it ends as iris; in the opposite order the white would cover everything.
                const double d = std::hypot(static_cast<double>(x) - eye.x, static_cast<double>(y) - eye.y);
                if (d < 2.5 * kPupil) px = {235, 235, 230, 255};  // the white of the eye
                if (d < 1.6 * kPupil) px = {90, 70, 50, 255};     // the iris
                if (d < kPupil) px = {225, 35, 40, 255};          // the red pupil
            }
            im.pixels[y * kEyesWidth + x] = px;
        }
    return im;
}

// The horizon's height at x, in pixels.
double horizon_y(double x) {
    // A straight line through the centre of the picture. As y grows downwards, a positive slope
    // falls to the right: from about 268.5 at x = 0, through 300 in the middle, to 331.5 at x =
    // 900.
    return kTiltedHeight / 2.0 + std::tan(kTilt * M_PI / 180.0) * (x - kTiltedWidth / 2.0);
}

// Two flat colours that meet at horizon_y(). The test draws its line from the same function, so
// picture and line agree whatever kTilt is.
raster::Image<raster::Rgba8> tilted_horizon() {
    raster::Image<raster::Rgba8> im(kTiltedWidth, kTiltedHeight);
    for (std::uint64_t y = 0; y < kTiltedHeight; ++y)
        for (std::uint64_t x = 0; x < kTiltedWidth; ++x)
            im.pixels[y * kTiltedWidth + x] = static_cast<double>(y) < horizon_y(static_cast<double>(x))
                                                  ? raster::Rgba8{150, 175, 210, 255}
                                                  : raster::Rgba8{70, 62, 50, 255};
    return im;
}

// Adds the pictures through the library's own steps before the program starts, so that start_ui()
// opens a library that already holds them and has the wanted photo selected.
struct PaintedLibrary : testing::SamplePairLibrary {
    // The sample pair and the three painted pictures, `active` the active photo; false when the samples
    // are missing.
    bool paint(std::uint64_t active) {
        // Only missing samples give false, which the tests turn into a skip. A failure in the
        // steps after this is reported as a test failure while paint() still returns true.
        if (!fill()) return false;
        const fs::path dusty = home.path / "dusty.dng";
        engine::test_files::write_dusty_dng(testing::sample_dir() / kDng, dusty, kSpecks);
        const fs::path eyes = home.path / "eyes.png";
        const fs::path tilted = home.path / "tilted.png";
        write_png(eyes, red_eyes());
        write_png(tilted, tilted_horizon());
        // Two steps, one JSON object per line. In the second, {0} puts the same id in twice, so
        // for photo 3 it reads "ids":[3],"active":3.
        const std::string lines =
            fmt::format(R"({{"step":"addFiles","paths":["{}","{}","{}"]}})", dusty.string(), eyes.string(),
                        tilted.string()) +
            "\n" + fmt::format(R"({{"step":"select","ids":[{0}],"active":{0}}})", active) + "\n";
        // One reply line per step: the new ids in the order of the paths, then null for the
        // selection.
        EXPECT_EQ(drive(lines),
                  fmt::format("{{\"ok\":[{},{},{}]}}\n{{\"ok\":null}}\n", kDustyId, kEyesId, kTiltedId));
        return true;
    }
};

// A photo's list `key` from "develop.get" ("spots", "red_eye"), empty when it has none.
json::Array list_of(CropRemote& r, std::uint64_t id, std::string_view key) {
    const json::Value v = field(r.develop(id), {key});
    return v.is_array() ? v.as_array() : json::Array{};
}

// A spot without points gives (-1, -1), which is more than 1 away from any speck and so never
// matches within kSpeckSlack.
geom::Point first_point(const json::Value& spot) {
    const json::Value p = field(spot, {"points"});
    if (!p.is_array() || p.as_array().empty()) return {-1.0, -1.0};
    const json::Value& q = p.as_array()[0];
    return {field(q, {"x"}).number_as_f64(), field(q, {"y"}).number_as_f64()};
}

std::string source_of(const json::Value& spot) {
    return json::to_string(field(spot, {"source_offset"}));
}

// Detection is tested first, as a whole and as one undo step. Then a single spot is taken through
// refresh, a drag of its source, a second refresh and Delete. The index `k` names that spot
// throughout, both in the lists and in the widget names.
TEST(CropProgram, FindDustHealsThePaintedDngAndTheSelectedSpotsSourceMoves) {
    PaintedLibrary lib;
    if (!lib.paint(kDustyId)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    CropRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","filmstrip":false})");
    r.ok("ui.key", R"({"key":"H"})");
    const auto spots = [&] { return list_of(r, kDustyId, "spots"); };
    r.click("button:findDust");
    // At least as many spots as specks, not exactly as many: the finder may mark other places in
    // the photo, so the loop looks for a match per speck.
    const auto found = r.until(spots, [](const auto& s) { return s.size() >= kSpecks.size(); });
    for (const auto& p : kSpecks)
        EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                [&](const json::Value& s) {
                                    const geom::Point q = first_point(s);
                                    return std::hypot(q.x - p.x, q.y - p.y) < kSpeckSlack &&
                                           field(s, {"mode"}) == json::Value("heal");
                                }))
            << "a heal spot on the speck at " << p.x << "," << p.y;
    // One undo has to take away the whole batch, however many spots were found.
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Find Dust Spots"})") << "one step";
    EXPECT_TRUE(spots().empty());
    r.command("edit.redo");
    // `k` is found in `found` but then used on lists read after this redo, so the list has to be
    // back at its full length.
    ASSERT_EQ(spots().size(), found.size());
    r.shot(lib, "remove-dust-healed");

    // The spot on the first speck, selected by its pin, shows the source the finder chose; "/" picks
    // another one away from it.
    std::size_t k = 0;
    // A linear search for the spot on the first speck. If none is near enough it runs to the end,
    // and the ASSERT below stops the test before found[k] is read.
    while (k < found.size() && std::hypot(first_point(found[k]).x - kSpecks[0].x,
                                          first_point(found[k]).y - kSpecks[0].y) >= kSpeckSlack)
        ++k;
    ASSERT_LT(k, found.size());
    ASSERT_FALSE(field(found[k], {"source_offset"}).is_null()) << json::to_string(found[k]);
    const std::string pin = fmt::format("spotPin:{}", k);
    const std::string source = fmt::format("spotSource:{}", k);
    EXPECT_FALSE(r.rect_of(source)) << "an unselected spot's source is not drawn";
    r.click(pin);
    ASSERT_TRUE(r.wait_for("button:spotRefresh")) << "a selected spot";
    const std::string chosen = source_of(found[k]);
    const std::size_t records = lib.records();
    r.ok("ui.key", R"({"key":"/"})");
    EXPECT_NE(source_of(r.until(spots, [&](const auto& s) { return source_of(s[k]) != chosen; })[k]), chosen);
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(lib.records(), records + 1);
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Refresh Source"})");
    r.command("edit.redo");
    ASSERT_TRUE(r.wait_for(source)) << "the selected spot's source";
    r.shot(lib, "remove-dust-selected-source");
    // Taken after the refresh was redone, so the comparisons below see only what the drag changes.
    const json::Value before = spots()[k];
    r.ok("ui.dragWidget", fmt::format(R"({{"id":"{}","dx":0,"dy":40,"steps":6}})", source));
    const auto moved = r.until(spots, [&](const auto& s) { return source_of(s[k]) != source_of(before); });
    EXPECT_NE(source_of(moved[k]), source_of(before));
    // The y of the offset grows because screen and photo both count downwards.
    EXPECT_GT(field(moved[k], {"source_offset", "y"}).number_as_f64(),
              field(before, {"source_offset", "y"}).number_as_f64())
        << "dragged down";
    // Dragging the source changes only where the patch is taken from; the place being healed stays
    // put. Dragging the pin, in the earlier test, moves the place itself.
    EXPECT_EQ(json::to_string(field(moved[k], {"points"})), json::to_string(field(before, {"points"})));
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Edit Spot"})") << "one step";
    // Without this redo the next refresh would start from the offset before the drag, and
    // comparing it with `dragged` would prove nothing.
    r.command("edit.redo");
    // "/" again picks another source away from the dragged one; Delete removes the spot.
    const std::string dragged = source_of(moved[k]);
    r.ok("ui.key", R"({"key":"/"})");
    EXPECT_NE(source_of(r.until(spots, [&](const auto& s) { return source_of(s[k]) != dragged; })[k]),
              dragged);
    // Relies on the spot still being selected after the undo, redo and refresh steps above.
    r.ok("ui.key", R"({"key":"Delete"})");
    EXPECT_EQ(r.until(spots, [&](const auto& s) { return s.size() < found.size(); }).size(),
              found.size() - 1);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// Two pictures in one run: first the painted eyes, then the tilted horizon after switching the
// active photo. In both, the expected values are worked out from the constants the picture was
// painted with.
TEST(CropProgram, RedEyesDrawnOnTheLoupeAndAHorizonLevelledByDoubleClick) {
    PaintedLibrary lib;
    if (!lib.paint(kEyesId)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    CropRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","filmstrip":false,"right":"redEye"})");
    const auto eyes = [&] { return list_of(r, kEyesId, "red_eye"); };
    // A drag around each eye (out to 2.5 pupil radii) adds a correction centred on it; the second one,
    // with Pet Eye chosen, a pet eye.
    const auto drag_over = [&](const geom::Point& eye) {
        // Half the side of the dragged square, in pixels. For the eye at (200, 200) the drag runs
        // from (175, 175) to (225, 225), which is (0.292, 0.4375) to (0.375, 0.5625) in fractions.
        // Its middle is (0.333, 0.5), the centre expected below.
        const double reach = 2.5 * kPupil;
        r.line(static_cast<float>((eye.x - reach) / kEyesWidth),
               static_cast<float>((eye.y - reach) / kEyesHeight),
               static_cast<float>((eye.x + reach) / kEyesWidth),
               static_cast<float>((eye.y + reach) / kEyesHeight));
    };
    ASSERT_TRUE(r.wait_for("button:eyeMode-red"));
    std::size_t records = lib.records();
    drag_over(kEyes[0]);
    auto added = r.until(eyes, [](const auto& e) { return e.size() == 1; });
    // An ASSERT and not an EXPECT, because added[0] is read next.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_NEAR(field(added[0], {"center", "x"}).number_as_f64(), kEyes[0].x / kEyesWidth, 0.01)
        << json::to_string(added[0]);
    EXPECT_NEAR(field(added[0], {"center", "y"}).number_as_f64(), kEyes[0].y / kEyesHeight, 0.01);
    // The radius is a fraction of the width: 25 / 600 is about 0.042, give or take 0.01, or 6
    // pixels.
    EXPECT_NEAR(field(added[0], {"rx"}).number_as_f64(), 2.5 * kPupil / kEyesWidth, 0.01);
    EXPECT_EQ(field(added[0], {"pet"}), json::Value(false));
    EXPECT_EQ(lib.records(), records + 1);
    EXPECT_EQ(field(r.ui(), {"eye"}), json::Value(0)) << "the card selects the new correction";
    // Pupil Size and Darken on the card: one record and one undo step each.
    for (const char* control : {"pupilSize", "darken"}) {
        const std::string slider = fmt::format("slider:redEye.{}", control);
        ASSERT_TRUE(r.wait_for(slider)) << slider;
        records = lib.records();
        r.ok("ui.clickWidget", fmt::format(R"({{"id":"{}","fx":0.85}})", slider));
        r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
        EXPECT_EQ(lib.records(), records + 1) << slider;
        // `control` is a plain char pointer; comparing it with a string_view compares the text,
        // where two pointers would compare addresses.
        const std::string label = control == std::string_view("darken") ? "Darken" : "Pupil Size";
        EXPECT_EQ(json::to_string(r.command("edit.undo")), fmt::format(R"({{"undone":"{}"}})", label));
        // Keeps the change, so the second slider works on top of the first and the undo in its
        // round takes back only its own step.
        r.command("edit.redo");
    }
    r.click("button:eyeMode-pet");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"eyePet"}); },
                      [](const json::Value& v) { return v == json::Value(true); }),
              json::Value(true));
    // Read after the mode has switched, so a correction wrongly turned into a pet eye would show
    // here.
    EXPECT_EQ(field(eyes()[0], {"pet"}), json::Value(false)) << "the mode changes no existing correction";
    drag_over(kEyes[1]);
    added = r.until(eyes, [](const auto& e) { return e.size() == 2; });
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(field(added[1], {"pet"}), json::Value(true));
    EXPECT_EQ(field(r.ui(), {"eye"}), json::Value(1));
    r.click("check:catchlight");
    EXPECT_FALSE(r.until([&] { return field(eyes()[1], {"catchlight"}); },
                         [](const json::Value& v) { return !v.is_null(); })
                     .is_null());
    r.shot(lib, "redeye-painted");

    // The tilted horizon: a line drawn along it with the straighten tool and a double-click with the
    // tool (the engine's level finder) give the same angle.
    r.command("library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", kTiltedId));
    r.ok("ui.set", R"({"right":"crop"})");
    ASSERT_TRUE(r.wait_for("button:straightenTool"));
    r.shot(lib, "crop-card-fresh-photo");
    r.click("button:straightenTool");
    const auto fx = [](double x) { return static_cast<float>(x / kTiltedWidth); };
    // Takes an x and gives the horizon's height there as a fraction. At x = 150 the height is
    // about 279, or 0.465; at x = 750 it is about 321, or 0.535.
    const auto fy = [](double x) { return static_cast<float>(horizon_y(x) / kTiltedHeight); };
    r.line(fx(150), fy(150), fx(750), fy(750));
    const auto angle = [&] {
        return field(r.develop(kTiltedId), {"crop", "geometry", "angle"}).number_as_f64();
    };
    const double drawn = r.until(angle, [](double a) { return a != 0.0; });
    EXPECT_NEAR(drawn, -kTilt, 0.3) << "the line falls to the right by the tilt";
    // Back to level, because the wait after the double-click ends at the first angle that isn't 0.
    r.command("crop.straighten", R"({"angle":0})");
    // The tool ended with the line above, so it has to be chosen again.
    r.click("button:straightenTool");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"tool"}); },
                      [](const json::Value& v) { return v == json::Value("straighten"); }),
              json::Value("straighten"));
    // Both presses must fall within the toolkit's double-click time, which a heavily loaded
    // software-rendered window may miss (two single clicks do nothing with the tool): retried.
    double levelled = 0.0;
    // Ends as soon as the angle changes, so a double-click that worked is not repeated.
    for (int attempt = 0; attempt < 3 && levelled == 0.0; ++attempt) {
        // The four events go in one request, which keeps the presses close together in time. They
        // land in the sky at 180 pixels down, while the horizon in that column is at 300, so the
        // result can't come from the clicked point.
        r.ok("ui.pointer", R"({"events":[{"x":0.5,"y":0.3,"kind":"down"},{"kind":"up"},)"
                           R"({"x":0.5,"y":0.3,"kind":"down"},{"kind":"up"}]})");
        levelled = r.until(angle, [](double a) { return a != 0.0; });
    }
    // Compared with the angle of the drawn line, which itself has to be within 0.3 of -kTilt.
    EXPECT_NEAR(levelled, drawn, 0.5) << "the double-click levels the photo";
    EXPECT_EQ(field(r.ui(), {"tool"}), json::Value("")) << "and ends the tool";
    EXPECT_EQ(field(r.ui(), {"right"}), json::Value("crop"));
    EXPECT_TRUE(r.command("edit.undo").is_object());
    EXPECT_EQ(angle(), 0.0) << "the levelling is one step";
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// In crop mode the loupe shows the whole photo without the crop: dragging a crop corner and turning the
// crop inside one interaction asks for no render at all, while a change the loupe does show (exposure)
// renders at once.
TEST(CropProgram, CropModeDragsRenderNothingTheLoupeDoesNotShow) {
    CropLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    CropRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","filmstrip":false})");
    r.ok("ui.key", R"({"key":"C"})");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"right"}); },
                      [](const json::Value& v) { return v == json::Value("crop"); }),
              json::Value("crop"));
    r.command("crop.set", R"({"rect":[0.2,0.2,0.8,0.8],"angle":0})");
    // The number of renders finished so far; the test compares it before and after the drags.
    const auto renders = [](const json::Value& in) {
        return field(in, {"perf", "rendersDone"}).number_as_f64();
    };
    // Nothing asked and nothing out: the loupe holds its picture and every render has come back.
    const auto idle = [](const json::Value& in) {
        return field(in, {"loupe", "photo"}) == json::Value(kCropJpegId) &&
               field(in, {"loupe", "pending"}) == json::Value(false) &&
               field(in, {"perf", "rendersInFlight"}) == json::Value(std::uint64_t{0});
    };
    // The interaction's own render (drags render at a smaller size) comes first and is let through.
    r.command("develop.beginInteraction", R"({"label":"Crop"})");
    // A few frames give that first render time to be asked for; without them idle() might already
    // hold before it has started, and it would then be counted against the drag.
    r.frames(3);
    const json::Value ready = r.inspect_until(idle);
    ASSERT_TRUE(idle(ready)) << json::to_string(ready);
    const double done = renders(ready);

    constexpr int kDragSteps = 20;
    constexpr double kStep = 0.005;
    for (int i = 1; i <= kDragSteps; ++i) {
        // The corner goes from 0.205 to 0.3 in steps of 0.005. "from" and "start" stay the same in
        // each command, so a step gives the whole drag so far and not the distance since the last
        // one.
        const double to = 0.2 + kStep * i;
        r.command("crop.drag", fmt::format(R"({{"handle":"topLeft","from":[0.2,0.2],"to":[{0},{0}],)"
                                           R"("start":[0.2,0.2,0.8,0.8]}})",
                                           to));
        // A frame after each step gives the loupe the chance to ask for a render at that step;
        // without it, the steps could run together into one change.
        r.frames(1);
    }
    constexpr int kTurnSteps = 10;
    constexpr double kTurn = 0.5;
    for (int i = 1; i <= kTurnSteps; ++i) {
        // Each command sets the angle outright, from 0.5 up to 5, so nothing adds up from step to
        // step.
        r.command("crop.straighten", fmt::format(R"({{"angle":{}}})", kTurn * i));
        r.frames(1);
    }
    // Room for a render asked for late to appear, either in the counter or as still in flight.
    r.frames(5);
    // Read once, not polled: idle() shows a render still on its way, and the counter shows one
    // that has already come back.
    const json::Value after = r.ok("ui.inspect");
    EXPECT_TRUE(idle(after)) << json::to_string(after);
    EXPECT_EQ(renders(after), done) << "renders during the crop drag and the turn";
    // Shows that the drag really took effect, since a crop that never moved would also render
    // nothing. The limit is 0.295, one step short of the last target, 0.3.
    EXPECT_GT(r.crop_rect()[0], 0.2 + kStep * (kDragSteps - 1));
    EXPECT_DOUBLE_EQ(r.angle(), kTurn * kTurnSteps);

    r.command("develop.set", R"({"control":"light.exposure","value":0.6})");
    // Waits for the counter to pass its old value as well as for idle(), because idle() alone may
    // hold before the new render has been asked for. This part also shows that the counter does
    // move when the loupe's picture changes.
    const json::Value shown =
        r.inspect_until([&](const json::Value& in) { return renders(in) > done && idle(in); });
    EXPECT_GT(renders(shown), done) << "an exposure change renders";
    r.command("develop.endInteraction");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::crop_program_test
