// The vector icons: the pen's fitting and stroke rules on a toolkit draw list, and the golden sheets of
// the 69 icons and of the widget kit drawn by the software painter.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <develop/controls.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/preview_notice.hpp>
#include <ui/kit/section_header.hpp>
#include <ui/kit/slider.hpp>
#include <ui/shell/headless_view.hpp>
#include <vector>

#include "golden_image.hpp"
#include "gui_fixture.hpp"

namespace vm::ui::kit {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};

// The vertices one icon puts on a fresh draw list.
std::vector<ImDrawVert> vertices_of(Icon icon, const kit::Rect& r, Rgba colour) {
    // The list is local but borrows the context's shared data, so a toolkit context must be alive.
    // The reset gives the list its first draw command, which the pen's vertices then join, and the
    // full-screen clip rectangle keeps the icon from being cut.
    ImDrawList dl(ImGui::GetDrawListSharedData());
    dl._ResetForNewFrame();
    dl.PushClipRectFullScreen();
    icons::paint(dl, r, icon, colour);
    // A copy, because the draw list and its buffer end with this function.
    return std::vector<ImDrawVert>(dl.VtxBuffer.begin(), dl.VtxBuffer.end());
}

// Exact equality is fair here, as both lists come from the same arithmetic on the same rectangle.
// Texture coordinates are not compared.
bool same(const std::vector<ImDrawVert>& a, const std::vector<ImDrawVert>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].pos.x != b[i].pos.x || a[i].pos.y != b[i].pos.y || a[i].col != b[i].col) return false;
    return true;
}

TEST(Icons, FittingStrokeAndCornerTables) {
    struct Row {
        kit::Rect rect;
        kit::Rect square;
        float scale;
        float stroke;
    };
    // The square takes the shorter side and is centred along the longer one: 40 × 20 leaves 20
    // points spare, so x runs from 10 to 30, and the scale is 20 / 20 = 1. The stroke is 1.5 times
    // the scale but at least 1, so at scale 0.5 the 0.75 becomes 1. A height that is not a number
    // is passed over, and the width of 40 gives the side.
    const Row rows[] = {
        {{0, 0, 40, 20}, {10, 0, 30, 20}, 1.0f, 1.5f},
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 0.5f, 1.0f},
        {{5, 5, 25, 45}, {5, 15, 25, 35}, 1.0f, 1.5f},
        {{0, 0, 40, NAN}, {0, 0, 40, 40}, 2.0f, 3.0f},
    };
    for (const auto& r : rows) {
        // Fitting only computes, so a null draw list will do here.
        const auto pen = icons::Pen::fitted(nullptr, r.rect, kWhite);
        EXPECT_EQ(pen.square, r.square) << r.rect.width();
        EXPECT_EQ(pen.scale, r.scale);
        EXPECT_EQ(pen.stroke, r.stroke);
    }
    EXPECT_EQ(icons::corner_radius(1.5f, 1.0f), 2.0f);  // halves away from zero
    EXPECT_EQ(icons::corner_radius(0.3f, 1.0f), 0.0f);
    // The radius stops at 255 however large the input.
    EXPECT_EQ(icons::corner_radius(400.0f, 1.0f), 255.0f);
    const auto star = icons::star_pts();
    // The star is centred on (10, 10.5) with y growing downwards: its first tip lies 7.5 above the
    // centre, and the next point is an inner corner at 0.45 × 7.5 = 3.375.
    EXPECT_NEAR(star[0].x, 10.0f, 1e-5f);
    EXPECT_NEAR(star[0].y, 3.0f, 1e-5f) << "straight up";
    EXPECT_NEAR(std::hypot(star[1].x - 10.0f, star[1].y - 10.5f), 3.375f, 1e-5f);
    EXPECT_EQ(icons::name(Icon::FaceFrame), "FaceFrame");
}

TEST(Icons, MoreAndDotsAlikeTransparentAndZeroStrokesDrawNothing) {
    testing::Gui gui;
    gui.frame([] {
        const kit::Rect r{0, 0, 20, 20};
        EXPECT_TRUE(same(vertices_of(Icon::More, r, kWhite), vertices_of(Icon::Dots, r, kWhite)));
        EXPECT_FALSE(vertices_of(Icon::Back, r, kWhite).empty());
        EXPECT_TRUE(vertices_of(Icon::Back, r, Rgba{0, 0, 0, 0}).empty())
            << "polylines of a transparent colour";
        ImDrawList dl(ImGui::GetDrawListSharedData());
        dl._ResetForNewFrame();
        dl.PushClipRectFullScreen();
        auto pen = icons::Pen::fitted(&dl, r, kWhite);
        // Fitting gave this 20-point square a stroke of 1.5. With zero, neither the open nor the
        // closed line may add a vertex, which also leaves the list empty, so the vertices counted
        // further down are the arc's alone.
        pen.stroke = 0.0f;
        const icons::Point pts[] = {{0, 0}, {10, 10}};
        pen.line(pts);
        pen.closed(pts);
        EXPECT_EQ(dl.VtxBuffer.Size, 0);
        // 180 → 400 continues past 360: its last point lies at 40°.
        pen.stroke = 1.0f;
        pen.arc(10, 10, 5, 180, 400);
        ASSERT_GT(dl.VtxBuffer.Size, 0);
        float max_x = -1e9f;
        for (const auto& v : dl.VtxBuffer) max_x = std::max(max_x, v.pos.x);
        // At 360° the arc's centre line reaches x = 10 + 5 = 15, while its end at 40° lies only at
        // 10 + 5 × cos 40° ≈ 13.8.
        EXPECT_GT(max_x, 14.5f) << "the arc reaches the right side (0°)";
    });
}

// Draws in a headless view of `w` × `h` points at two pixels per point.
softpaint::Image sheet(float w, float h, const std::function<void()>& draw) {
    testing::Gui window;
    window.frame();
    ImGui::GetIO().DisplaySize = ImVec2(w, h);
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
    shell::HeadlessView view;
    (void)view.frame(window.ctx.get(), draw, false, {});
    (void)view.frame(window.ctx.get(), draw, false, {});
    // Only this third pass asks for the picture. The two before it let what the toolkit carries
    // from frame to frame, such as window layout, settle first.
    auto picture = view.frame(window.ctx.get(), draw, true, {});
    // Both layers of the result must hold something; otherwise an empty image goes to the
    // comparison.
    return picture && *picture ? std::move(**picture) : softpaint::Image{};
}

TEST(Icons, GoldenSheetOfAllIcons) {
    constexpr int kPerRow = 10;
    constexpr float kCell = 28.0f;
    constexpr float kSide = 20.0f;
    // Seven rows of ten give 70 cells, enough for the 69 icons. With more than 70, row 7 would
    // start at y = 200, below the sheet's 196 points.
    const auto picture = sheet(kPerRow * kCell, 7 * kCell, [&] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        for (std::size_t i = 0; i < icons::kIconCount; ++i) {
            // The margin is (28 - 20) / 2 = 4 on each side, so icon 23 sits in column 3, row 2,
            // with its corner at (88, 60).
            const float x = static_cast<float>(i % kPerRow) * kCell + (kCell - kSide) / 2;
            const float y = static_cast<float>(i / kPerRow) * kCell + (kCell - kSide) / 2;
            // The index is cast straight to the enum, so the icons' values must run from 0 without
            // gaps.
            icons::paint(*dl, kit::Rect{x, y, x + kSide, y + kSide}, static_cast<Icon>(i),
                         Rgba{233, 231, 224, 255});
        }
    });
    testing::expect_golden(picture, "icons_sheet");
}

TEST(Widgets, GoldenSheetOfTheKit) {
    const auto& exposure = *develop::controls::find("light.exposure");
    const auto& temp = *develop::controls::find("wb.temp");
    const auto& hue = *develop::controls::find("mixer.red.hue");
    const kit::widgets::SegmentOption options[] = {{"Fit", "fit"}, {"Fill", "fill"}, {"100%", "100"}};
    // The lambda runs once per pass, three times in all, so it must draw the same thing each time.
    // Its captures by reference outlive it, as sheet returns only after the last pass.
    const auto picture = sheet(360, 520, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(360, 520));
        // The window fills the sheet exactly, without a title bar or scrollbar, and neither reads
        // nor writes saved settings, so no earlier layout can change the picture.
        ImGui::Begin("kit", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        kit::widgets::section_header("light", "Light", true, false);
        kit::widgets::SliderOut out;
        kit::widgets::slider(out, exposure, true, std::nullopt, 1.25);
        kit::widgets::slider(out, temp, true, std::nullopt, 6500);
        kit::widgets::slider(out, hue, false, std::nullopt, -20);
        kit::widgets::flyout_row("curve", "Tone Curve", Icon::Curve, false);
        kit::widgets::text_button("auto", "Auto", false);
        ImGui::SameLine();
        kit::widgets::text_button("bw", "B&W", true);
        ImGui::SameLine();
        kit::widgets::icon_button("gear", 24, 24, Icon::Gear, false, true, "");
        ImGui::SameLine();
        kit::widgets::icon_button("pick", 24, 24, Icon::Pick, true, true, "");
        kit::widgets::segmented("zoom", options, 1, 3);
        kit::widgets::stars("rate", 3, 18);
        kit::widgets::dropdown("sort", "Capture Date", {}, Tokens{}.text);
        kit::widgets::divider();
        kit::widgets::preview_only_notice("develop", "Canon CR3 (lossless)");
        ImGui::End();
    });
    testing::expect_golden(picture, "widgets_sheet");
}

}  // namespace
}  // namespace vm::ui::kit
