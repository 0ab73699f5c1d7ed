#include "font_build.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <ui/kit/fonts.hpp>

namespace vm::app {
namespace {

// The atlas built beside the caller holds the pixels it would have had built in place, and no GUI context
// is current until the caller waits for it, when the one current before comes back.
TEST(FontBuild, BuildsTheAtlasBesideWithNoContextCurrentMeanwhile) {
    ImFontAtlas in_place;
    ui::kit::fonts::install(in_place);
    unsigned char* expected = nullptr;
    int expected_w = 0, expected_h = 0;
    in_place.GetTexDataAsAlpha8(&expected, &expected_w, &expected_h);
    ASSERT_NE(expected, nullptr);

    ImFontAtlas atlas;
    ui::kit::fonts::install(atlas);
    ImGuiContext* context = ImGui::CreateContext(&atlas);
    {
        FontBuild build(atlas);
        EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
        build.wait();
        EXPECT_EQ(ImGui::GetCurrentContext(), context);
        build.wait();  // once is enough
        EXPECT_EQ(ImGui::GetCurrentContext(), context);
    }
    EXPECT_EQ(ImGui::GetCurrentContext(), context);
    ASSERT_TRUE(atlas.IsBuilt());
    unsigned char* built = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsAlpha8(&built, &w, &h);
    ASSERT_EQ(w, expected_w);
    ASSERT_EQ(h, expected_h);
    EXPECT_EQ(std::memcmp(built, expected, static_cast<std::size_t>(w) * static_cast<std::size_t>(h)), 0);
    ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace vm::app
