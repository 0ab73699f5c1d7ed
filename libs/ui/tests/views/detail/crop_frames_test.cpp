// The crop, straighten, upright-guide and spot tools and the three retouch cards drawn in frames
// without a window over the demo library, with the pointer input given frame by frame; what they
// send is read back from the engine's settings and undo steps.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <develop/controls.hpp>
#include <develop/settings.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <functional>
#include <pipeline/frame.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/crop/crop.hpp>
#include <ui/panels/redeye/redeye.hpp>
#include <ui/panels/remove/remove.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>
#include <ui/views/detail/crop.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>
#include <ui/views/detail/spots.hpp>

#include "widget_frames.hpp"

namespace vm::ui::views::detail {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace crop_frames_test {
namespace {

using views::detail::ScreenPoint;
using views::detail::ToolInput;

constexpr kit::Rect kImage{100.0f, 50.0f, 700.0f, 450.0f};

struct RetouchFrames : testing::WidgetFrames {
    shell::VelmoraApp app{[] {
                              auto s = std::make_unique<engine::Session>();
                              engine::demo::load(*s);
                              return s;
                          }(),
                          shell::UiState::make_default(), std::make_shared<shell::FrameWaker>()};
    catalog::PhotoId photo;
    ToolInput in;
    std::function<void()> tool;

    RetouchFrames() {
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        app.state().view = shell::ViewMode::detail;
        photo = *app.session().active();
        body = [this] {
            if (tool) tool();
        };
    }
    engine::Session& session() { return app.session(); }
    develop::DevelopSettings settings() { return *session().develop_of(photo); }
    pipeline::geometry::Frame frame_of(const develop::DevelopSettings& s) {
        const auto p = session().catalog().photo(photo);
        return pipeline::geometry::Frame::with_lens(p->width, p->height, s, false, p->embedded_lens);
    }
    ImagePlacement placement() { return ImagePlacement::of(kImage, frame_of(settings())); }
    ScreenPoint at(geom::Point n) {
        const auto [x, y] = placement().screen_of(n);
        return {x, y};
    }
    void use_crop_tool() {
        app.state().right = shell::RightPanel::crop;
        tool = [this] {
            const auto s = settings();
            const auto f = frame_of(s);
            views::detail::crop_overlay_frame(app, in, ImagePlacement::of(kImage, f), f, s);
        };
    }
    void use_spot_tool() {
        app.state().right = shell::RightPanel::remove;
        tool = [this] {
            const auto s = settings();
            views::detail::spot_overlay(app, in, ImagePlacement::of(kImage, frame_of(s)), s);
        };
    }
    void step(ToolInput i) {
        in = i;
        frame();
        in = ToolInput{};
    }
    // A drag from `a` to `b` over `n` moving frames, the press origin known throughout.
    void drag(ScreenPoint a, ScreenPoint b, int n = 4, bool command = false) {
        ScreenPoint last = a;
        for (int k = 0; k <= n; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(n);
            const ScreenPoint p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            ToolInput i;
            i.hovered = true;
            i.drag_started = k == 0;
            i.dragged = true;
            i.pointer = p;
            i.press = a;
            i.delta = {p.x - last.x, p.y - last.y};
            i.command = command;
            last = p;
            step(i);
        }
        ToolInput end;
        end.hovered = true;
        end.drag_stopped = true;
        end.pointer = b;
        end.press = a;
        step(end);
    }
    void click(ScreenPoint p, bool twice = false) {
        ToolInput i;
        i.hovered = true;
        i.pointer = p;
        i.press = p;
        i.double_clicked = twice;
        i.clicked = !twice;
        step(i);
    }
    std::size_t steps() { return session().undo().size(); }
    std::string last_label() { return session().undo().empty() ? "" : session().undo().back().label; }
};

TEST(CropFrames, EveryHandleMoveAndRotationIsOneUndoStep) {
    RetouchFrames f;
    f.use_crop_tool();
    ASSERT_TRUE(f.app.run("crop.set", *json::parse(R"({"rect":[0.2,0.2,0.8,0.8]})")));
    f.frames(1);
    struct Row {
        std::uint8_t handle;  // 8: inside, 9: outside (rotation)
        float dx, dy;
    };
    const geom::Rect start{0.2, 0.2, 0.8, 0.8};
    for (const Row r : {Row{0, 30, 20}, Row{1, -30, 20}, Row{2, -30, -20}, Row{3, 30, -20}, Row{4, 0, 25},
                        Row{5, -25, 0}, Row{6, 0, -25}, Row{7, 25, 0}, Row{8, 20, 10}, Row{9, 0, 80}}) {
        ASSERT_TRUE(f.app.run("crop.set", *json::parse(R"({"rect":[0.2,0.2,0.8,0.8],"angle":0})")));
        f.frames(1);
        ScreenPoint a{};
        if (r.handle < 8) {
            const std::array<ScreenPoint, 4> quad{f.at({0.2, 0.2}), f.at({0.8, 0.2}), f.at({0.8, 0.8}),
                                                  f.at({0.2, 0.8})};
            a = crop_overlay::handle_position(quad, r.handle);
        } else {
            a = r.handle == 8 ? f.at({0.5, 0.4}) : f.at({0.95, 0.5});
        }
        const std::size_t before = f.steps();
        f.drag(a, {a.x + r.dx, a.y + r.dy});
        EXPECT_EQ(f.steps(), before + 1) << "handle " << int(r.handle);
        EXPECT_EQ(f.last_label(), "Crop");
        EXPECT_FALSE(f.session().interaction().has_value());
        EXPECT_FALSE(views::detail::loupe_of(f.app).tool_gesture.has_value());
        const auto c = f.settings().crop.geometry;
        if (r.handle == 9) {
            EXPECT_GT(c.angle, 5.0) << "a downward drag right of the centre turns clockwise";
            EXPECT_LE(c.angle, 45.0);
        } else {
            EXPECT_NE(c.rect, start) << "handle " << int(r.handle);
            EXPECT_EQ(c.angle, 0.0);
        }
        if (r.handle == 0) {
            // "from" is the press for the whole drag: the corner lands under the pointer.
            const geom::Point to = f.placement().norm_of(a.x + r.dx, a.y + r.dy);
            EXPECT_NEAR(c.rect.x0, to.x, 1e-6);
            EXPECT_NEAR(c.rect.y0, to.y, 1e-6);
        }
        if (r.handle == 8) {
            EXPECT_NEAR(c.rect.x1 - c.rect.x0, 0.6, 1e-9) << "a move keeps the size";
            EXPECT_GT(c.rect.x0, 0.2);
        }
    }
    // A rotation far beyond 45° is held at 45.
    ASSERT_TRUE(f.app.run("crop.set", *json::parse(R"({"rect":[0.2,0.2,0.8,0.8],"angle":0})")));
    f.frames(1);
    const ScreenPoint right = f.at({0.95, 0.5});
    const ScreenPoint centre = f.at({0.5, 0.5});
    f.drag(right, {centre.x, centre.y + 300}, 8);
    EXPECT_EQ(f.settings().crop.geometry.angle, 45.0);
}

TEST(CropFrames, DoubleClickFinishesOnlyInsideAwayFromHandles) {
    RetouchFrames f;
    f.use_crop_tool();
    ASSERT_TRUE(f.app.run("crop.set", *json::parse(R"({"rect":[0.2,0.2,0.8,0.8]})")));
    f.frames(1);
    f.click(f.at({0.2, 0.2}), true);
    EXPECT_EQ(f.app.state().right, shell::RightPanel::crop) << "on a handle";
    f.click(f.at({0.05, 0.5}), true);
    EXPECT_EQ(f.app.state().right, shell::RightPanel::crop) << "outside";
    f.click(f.at({0.5, 0.5}), true);
    EXPECT_EQ(f.app.state().right, shell::RightPanel::edit) << "inside: tool.done";
}

TEST(CropFrames, AFailedCropCommandLeavesTheStoredCropAndItsError) {
    RetouchFrames f;
    f.use_crop_tool();
    ASSERT_TRUE(f.app.run("crop.set", *json::parse(R"({"rect":[0.2,0.2,0.8,0.8]})")));
    f.app.state().status.clear();
    // Without an active photo every crop command fails; the overlay keeps drawing the stored crop.
    f.session().select(engine::Selection{});
    const ScreenPoint corner = f.at({0.2, 0.2});
    f.drag(corner, {corner.x + 40, corner.y + 30});
    EXPECT_EQ(f.settings().crop.geometry.rect, (geom::Rect{0.2, 0.2, 0.8, 0.8}));
    EXPECT_FALSE(f.app.state().status.empty());
    EXPECT_FALSE(views::detail::loupe_of(f.app).tool_gesture.has_value());
    f.frames(1);
    EXPECT_TRUE(f.has("cropHandle:0"));
    EXPECT_EQ(f.rect("cropHandle:0").min_x + 7.0f, corner.x) << "the handle where the stored crop has it";
}

TEST(CropFrames, StraightenLinesAndAutoStraighten) {
    RetouchFrames f;
    f.use_crop_tool();
    struct Row {
        float degrees;
        double sent;
    };
    const ScreenPoint o{400, 250};
    for (const Row r : {Row{30, -30}, Row{80, 10}, Row{-135, 45}}) {
        f.app.state().tool = shell::Tool::straighten;
        const float a = r.degrees * static_cast<float>(M_PI) / 180.0f;
        const std::size_t before = f.steps();
        f.drag(o, {o.x + 100 * std::cos(a), o.y + 100 * std::sin(a)});
        EXPECT_NEAR(f.settings().crop.geometry.angle, r.sent, 0.011) << r.degrees;
        EXPECT_EQ(f.steps(), before + 1) << "one command, one step";
        EXPECT_EQ(shell::word_of(f.app.state().tool), "") << "the standalone tool ends after one line";
    }
    // A short line sends nothing but still ends the tool.
    f.app.state().tool = shell::Tool::straighten;
    const double kept = f.settings().crop.geometry.angle;
    f.drag(o, {o.x + 5, o.y + 5});
    EXPECT_EQ(f.settings().crop.geometry.angle, kept);
    EXPECT_EQ(shell::word_of(f.app.state().tool), "");
    // With the command key held at the start, the crop tool draws the line and stays.
    const std::size_t before = f.steps();
    f.drag(o, {o.x + 100, o.y + 10}, 4, true);
    EXPECT_NEAR(f.settings().crop.geometry.angle, -5.71, 0.011);
    EXPECT_EQ(f.steps(), before + 1);
    EXPECT_NE(f.last_label(), "Crop") << "no crop interaction was opened";
    EXPECT_EQ(f.app.state().right, shell::RightPanel::crop);
    // A double-click with the standalone tool asks the level finder (the program test levels a tilted
    // horizon with it; the demo photo has no lines to level) and leaves the tool. Without an active
    // photo the command's failure shows in the status.
    f.app.state().tool = shell::Tool::straighten;
    f.app.state().status.clear();
    f.session().select(engine::Selection{});
    f.click(o, true);
    EXPECT_NE(f.app.state().status.find("crop.autoStraighten"), std::string::npos) << f.app.state().status;
    EXPECT_EQ(shell::word_of(f.app.state().tool), "");
    EXPECT_EQ(f.app.state().right, shell::RightPanel::crop);
}

TEST(CropFrames, GuidedUprightKeepsTheFourNewestGuides) {
    RetouchFrames f;
    f.use_crop_tool();
    f.app.state().tool = shell::Tool::guidedUpright;
    f.click(f.at({0.5, 0.5}));
    f.drag(f.at({0.3, 0.3}), f.at({0.305, 0.31}));
    EXPECT_TRUE(f.settings().geometry.guides.empty()) << "a click and a guide of 0.011 add nothing";
    for (int i = 0; i < 5; ++i) {
        const double x = 0.1 + 0.15 * i;
        f.drag(f.at({x, 0.2}), f.at({x + 0.01, 0.8}));
    }
    const auto g = f.settings().geometry;
    EXPECT_EQ(g.upright, develop::Upright::Guided);
    ASSERT_EQ(g.guides.size(), 4u);
    // Guides are kept in lens-corrected coordinates, which the guided correction itself moves a little.
    EXPECT_NEAR(g.guides.front().first.x, 0.25, 0.05) << "the oldest (0.1) dropped";
    EXPECT_NEAR(g.guides.back().first.x, 0.7, 0.05);
    EXPECT_LT(g.guides.front().first.x, g.guides.back().first.x);
    EXPECT_EQ(shell::word_of(f.app.state().tool), "guidedUpright") << "the tool stays for the next guide";
    f.frames(1);
    EXPECT_TRUE(f.has("uprightGuide:3"));
}

TEST(SpotFrames, PaintSelectMoveAndClick) {
    RetouchFrames f;
    f.use_spot_tool();
    f.app.state().tool = shell::Tool::heal;
    f.app.state().removeSize = 0.03f;
    // A click adds a one-point spot; a stroke adds one spot with its points.
    f.click(f.at({0.3, 0.3}));
    auto spots = f.settings().spots;
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0].points.size(), 1u);
    EXPECT_EQ(spots[0].mode, develop::SpotMode::Heal);
    EXPECT_NEAR(spots[0].size, 0.03, 1e-6);
    f.drag(f.at({0.6, 0.6}), f.at({0.7, 0.6}), 5);
    spots = f.settings().spots;
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[1].points.size(), 6u);
    EXPECT_EQ(f.session().selected_spot(), std::optional<std::uint32_t>(1));
    // A click on the first pin selects it.
    f.frames(1);
    EXPECT_TRUE(f.has("spotPin:0"));
    f.click(f.at({0.3, 0.3}));
    EXPECT_EQ(f.session().selected_spot(), std::optional<std::uint32_t>(0));
    // A drag of the pin that does not move sends no update; a real drag is one "Edit Spot" step.
    const std::size_t before = f.steps();
    const ScreenPoint pin = f.at({0.3, 0.3});
    f.drag(pin, pin, 3);
    EXPECT_NEAR(f.settings().spots[0].points[0].x, 0.3, 1e-6);
    EXPECT_EQ(f.settings().spots.size(), 2u) << "no stroke either";
    f.drag(pin, {pin.x + 60, pin.y}, 3);
    EXPECT_GT(f.settings().spots[0].points[0].x, 0.35);
    EXPECT_GE(f.steps(), before + 1);
    EXPECT_EQ(f.last_label(), "Edit Spot");
    // Its source, drawn while it is selected, moves by its own pin and leaves the spot in place.
    ASSERT_TRUE(f.app.run("spot.update", *json::parse(R"({"source":[0.1,0.0]})")));
    f.frames(1);
    ASSERT_TRUE(f.has("spotSource:0"));
    const auto spot_at = f.settings().spots[0].points[0];
    const ImVec2 s = testing::WidgetFrames::centre(f.rect("spotSource:0"));
    f.drag({s.x, s.y}, {s.x, s.y + 40}, 3);
    const auto moved = f.settings().spots[0];
    ASSERT_TRUE(moved.source_offset);
    EXPECT_NEAR(moved.source_offset->x, 0.1, 1e-9);
    EXPECT_GT(moved.source_offset->y, 0.05);
    EXPECT_EQ(moved.points[0], spot_at);
}

}  // namespace
}  // namespace crop_frames_test
}  // namespace vm::ui::views::detail

namespace vm::ui::views::detail {
namespace crop_frames_test {
namespace {

// The cards, scrolled so that the widget named is on the panel.
struct CardFrames : RetouchFrames {
    float scroll = 0.0f;
    explicit CardFrames(void (*card)(shell::VelmoraApp&, catalog::PhotoId)) {
        panel_width = 320;
        tool = [this, card] {
            ImGui::BeginChild("card", ImVec2(0, 0));
            ImGui::SetScrollY(scroll);
            card(app, photo);
            ImGui::EndChild();
        };
        frames(2);
    }
    // A click on `name` once a scroll set by the last frame has taken its place.
    void press(std::string_view name) {
        frames(2);
        ASSERT_TRUE(has(name)) << name;
        testing::WidgetFrames::click(centre(rect(name)));
    }
    std::vector<std::string> names_with(std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& e : this->names)
            if (e.name.starts_with(prefix)) out.push_back(e.name);
        return out;
    }
    void add_spot(double x, double size) {
        json::Value p = json::Value::object();
        p.set("points", *json::parse("[[" + std::to_string(x) + ",0.5]]"));
        p.set("size", size);
        ASSERT_TRUE(app.run("spot.add", std::move(p)));
    }
};

TEST(RetouchCardFrames, CropCardDefaultsChoicesAndSliders) {
    CardFrames f(&panels::crop::crop);
    EXPECT_TRUE(f.has("dropdown:cropAspect"));
    EXPECT_TRUE(f.has("button:cropLock"));
    EXPECT_FALSE(f.has("button:cropOverlayOrient")) << "thirds";
    EXPECT_FALSE(f.has("button:uprightClear"));
    EXPECT_FALSE(f.has("button:uprightUpdate")) << "Upright Off";
    // The Straighten slider is the only one of crop.angle; the geometry sliders follow in table order.
    f.scroll = 1000;
    f.frames(2);
    EXPECT_EQ(f.names_with("slider:"),
              (std::vector<std::string>{"slider:crop.angle", "slider:geometry.vertical",
                                        "slider:geometry.horizontal", "slider:geometry.rotate",
                                        "slider:geometry.aspect", "slider:geometry.scale",
                                        "slider:geometry.offsetX", "slider:geometry.offsetY"}));
    f.scroll = 0;
    f.press("button:cropOverlay-spiral");
    EXPECT_EQ(f.app.state().cropOverlay, shell::CropOverlay::spiral);
    f.press("button:cropOverlayOrient");
    EXPECT_EQ(f.app.state().cropOverlayOrient, 1);
    // Guided sets the guide tool; another mode clears any tool, the straighten tool included.
    f.press("button:upright-guided");
    EXPECT_EQ(f.settings().geometry.upright, develop::Upright::Guided);
    EXPECT_EQ(shell::word_of(f.app.state().tool), "guidedUpright");
    f.press("button:straightenTool");
    EXPECT_EQ(shell::word_of(f.app.state().tool), "straighten");
    f.press("button:upright-level");
    EXPECT_EQ(shell::word_of(f.app.state().tool), "");
    f.frames(1);
    EXPECT_TRUE(f.has("button:uprightUpdate"));
    // Lock, then swap: a 3:2 photo locked becomes 2:3.
    f.press("button:cropLock");
    const auto lock = f.settings().crop.aspect;
    ASSERT_TRUE(lock);
    f.press("button:cropSwapAspect");
    ASSERT_TRUE(f.settings().crop.aspect);
    EXPECT_EQ(f.settings().crop.aspect->first, lock->second);
    EXPECT_EQ(f.settings().crop.aspect->second, lock->first);
    f.press("button:cropFlipH");
    EXPECT_TRUE(f.settings().crop.flip_h);
}

TEST(RetouchCardFrames, RemoveCardSelectionSlidersAndDeleteAll) {
    CardFrames f(&panels::remove::remove);
    EXPECT_FALSE(f.has("button:spotRefresh"));
    EXPECT_FALSE(f.has("button:removeClear"));
    // Without a selection a brush slider changes only the UI value.
    const std::size_t before = f.steps();
    const kit::Rect size = f.rect("slider:ui.removeSize");
    f.testing::WidgetFrames::click(
        ImVec2(size.min_x + size.width() * (99.0f / 249.0f), (size.min_y + size.max_y) / 2));
    EXPECT_NEAR(f.app.state().removeSize, 0.1f, 0.002f);
    EXPECT_EQ(f.steps(), before);
    // The threshold is disabled until the visualisation is on.
    const float threshold = f.app.state().spotsThreshold;
    const kit::Rect t = f.rect("slider:ui.spotsThreshold");
    f.testing::WidgetFrames::click(ImVec2(t.min_x + 2, (t.min_y + t.max_y) / 2));
    EXPECT_EQ(f.app.state().spotsThreshold, threshold);
    f.press("check:visualizeSpots");
    EXPECT_TRUE(f.app.state().visualizeSpots);
    // A selected spot of size 0.05 shows 50 and becomes the brush size.
    f.add_spot(0.2, 0.01);
    f.add_spot(0.4, 0.05);
    f.add_spot(0.6, 0.02);
    ASSERT_TRUE(f.app.run("spot.select", *json::parse(R"({"index":1})")));
    f.frames(2);
    EXPECT_FLOAT_EQ(f.app.state().removeSize, 0.05f);
    EXPECT_TRUE(f.has("button:spotRefresh"));
    f.press("button:removeMode-clone");
    EXPECT_EQ(shell::word_of(f.app.state().tool), "clone");
    // Delete all: indexes 2, 1, 0, each its own command.
    const std::size_t s0 = f.steps();
    f.press("button:removeClear");
    EXPECT_TRUE(f.settings().spots.empty());
    EXPECT_EQ(f.steps(), s0 + 3);
}

TEST(RetouchCardFrames, RedEyeCardClampsTheSelectionAndEditsIt) {
    CardFrames f(&panels::redeye::red_eye);
    EXPECT_FALSE(f.has("slider:redEye.pupilSize")) << "no correction";
    ASSERT_TRUE(f.app.run("redeye.add", *json::parse(R"({"center":[0.3,0.3],"rx":0.02,"ry":0.02})")));
    ASSERT_TRUE(
        f.app.run("redeye.add", *json::parse(R"({"center":[0.6,0.3],"rx":0.02,"ry":0.02,"pet":true})")));
    f.app.state().eye = 5;
    f.frames(2);
    EXPECT_EQ(f.app.state().eye, 1u);
    EXPECT_TRUE(f.has("check:catchlight")) << "the pet eye";
    f.press("check:catchlight");
    EXPECT_TRUE(f.settings().red_eye[1].catchlight.has_value());
    f.app.state().eye = 0;
    f.frames(2);
    EXPECT_FALSE(f.has("check:catchlight")) << "a human eye";
    // A click on the pupil slider is one undo step under the control's label.
    const std::size_t s0 = f.steps();
    const kit::Rect r = f.rect("slider:redEye.pupilSize");
    f.testing::WidgetFrames::click(ImVec2(r.min_x + r.width() * 0.8f, (r.min_y + r.max_y) / 2));
    EXPECT_NEAR(*develop::controls::get(f.settings(), "redEye.0.pupilSize"), 80.0, 1.0);
    EXPECT_EQ(f.steps(), s0 + 1);
    EXPECT_EQ(f.last_label(), "Pupil Size");
    f.press("button:eyeMode-pet");
    EXPECT_TRUE(f.app.state().eyePet);
    f.press("button:eyeDeleteAll");
    EXPECT_TRUE(f.settings().red_eye.empty());
}

}  // namespace
}  // namespace crop_frames_test
}  // namespace vm::ui::views::detail

namespace vm::ui::views::detail {
namespace crop_frames_test {
namespace {

TEST(SpotFrames, LongStrokesStayWithinOneDrawList) {
    // Ten spots of 200 points each, one selected with its source: the circles of every point would
    // need over 100,000 vertices, past what a draw list with 16-bit indices holds.
    RetouchFrames f;
    f.use_spot_tool();
    for (int s = 0; s < 10; ++s) {
        std::string points;
        for (int k = 0; k < 200; ++k)
            points += fmt::format("{}[{},{}]", k == 0 ? "" : ",", 0.1 + 0.004 * k, 0.05 + 0.09 * s);
        ASSERT_TRUE(
            f.app.run("spot.add", *json::parse(fmt::format(R"({{"points":[{}],"size":0.03}})", points))));
    }
    ASSERT_TRUE(f.app.run("spot.update", *json::parse(R"({"source":[0.0,0.04]})")));
    f.frames(2);
    EXPECT_TRUE(f.has("spotPin:0") && f.has("spotPin:9") && f.has("spotSource:9")) << "every pin drawn";
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < data->CmdListsCount; ++i) EXPECT_LT(data->CmdLists[i]->VtxBuffer.Size, 1 << 16);
}

}  // namespace
}  // namespace crop_frames_test
}  // namespace vm::ui::views::detail

namespace vm::ui::views::detail {
namespace crop_frames_test {
namespace {

TEST(RetouchCardFrames, FlipOverlayOnlyForTriangleAndSpiral) {
    CardFrames f(&panels::crop::crop);
    struct Row {
        const char* choice;
        shell::CropOverlay kind;
        bool flip;
    };
    for (const Row& r :
         {Row{"thirds", shell::CropOverlay::thirds, false}, Row{"grid", shell::CropOverlay::grid, false},
          Row{"golden", shell::CropOverlay::golden, false},
          Row{"diagonal", shell::CropOverlay::diagonal, false},
          Row{"triangle", shell::CropOverlay::triangle, true},
          Row{"spiral", shell::CropOverlay::spiral, true}, Row{"none", shell::CropOverlay::none, false}}) {
        f.press(std::string("button:cropOverlay-") + r.choice);
        EXPECT_EQ(f.app.state().cropOverlay, r.kind) << r.choice;
        f.frames(1);
        EXPECT_EQ(f.has("button:cropOverlayOrient"), r.flip) << r.choice;
    }
}

TEST(RetouchCardFrames, AFailedDustSearchShowsItsErrorAsTheToast) {
    CardFrames f(&panels::remove::remove);
    f.session().select(engine::Selection{});
    const auto expected = f.app.run("spot.findDust", json::Value::object());
    ASSERT_FALSE(expected) << "no active photo";
    f.app.state().toast.reset();
    f.press("button:findDust");
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_EQ(f.app.state().toast->text, expected.error());
    EXPECT_NE(f.app.state().toast->text, "No dust spots found");
}

}  // namespace
}  // namespace crop_frames_test
}  // namespace vm::ui::views::detail
