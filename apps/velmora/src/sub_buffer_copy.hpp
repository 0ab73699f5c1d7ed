#pragma once
// Shows a box of a window's back buffer on the window without a swap, through GLX_MESA_copy_sub_buffer:
// the back buffer keeps what it holds (a swap leaves it undefined), so that the next frame paints only
// the pixels that changed and only those go to the window. None where the window's OpenGL context lacks
// the extension.
//
// The back buffer takes a new size of the window only at a swap (Mesa's GLX): until then a copy of the
// window's box reads outside it (the X server refuses the copy and ends the program) or rows counted from
// another bottom (the picture slides). After a change of size the frames are swapped until
// `has_size` finds the back buffer as large as the framebuffer; only then are parts copied.
//
//   if (auto copy = SubBufferCopy::of(window)) copy->show(box, framebuffer_height);

#include <optional>

#include "draw_scissor.hpp"

struct GLFWwindow;
struct _XDisplay;  // Xlib's Display

namespace vm::app {

class SubBufferCopy {
  public:
    // For `window`, whose context is current.
    static std::optional<SubBufferCopy> of(GLFWwindow* window);
    // Shows `box` (rows from the top) of the back buffer of a framebuffer `framebuffer_height` rows high.
    void show(const PixelBox& box, int framebuffer_height) const;
    // Whether the current context's back buffer is `width` x `height` pixels: its last pixel can be read
    // and the pixels past it cannot (a read of the back buffer is clipped to its size). Reads pixels the
    // frame has painted; false where the read does not behave so.
    static bool has_size(int width, int height);

  private:
    using Copy = void (*)(_XDisplay* display, unsigned long drawable, int x, int y, int width, int height);
    SubBufferCopy(_XDisplay* display, unsigned long drawable, Copy copy)
        : display_(display), drawable_(drawable), copy_(copy) {}

    _XDisplay* display_;
    unsigned long drawable_;
    Copy copy_;
};

}  // namespace vm::app
