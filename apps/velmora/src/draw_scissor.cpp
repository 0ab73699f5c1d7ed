/*
 * Turns clip rectangles into whole framebuffer pixels and back, so that a frame's commands can be
 * confined to one box. scissor_of gives a command's box; limit_to meets it with the given box,
 * converts the result back to a clip rectangle and runs that through the same arithmetic as a
 * check. It collects the new rectangles first and writes them only once all have passed.
 */
#include "draw_scissor.hpp"

#include <imgui.h>

#include <algorithm>
#include <vector>

namespace vm::app {
namespace {

// The renderer's arithmetic: the clip rectangle in framebuffer pixels, truncated as glScissor's
// integers, the lower-left origin turned back to rows from the top.
PixelBox scissor_box(const ImVec4& clip, const ImDrawData& data, int framebuffer_height) {
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const ImVec2 min((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
    const ImVec2 max((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
    // A rectangle thinner than one pixel passes this test, but its width or height truncates to 0
    // and the box still counts as empty.
    if (max.x <= min.x || max.y <= min.y) return {};
    const int x = static_cast<int>(min.x);
    // Position and size are truncated separately, so rows can shift: with 1000 rows at scale 1, a
    // clip from 900.5 to 950.25 gives y 49 and h 49, hence rows 902 to 951.
    const int y = static_cast<int>(static_cast<float>(framebuffer_height) - max.y);
    const int w = static_cast<int>(max.x - min.x);
    const int h = static_cast<int>(max.y - min.y);
    return PixelBox{x, framebuffer_height - y - h, x + w, framebuffer_height - y};
}

}  // namespace

PixelBox PixelBox::meet(const PixelBox& o) const noexcept {
    // Boxes that don't overlap give reversed edges, which empty() also reports as empty.
    return PixelBox{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

PixelBox PixelBox::join(const PixelBox& o) const noexcept {
    // Without these two checks an empty box at 0,0 would stretch the join to the origin.
    if (empty()) return o;
    if (o.empty()) return *this;
    return PixelBox{std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

PixelBox scissor_of(const ImDrawCmd& cmd, const ImDrawData& data, int framebuffer_height) {
    return scissor_box(cmd.ClipRect, data, framebuffer_height);
}

bool limit_to(ImDrawData& data, const PixelBox& box, int framebuffer_height) {
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    std::vector<ImVec4> clips;
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
            const PixelBox want = scissor_of(cmd, data, framebuffer_height).meet(box);
            if (want.empty()) {
                // A command with nothing left still takes a slot, since the second pass matches
                // rectangles to commands by position.
                clips.emplace_back(0.0f, 0.0f, 0.0f, 0.0f);
                continue;
            }
            const ImVec4 clip(
                static_cast<float>(want.x0) / scale.x + off.x, static_cast<float>(want.y0) / scale.y + off.y,
                static_cast<float>(want.x1) / scale.x + off.x, static_cast<float>(want.y1) / scale.y + off.y);
            if (scissor_box(clip, data, framebuffer_height) != want) return false;
            clips.push_back(clip);
        }
    std::size_t i = 0;
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) cmd.ClipRect = clips[i++];
    return true;
}

}  // namespace vm::app
