#pragma once
// What the modal windows (the dialog frame and the notices window) share: the dim layer over the whole
// window, and the automation names of a frame in which the toolkit only measured the window.

#include <cstddef>
#include <string_view>

namespace vm::ui::kit::modal {

// An area over the whole window painted black at alpha 140 of 255, in front of everything drawn before
// it: it takes the clicks, drags and wheel meant for what lies below, and the keyboard leaves the
// widgets below it alone (`keyboard::behind_modal`). True when the primary button was pressed on it in
// this frame.
bool dim_layer(std::string_view id);

// Marks the frame's list of automation names; `end` drops what was added since when the current
// window is hidden in this frame (the toolkit's first frame of a window fitted to its content, whose
// rectangles are not where the window will be).
class Names {
  public:
    Names();
    void end(bool hidden) const;

  private:
    std::size_t size_;
};

}  // namespace vm::ui::kit::modal
