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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <thread>

#include "ui_remote.hpp"

namespace vm::app {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCropJpegId = 1;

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

struct CropRemote : testing::UiRemote {
    using UiRemote::develop;
    using UiRemote::UiRemote;
    json::Value develop() { return develop(kCropJpegId); }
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
    double angle() { return field(develop(), {"crop", "geometry", "angle"}).number_as_f64(); }
    // A pointer line over the image from (x0, y0) to (x1, y1) in fractions of the image rectangle.
    void line(float x0, float y0, float x1, float y1, bool cmd = false, int steps = 6) {
        std::string events = fmt::format(R"({{"x":{},"y":{},"kind":"down"}})", x0, y0);
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            events += fmt::format(R"(,{{"x":{},"y":{}}})", x0 + (x1 - x0) * t, y0 + (y1 - y0) * t);
        }
        events += fmt::format(R"(,{{"x":{},"y":{},"kind":"up"}})", x1, y1);
        ok("ui.pointer", fmt::format(R"({{"events":[{}]{}}})", events, cmd ? R"(,"cmd":true)" : ""));
    }
};

TEST(CropProgram, HandlesMoveRotationStraightenGuidesAndKeys) {
    CropLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    CropRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","filmstrip":false})");
    r.ok("ui.key", R"({"key":"C"})");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"right"}); },
                      [](const json::Value& v) { return v == json::Value("crop"); }),
              json::Value("crop"));
    r.command("crop.set", R"({"rect":[0.2,0.2,0.8,0.8]})");

    // Each handle dragged inwards, the inside moved: one journal record and one "Crop" step each.
    struct Drag {
        int handle;
        float dx, dy;
    };
    for (const Drag d : {Drag{0, 20, 15}, Drag{1, -20, 15}, Drag{2, -20, -15}, Drag{3, 20, -15},
                         Drag{4, 0, 15}, Drag{5, -15, 0}, Drag{6, 0, -15}, Drag{7, 15, 0}}) {
        r.command("crop.set", R"({"rect":[0.2,0.2,0.8,0.8],"angle":0})");
        const std::string name = fmt::format("cropHandle:{}", d.handle);
        ASSERT_TRUE(r.wait_for(name)) << name;
        const std::size_t records = lib.records();
        r.ok("ui.dragWidget", fmt::format(R"({{"id":"{}","dx":{},"dy":{},"steps":6}})", name, d.dx, d.dy));
        const auto rect = r.until([&] { return r.crop_rect(); },
                                  [](const std::array<double, 4>& c) {
                                      return c != std::array{0.2, 0.2, 0.8, 0.8};
                                  });
        EXPECT_NE(rect, (std::array{0.2, 0.2, 0.8, 0.8})) << name;
        r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
        EXPECT_EQ(lib.records(), records + 1) << name;
    }
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Crop"})");
    // A move inside and a rotation outside the crop.
    r.command("crop.set", R"({"rect":[0.2,0.2,0.8,0.8],"angle":0})");
    ASSERT_TRUE(r.wait_for("cropHandle:0"));
    r.line(0.5f, 0.5f, 0.6f, 0.55f);
    const auto moved = r.until([&] { return r.crop_rect(); }, [](const auto& c) { return c[0] > 0.25; });
    EXPECT_NEAR(moved[2] - moved[0], 0.6, 1e-6) << "a move keeps the size";
    r.command("crop.set", R"({"rect":[0.2,0.2,0.8,0.8],"angle":0})");
    r.line(0.95f, 0.5f, 0.95f, 0.8f);
    const double turned = r.until([&] { return r.angle(); }, [](double a) { return a != 0.0; });
    EXPECT_GT(turned, 0.0);
    EXPECT_LE(turned, 45.0);
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Crop"})") << "the rotation is one step";

    // The overlay rotated 12° with each guide.
    r.command("crop.set", R"({"rect":[0.15,0.15,0.85,0.85],"angle":12})");
    for (const char* kind : {"thirds", "grid", "golden", "diagonal", "triangle", "spiral"}) {
        r.ok("ui.set", fmt::format(R"({{"cropOverlay":"{}"}})", kind));
        r.shot(lib, fmt::format("crop-rotated-{}", kind));
    }

    // Straighten lines at 30°, 80° and −135° with the standalone tool send −30, 10 and 45.
    struct Line {
        float degrees;
        double sent;
    };
    for (const Line l : {Line{30, -30}, Line{80, 10}, Line{-135, 45}}) {
        r.command("crop.set", R"({"angle":0})");
        ASSERT_TRUE(r.wait_for("button:straightenTool"));
        r.ok("ui.clickWidget", R"({"id":"button:straightenTool"})");
        r.until([&] { return field(r.ui(), {"tool"}); },
                [](const json::Value& v) { return v == json::Value("straighten"); });
        const float a = l.degrees * static_cast<float>(M_PI) / 180.0f;
        // The image is wider than high: a line at a screen angle in fractions of its rectangle.
        const auto image = r.rect_of("canvas:image");
        ASSERT_TRUE(image);
        const float w = (*image)[2];
        const float h = (*image)[3];
        const float len = 0.3f * std::min(w, h);
        r.line(0.5f, 0.5f, 0.5f + len * std::cos(a) / w, 0.5f + len * std::sin(a) / h);
        EXPECT_NEAR(r.until([&] { return r.angle(); }, [&](double v) { return std::abs(v - l.sent) < 0.6; }),
                    l.sent, 0.6)
            << l.degrees;
        EXPECT_EQ(field(r.ui(), {"tool"}), json::Value("")) << "the tool ends after one line";
    }
    r.command("crop.set", R"({"angle":0})");
    r.ok("ui.set", R"({"tool":"straighten"})");
    r.line(0.3f, 0.5f, 0.7f, 0.55f, false, 8);
    r.shot(lib, "crop-straighten-line");

    // Four guides switch Upright to Guided; a fifth keeps the newest four.
    r.ok("ui.key", R"({"key":"G","shift":true})");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"tool"}); },
                      [](const json::Value& v) { return v == json::Value("guidedUpright"); }),
              json::Value("guidedUpright"));
    for (int i = 0; i < 5; ++i) {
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
        ASSERT_EQ(n.as_array().size(), std::min<std::size_t>(i + 1, 4)) << i;
    }
    EXPECT_EQ(field(r.develop(), {"geometry", "upright"}), json::Value("guided"));
    r.shot(lib, "crop-upright-guides");
    r.ok("ui.set", R"({"tool":""})");

    // Keys: X swaps the locked aspect once per press, A locks, O cycles the guide, Enter finishes.
    r.command("geometry.upright", R"({"mode":"off"})");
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
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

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
    ASSERT_TRUE(r.wait_for("button:spotRefresh")) << "a selected spot";
    const auto first_x = [&] {
        const json::Value s = field(r.develop(), {"spots"});
        if (!s.is_array() || s.as_array().empty()) return -1.0;
        const json::Value* points = s.as_array()[0].find("points");
        if (points == nullptr || !points->is_array() || points->as_array().empty()) return -1.0;
        return field(points->as_array()[0], {"x"}).number_as_f64();
    };
    const double x0 = first_x();
    r.ok("ui.dragWidget", R"({"id":"spotPin:0","dx":40,"dy":0,"steps":6})");
    const double x1 = r.until(first_x, [&](double x) { return x > x0; });
    EXPECT_GT(x1, x0);
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Edit Spot"})");
    r.command("edit.redo");
    r.ok("ui.clickWidget", R"({"id":"button:spotRefresh"})");
    r.shot(lib, "remove-spots-selected");
    r.ok("ui.key", R"({"key":"Delete"})");
    EXPECT_EQ(r.until(spots, [](std::size_t n) { return n == 1; }), 1u);
    r.ok("ui.key", R"({"key":"A"})");
    EXPECT_EQ(r.until([&] { return field(r.ui(), {"visualizeSpots"}); },
                      [](const json::Value& v) { return v == json::Value(true); }),
              json::Value(true));
    // Find Dust Spots answers with a toast in either case; Delete all empties the list.
    r.ok("ui.clickWidget", R"({"id":"button:findDust"})");
    ASSERT_TRUE(r.wait_for("button:removeClear"));
    r.ok("ui.clickWidget", R"({"id":"button:removeClear"})");
    EXPECT_EQ(r.until(spots, [](std::size_t n) { return n == 0; }), 0u);

    // Red Eye: corrections added by command (the on-photo drag is the loupe's), edited on the card.
    r.command("redeye.add", R"({"center":[0.4,0.4],"rx":0.02,"ry":0.015})");
    r.command("redeye.add", R"({"center":[0.6,0.4],"rx":0.02,"ry":0.015,"pet":true})");
    r.ok("ui.set", R"({"right":"redEye","eye":1})");
    ASSERT_TRUE(r.wait_for("check:catchlight")) << "the pet eye";
    r.ok("ui.clickWidget", R"({"id":"check:catchlight"})");
    const auto catchlight = [&] {
        const json::Value eyes = field(r.develop(), {"red_eye"});
        return eyes.is_array() && eyes.as_array().size() == 2 &&
               !field(eyes.as_array()[1], {"catchlight"}).is_null();
    };
    EXPECT_TRUE(r.until(catchlight, [](bool b) { return b; }));
    const auto slider = r.wait_for("slider:redEye.pupilSize");
    ASSERT_TRUE(slider);
    const std::size_t records = lib.records();
    r.ok("ui.clickWidget", R"({"id":"slider:redEye.pupilSize","fx":0.8})");
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(lib.records(), records + 1);
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Pupil Size"})");
    r.shot(lib, "redeye-card");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app
