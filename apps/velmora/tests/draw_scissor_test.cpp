/*
 * Checks that limiting a frame's draw commands to a pixel box leaves each command the overlap of
 * its old scissor and that box. Commands are built by hand for several scales and origins, and
 * their scissors are read before and after limit_to, which edits the clip rectangles in place.
 * When limit_to returns false, the rectangles must be untouched.
 */
#include "draw_scissor.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <vector>

namespace vm::app {
namespace {

// Must agree with the 200 that DisplaySize is derived from below.
constexpr int kFramebufferHeight = 200;

// Clip rectangles off whole pixels, one of them outside the box and one across its edges.
const ImVec4 kClips[] = {
    {0.0f, 0.0f, 320.0f, 200.0f},     {10.5f, 20.25f, 100.75f, 60.5f}, {40.2f, 50.7f, 41.9f, 90.1f},
    {250.0f, 150.0f, 300.0f, 190.0f}, {-5.0f, -3.5f, 64.5f, 33.3f},
};

TEST(DrawScissor, LimitedCommandsPaintTheirOwnPixelsWithinTheBoxAndNoOthers) {
    struct Case {
        const char* what;
        ImVec2 display_pos;
        ImVec2 scale;
        PixelBox box;
    };
    // The boxes are in framebuffer pixels, while the clips are in points.
    const Case cases[] = {
        {"one pixel a point", {0.0f, 0.0f}, {1.0f, 1.0f}, {30, 25, 90, 70}},
        {"the whole framebuffer", {0.0f, 0.0f}, {1.0f, 1.0f}, {0, 0, 320, 200}},
        {"two pixels a point", {0.0f, 0.0f}, {2.0f, 2.0f}, {41, 33, 161, 121}},
        {"a display moved off the origin", {100.0f, 40.0f}, {1.0f, 1.0f}, {7, 3, 51, 47}},
        {"one and a half pixels a point", {0.0f, 0.0f}, {1.5f, 1.5f}, {13, 31, 77, 119}},
    };
    for (const Case& c : cases) {
        ImDrawList list(nullptr);
        for (ImVec4 clip : kClips) {
            ImDrawCmd cmd;
            // Clip rectangles share the display's coordinates, so 10.5 becomes 110.5 when the
            // display starts at 100.
            cmd.ClipRect = ImVec4(clip.x + c.display_pos.x, clip.y + c.display_pos.y,
                                  clip.z + c.display_pos.x, clip.w + c.display_pos.y);
            list.CmdBuffer.push_back(cmd);
        }
        ImDrawList* lists[] = {&list};
        ImDrawData data;
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.DisplayPos = c.display_pos;
        // Keeps the framebuffer at 320 by 200 pixels: at scale 2 the display is 160 by 100 points.
        data.DisplaySize = ImVec2(320.0f / c.scale.x, 200.0f / c.scale.y);
        data.FramebufferScale = c.scale;
        std::vector<PixelBox> before;
        for (const ImDrawCmd& cmd : list.CmdBuffer)
            before.push_back(scissor_of(cmd, data, kFramebufferHeight));
        // Copied before the call, since limit_to overwrites the originals.
        std::vector<ImVec4> clips_before;
        for (const ImDrawCmd& cmd : list.CmdBuffer) clips_before.push_back(cmd.ClipRect);
        const bool limited = limit_to(data, c.box, kFramebufferHeight);
        for (std::size_t i = 0; i < before.size(); ++i) {
            const PixelBox after = scissor_of(list.CmdBuffer[static_cast<int>(i)], data, kFramebufferHeight);
            if (!limited) {
                // Compares bits, so even 0.0 turning into -0.0 counts as a change.
                EXPECT_EQ(std::memcmp(&list.CmdBuffer[static_cast<int>(i)].ClipRect, &clips_before[i],
                                      sizeof(ImVec4)),
                          0)
                    << c.what << ": command " << i << " changed although the limit was refused";
                continue;
            }
            const PixelBox want = before[i].meet(c.box);
            // The clip starting at x 250 misses the first case's box; such results need only be
            // empty, whatever their coordinates.
            if (want.empty()) {
                EXPECT_TRUE(after.empty()) << c.what << ": command " << i;
            } else {
                EXPECT_EQ(after, want) << c.what << ": command " << i;
            }
        }
        // At 1.5, an edge such as 13 / 1.5 has no exact float, so either answer is accepted there.
        if (c.scale.x == 1.0f || c.scale.x == 2.0f) {
            EXPECT_TRUE(limited) << c.what << ": whole pixels come back whole";
        }
    }
}

}  // namespace
}  // namespace vm::app
