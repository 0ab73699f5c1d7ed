// The mask overlay on the loupe in frames of the whole application without a window, over the demo
// library: handle drags as one "Edit Mask" step, pins selecting their masks, and brush strokes sent
// whole at the release.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/demo.hpp>
#include <engine/session.hpp>
#include <json/value.hpp>
#include <ui/views/detail/placement.hpp>

#include "app_frames.hpp"

namespace vm::ui {
namespace {

std::unique_ptr<engine::Session> overlay_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

struct OverlayFrames : testing::AppFrames {
    catalog::PhotoId photo;
    OverlayFrames() : AppFrames(overlay_session()) {
        photo = *s().active();
        app.state().view = ViewMode::detail;
        app.state().right = RightPanel::masking;
        app.state().tool.clear();
        frames(3);
    }
    const std::vector<develop::Mask>& masks() { return s().develop_of(photo)->masks; }
    std::uint32_t add(std::string_view kind) {
        json::Value p = json::Value::object();
        p.set("kind", std::string(kind));
        EXPECT_TRUE(app.run("mask.add", std::move(p)));
        frames(3);
        return masks().back().id;
    }
    ImVec2 centre_of(std::string_view name) {
        frames(2);
        const auto r = rect(name);
        EXPECT_TRUE(r) << name;
        return r ? ImVec2((r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2) : ImVec2(0, 0);
    }
    // A press at `from`, moves through `path` one per frame, and a release with `release_mods`.
    void drag(ImVec2 from, const std::vector<ImVec2>& path, std::uint8_t release_mods = 0) {
        feed.push(input::PointerMove{from.x, from.y});
        settle();
        feed.push(input::PointerButton{0, true, 0});
        settle();
        for (const ImVec2& p : path) {
            feed.push(input::PointerMove{p.x, p.y});
            settle();
        }
        if (release_mods != 0) feed.push(input::Modifiers{release_mods});
        feed.push(input::PointerButton{0, false, release_mods});
        settle();
        if (release_mods != 0) feed.push(input::Modifiers{0});
        settle();
    }
};

TEST(MaskOverlayFrames, AnAxisHandleDragIsOneEditMaskStepFromTheStartShape) {
    OverlayFrames f;
    const std::uint32_t id = f.add("radial");
    const auto start = std::get<develop::shape::Radial>(f.masks()[0].components[0].shape);
    const std::size_t steps = f.s().undo.size();
    const ImVec2 h = f.centre_of(fmt::format("maskHandle:{}:0:1", id));
    f.drag(h, {ImVec2(h.x + 20, h.y), ImVec2(h.x + 40, h.y)});
    const auto wider = std::get<develop::shape::Radial>(f.masks()[0].components[0].shape);
    EXPECT_GT(wider.rx, start.rx);
    EXPECT_EQ(wider.center, start.center);
    ASSERT_EQ(f.s().undo.size(), steps + 1);
    EXPECT_EQ(f.s().undo.back().label, "Edit Mask");
    EXPECT_FALSE(f.s().interaction);
    // Out and back again: the last update is the start shape.
    const ImVec2 h2 = f.centre_of(fmt::format("maskHandle:{}:0:1", id));
    f.drag(h2, {ImVec2(h2.x + 30, h2.y), h2});
    EXPECT_NEAR(std::get<develop::shape::Radial>(f.masks()[0].components[0].shape).rx, wider.rx, 1e-3);
}

TEST(MaskOverlayFrames, APinSelectsItsMaskAndOnlyTheSelectedMaskShowsHandles) {
    OverlayFrames f;
    const std::uint32_t a = f.add("radial");
    const std::uint32_t b = f.add("linear");
    ASSERT_EQ(f.s().selected_mask, b);
    f.click(fmt::format("maskPin:{}:0", a));
    EXPECT_EQ(f.s().selected_mask, a);
    EXPECT_TRUE(f.rect(fmt::format("maskHandle:{}:0:5", a))) << "the selected radial shows its knob";
    EXPECT_FALSE(f.rect(fmt::format("maskHandle:{}:0:0", b))) << "no handles of other masks";
}

TEST(MaskOverlayFrames, ABrushStrokeIsOneCommandAndAClickAOnePointStroke) {
    OverlayFrames f;
    f.add("radial");
    f.app.state().tool = "brush";
    const auto image = f.rect("canvas:image");
    ASSERT_TRUE(image);
    const ImVec2 c((image->min_x + image->max_x) / 2, (image->min_y + image->max_y) / 2);
    const std::size_t steps = f.s().undo.size();
    std::vector<ImVec2> path;
    for (int i = 1; i <= 12; ++i) path.emplace_back(c.x + 5.0f * i, c.y + 2.0f * i);
    f.drag(c, path, input::kAlt);
    ASSERT_EQ(f.s().undo.size(), steps + 1) << "one stroke, one step";
    const auto& comps = f.masks()[0].components;
    const auto brush = std::find_if(comps.begin(), comps.end(), [](const develop::MaskComponent& m) {
        return std::holds_alternative<develop::shape::Brush>(m.shape);
    });
    ASSERT_NE(brush, comps.end());
    const auto& strokes = std::get<develop::shape::Brush>(brush->shape).strokes;
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_GE(strokes[0].points.size(), 10u);
    EXPECT_TRUE(strokes[0].erase) << "Alt at the release erases";
    f.click_at(c.x - 40, c.y - 40);
    const auto& after = std::get<develop::shape::Brush>(
        std::find_if(f.masks()[0].components.begin(), f.masks()[0].components.end(),
                     [](const develop::MaskComponent& m) {
                         return std::holds_alternative<develop::shape::Brush>(m.shape);
                     })
            ->shape);
    ASSERT_EQ(after.strokes.size(), 2u);
    EXPECT_EQ(after.strokes[1].points.size(), 1u);
    EXPECT_FALSE(after.strokes[1].erase);
}

}  // namespace
}  // namespace vm::ui
