/*
 * Draws small GUI frames without a window or a renderer and hands their draw data to a
 * FrameSignature, which remembers the last frame it was given. The first test walks through a
 * sequence of frames and checks when a frame counts as equal to the kept one. The second checks
 * the box of pixels that a partly different frame would repaint, from above (it stays within the
 * changed window) and from below (it covers what had to change). Each question to the signature
 * also replaces the frame it keeps, so the order of the calls and of the table rows matters.
 */
#include "frame_signature.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vm::app {
namespace {

// A GUI context of its own with a built font atlas, drawing one small window per frame.
class Frames {
  public:
    // The display size matches the 320 by 200 framebuffer the tests pass on, and the fixed time
    // step keeps frames repeatable. Without an ini file, no window state is carried over from
    // another run.
    Frames() : ctx_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(320, 200);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // The pixels are not used: asking for them builds the atlas, which NewFrame needs when no
        // renderer backend is there to do it.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    }
    // The destructor destroys the context, so a copy would destroy it a second time.
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;
    ~Frames() { ImGui::DestroyContext(ctx_); }

    // The draw data belongs to the context and holds only until the next frame begins, so use the
    // result before calling draw again.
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

    // ImGui knows a window by its name, so the same name in a later frame is the same window,
    // moved or with other text.
    struct Window {
        const char* name;
        ImVec2 pos;
        std::string text;
    };
    // One frame of fixed-size windows, drawn in order; `rects` gets each window's rectangle in pixels with
    // kMargin more around it, for its border's soft edge outside the rectangle.
    const ImDrawData& draw(const std::vector<Window>& windows, std::vector<PixelBox>* rects = nullptr) {
        ImGui::NewFrame();
        if (rects != nullptr) rects->clear();
        for (const Window& w : windows) {
            ImGui::SetNextWindowPos(w.pos);
            ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight));
            // With no title bar, scrollbar or resize grip, and a fixed size, a change of text
            // leaves the window's own shape alone.
            ImGui::Begin(w.name, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoDecoration);
            ImGui::TextUnformatted(w.text.c_str());
            ImGui::End();
            // Boxes are in the order of `windows`, so an index serves both. A window at (10, 10)
            // gives 8, 8 to 132, 72.
            if (rects != nullptr)
                rects->push_back(PixelBox{static_cast<int>(w.pos.x) - kMargin,
                                          static_cast<int>(w.pos.y) - kMargin,
                                          static_cast<int>(w.pos.x + kWindowWidth) + kMargin,
                                          static_cast<int>(w.pos.y + kWindowHeight) + kMargin});
        }
        ImGui::Render();
        return *ImGui::GetDrawData();
    }

    static constexpr float kWindowWidth = 120.0f;
    static constexpr float kWindowHeight = 60.0f;
    static constexpr int kMargin = 2;

  private:
    ImGuiContext* ctx_;
};

bool inside(const PixelBox& inner, const PixelBox& outer) {
    return inner.meet(outer) == inner;
}

TEST(FrameSignature, AFrameEqualsTheOneShownOnlyWhenItWouldPaintTheSame) {
    Frames frames;
    // The window sizes itself to its text over the first frames, then every frame is the same.
    FrameSignature shown;
    // Ends at the first frame equal to the one before it.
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
    // Each row is compared with the frame the row before left behind. The texture count therefore
    // differs once, when it goes from 0 to 1, and is steady afterwards. A frame with a callback
    // never counts as the same, even when repeated, and the first frame after it differs too.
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

TEST(FrameSignature, AFrameThatDiffersInPartPaintsOtherPixelsOnlyWhereItsDifferingTrianglesLie) {
    Frames frames;
    using W = Frames::Window;
    // The windows cover 10, 10 to 130, 70 and 180, 120 to 300, 180. They lie apart even with their
    // margins, so a change in one cannot touch the other's box.
    const W steady_a{"a", ImVec2(10, 10), "one"};
    const W steady_b{"b", ImVec2(180, 120), "left alone"};
    FrameSignature shown;
    int frame = 0;
    while (!shown.same_as_kept(frames.draw({steady_a, steady_b}), 320, 200, 0) && frame < 10) ++frame;
    ASSERT_LT(frame, 10) << "the windows' frames never settled";
    struct Step {
        const char* what;
        std::vector<W> windows;
        int within;          // the changed pixels lie in this window's rectangle, in this frame or the last
        bool reaches_other;  // they also lie in the other window's
    };
    // Each row changes one window against the row before. The last moves "b" to 100, 40, where it
    // overlaps "a" from 100, 40 to 130, 70.
    const Step steps[] = {
        {"other text in the first window", {{"a", ImVec2(10, 10), "two"}, steady_b}, 0, false},
        {"other text in the second window",
         {{"a", ImVec2(10, 10), "two"}, {"b", ImVec2(180, 120), "changed"}},
         1,
         false},
        {"a longer text in the first window",
         {{"a", ImVec2(10, 10), "two and more"}, {"b", ImVec2(180, 120), "changed"}},
         0,
         false},
        {"the second window moved over the first",
         {{"a", ImVec2(10, 10), "two and more"}, {"b", ImVec2(100, 40), "changed"}},
         1,
         true},
    };
    // Drawn only to learn the rectangles; the signature already keeps this same steady frame.
    std::vector<PixelBox> last;
    (void)frames.draw({steady_a, steady_b}, &last);
    for (const Step& s : steps) {
        std::vector<PixelBox> now;
        const auto changed = shown.changed_since_kept(frames.draw(s.windows, &now), 320, 200, 0);
        ASSERT_TRUE(changed.has_value()) << s.what;
        EXPECT_FALSE(changed->empty()) << s.what;
        // A moved window also uncovers pixels where it was, so its old and new rectangles both
        // count.
        const PixelBox mine =
            now[static_cast<std::size_t>(s.within)].join(last[static_cast<std::size_t>(s.within)]);
        const std::size_t other = s.within == 0 ? 1 : 0;
        EXPECT_TRUE(inside(*changed, mine)) << s.what;
        EXPECT_EQ(!changed->meet(now[other]).empty(), s.reaches_other) << s.what;
        if (s.reaches_other) {
            // The window moved: every pixel it covered before and covers now.
            const auto shrunk = [](const PixelBox& b) {
                // Takes off the margin and as much again of the window's edge: 98, 38 to 222, 102
                // becomes 102, 42 to 218, 98.
                constexpr int kIn = 2 * Frames::kMargin;
                return PixelBox{b.x0 + kIn, b.y0 + kIn, b.x1 - kIn, b.y1 - kIn};
            };
            const auto w = static_cast<std::size_t>(s.within);
            EXPECT_TRUE(inside(shrunk(now[w]), *changed)) << s.what << ": where the window is now";
            EXPECT_TRUE(inside(shrunk(last[w]), *changed)) << s.what << ": where it was";
        }
        // An unchanged frame gives no value at all, not an empty box.
        EXPECT_FALSE(shown.changed_since_kept(frames.draw(s.windows), 320, 200, 0).has_value())
            << s.what << ": the same frame again";
        last = now;
    }
    // The windows' triangles all draw with the font atlas's texture (1).
    const std::vector<W> final_frame{{"a", ImVec2(10, 10), "two and more"}, steady_b};
    // The next call makes the final frame the kept one, so the checks after it differ only in
    // textures or framebuffer size.
    std::vector<PixelBox> rects;
    (void)shown.changed_since_kept(frames.draw(final_frame, &rects), 320, 200, 0);
    const std::uint64_t atlas[] = {1};
    const std::uint64_t unused[] = {99};
    EXPECT_FALSE(shown.changed_since_kept(frames.draw(final_frame), 320, 200, 1, unused).has_value())
        << "a texture no triangle draws with changed";
    // The count rises again, and this time the named texture is the one both windows draw with, so
    // the same triangles must be painted anew.
    const auto retextured = shown.changed_since_kept(frames.draw(final_frame), 320, 200, 2, atlas);
    ASSERT_TRUE(retextured.has_value()) << "the texture the windows draw with changed";
    EXPECT_TRUE(inside(*retextured, rects[0].join(rects[1])));
    EXPECT_TRUE(inside(PixelBox{20, 20, 120, 60}, *retextured)) << "the first window's inside";
    EXPECT_TRUE(inside(PixelBox{190, 130, 290, 170}, *retextured)) << "the second window's inside";
    // Without a list of textures any triangle might be affected, so the whole framebuffer is the
    // answer.
    EXPECT_EQ(shown.changed_since_kept(frames.draw(final_frame), 320, 200, 3), (PixelBox{0, 0, 320, 200}))
        << "a texture changed, none named";
    EXPECT_EQ(shown.changed_since_kept(frames.draw(final_frame), 640, 200, 3), (PixelBox{0, 0, 640, 200}))
        << "another framebuffer width";
}

}  // namespace
}  // namespace vm::app
