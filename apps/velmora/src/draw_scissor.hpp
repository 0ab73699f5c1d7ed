#pragma once
// The pixels a draw command may paint, as the toolkit's OpenGL renderer sets its scissor box from the
// command's clip rectangle, and the limiting of a frame's commands to a box of pixels: a command then
// paints exactly the pixels of its own box that lie in the given one, as it would have painted them.
//
//   const PixelBox b = scissor_of(cmd, data);           // rows from the top
//   if (limit_to(data, PixelBox{0, 900, 400, 1000})) {}  // the frame's commands paint only that band

struct ImDrawCmd;
struct ImDrawData;

namespace vm::app {

// Columns [x0, x1) and rows [y0, y1) of the framebuffer, rows counted from the top.
struct PixelBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    bool empty() const noexcept { return x1 <= x0 || y1 <= y0; }
    PixelBox meet(const PixelBox& o) const noexcept;
    PixelBox join(const PixelBox& o) const noexcept;  // the least box holding both
    bool operator==(const PixelBox&) const = default;
};

// The renderer's scissor box of `cmd` in a framebuffer `framebuffer_height` rows high; empty when the
// renderer skips the command.
PixelBox scissor_of(const ImDrawCmd& cmd, const ImDrawData& data, int framebuffer_height);
// Narrows every command's clip rectangle of `data` so that the renderer's scissor box becomes its own
// box within `box`. False, with `data` unchanged, when some narrowed rectangle would not give that box
// exactly (a framebuffer scale whose arithmetic does not come back to whole pixels).
bool limit_to(ImDrawData& data, const PixelBox& box, int framebuffer_height);

}  // namespace vm::app
