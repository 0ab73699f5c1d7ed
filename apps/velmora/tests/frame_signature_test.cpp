#include "frame_signature.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <string>

namespace vm::app {
namespace {

// A GUI context of its own with a built font atlas, drawing one small window per frame.
class Frames {
  public:
    Frames() : ctx_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(320, 200);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    }
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;
    ~Frames() { ImGui::DestroyContext(ctx_); }

    const ImDrawData& draw(const std::string& text, bool callback = false) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted(text.c_str());
        if (callback)
            ImGui::GetWindowDrawList()->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
        ImGui::End();
        ImGui::Render();
        return *ImGui::GetDrawData();
    }

  private:
    ImGuiContext* ctx_;
};

TEST(FrameSignature, AFrameEqualsTheOneShownOnlyWhenItWouldPaintTheSame) {
    Frames frames;
    // The window sizes itself to its text over the first frames, then every frame is the same.
    FrameSignature shown;
    int frame = 0;
    while (!shown.same_as_kept(frames.draw("one"), 320, 200, 0) && frame < 10) ++frame;
    ASSERT_LT(frame, 10) << "the window's frames never settled";
    struct Step {
        const char* what;
        std::string text;
        int width;
        std::uint64_t texture_changes;
        bool forget_first;
        bool callback;
        bool same;
    };
    const Step steps[] = {
        {"the steady frame", "one", 320, 0, false, false, true},
        {"again", "one", 320, 0, false, false, true},
        {"other text", "two", 320, 0, false, false, false},
        {"the other text again", "two", 320, 0, false, false, true},
        {"a texture changed", "two", 320, 1, false, false, false},
        {"no further change", "two", 320, 1, false, false, true},
        {"another framebuffer width", "two", 640, 1, false, false, false},
        {"the window lost its contents", "two", 640, 1, true, false, false},
        {"after it was drawn again", "two", 640, 1, false, false, true},
        {"a draw callback", "two", 640, 1, false, true, false},
        {"the callback again", "two", 640, 1, false, true, false},
        {"without the callback", "two", 640, 1, false, false, false},
        {"then steady", "two", 640, 1, false, false, true},
    };
    for (const Step& s : steps) {
        if (s.forget_first) shown.forget();
        EXPECT_EQ(shown.same_as_kept(frames.draw(s.text, s.callback), s.width, 200, s.texture_changes),
                  s.same)
            << s.what;
    }
}

}  // namespace
}  // namespace vm::app
