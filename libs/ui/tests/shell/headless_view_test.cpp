/*
 * Paints the same closure through a HeadlessView twice, first with the picture flag off and then
 * on, and checks the pixels, the keyed memory the closure sees, the current ImGui context and the
 * frame count. Size and scale come from the window's context, so they are set there before the
 * view's first frame.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/headless_view.hpp>

#include "gui_fixture.hpp"

namespace vm::ui::shell {
namespace {

constexpr std::uint64_t kProbeKey = kit::memory_key("vm-test-probe");

// Counts pixels whose first channel exceeds 100 in a half-open rectangle; x1 and y1 must not pass
// the image's edges, since the index is unchecked.
std::uint32_t lit(const kit::softpaint::Image& im, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                  std::uint32_t y1) {
    std::uint32_t n = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            n += im.rgba[(static_cast<std::size_t>(y) * im.width + x) * 4] > 100 ? 1 : 0;
    return n;
}

TEST(HeadlessView, PaintsTextAtTheWindowsSizeFromItsMemory) {
    testing::Gui window;
    window.frame();
    ImGui::GetIO().DisplaySize = ImVec2(320, 200);
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
    kit::toolkit::memory().get_or_default<int>(kProbeKey) = 7;
    HeadlessView view;
    int seen = 0;
    const auto draw = [&] {
        seen = kit::toolkit::memory().get_or_default<int>(kProbeKey);
        ImGui::GetForegroundDrawList()->AddText(ImVec2(10, 10), IM_COL32(255, 255, 255, 255), "MMMM");
    };
    const auto none = view.frame(window.ctx.get(), draw, false, {});
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(seen, 7) << "the window's keyed memory is copied in";
    EXPECT_EQ(ImGui::GetCurrentContext(), window.ctx.get());
    const auto painted = view.frame(window.ctx.get(), draw, true, {});
    ASSERT_TRUE(painted.has_value() && painted->has_value());
    const kit::softpaint::Image& picture = **painted;
    // 320 by 200 points at scale 2 give 640 by 400 pixels.
    EXPECT_EQ(picture.width, 640U);
    EXPECT_EQ(picture.height, 400U);
    // The text starts at point (10, 10), which is pixel (20, 20).
    EXPECT_GT(lit(picture, 20, 20, 140, 60), 100U) << "glyphs from the font atlas";
    EXPECT_EQ(lit(picture, 200, 200, 640, 400), 0U);
    EXPECT_EQ(picture.rgba[(399 * 640 + 639) * 4], HeadlessView::kBackground[0]);
    EXPECT_EQ(view.frames(), 3U);  // the first call warmed the new context up
}

}  // namespace
}  // namespace vm::ui::shell
