#pragma once
// What the pointer and the keyboard did to one rectangle of a widget in this frame, the keyboard
// focus that Tab and Shift+Tab move through the focusable rectangles, and the keys a widget used up
// in the frame so that later handlers leave them alone.

#include <cstdint>
#include <optional>
#include <ui/kit/geometry.hpp>

namespace vm::ui::kit {

enum class Sense : std::uint8_t { Hover, Click, ClickAndDrag };

struct Response {
    Rect rect;
    bool enabled = true;
    bool hovered = false;
    bool clicked = false;         // primary press and release without a drag, or Space/Enter on the focus
    bool double_clicked = false;  // the second primary press of a double click, over the rectangle
    bool drag_started = false;
    bool dragged = false;  // a drag of this rectangle is under way (also in its first frame)
    bool drag_stopped = false;
    bool focused = false;
    std::optional<float> pointer_x;  // the pointer, when the toolkit knows where it is
    std::optional<float> pointer_y;
    float drag_dx = 0.0f;  // horizontal pointer movement since the previous frame during a drag
};

// The response of `rect` (window coordinates) for the toolkit identifier `id`. A rectangle that
// senses clicks takes part, when `focusable`,
// in the keyboard focus order of the frame.
Response interact(std::uint32_t id, const Rect& rect, Sense sense, bool focusable = true);

namespace keyboard {

// Marks a key (input key code) as used up in this frame; `consumed` asks.
void consume(int key);
bool consumed(int key);

// A modal layer (a dialog's or a notice's dimming layer) was drawn in this frame; `modal_shown` asks.
// `behind_modal` holds from the start of a frame after one in which a modal layer was drawn until the
// layer is drawn again: the widgets drawn then lie below it and get no key.
void modal_drawn();
bool modal_shown();
bool behind_modal();

// The focused identifier (0: none); `focus` sets it.
std::uint32_t focused();
void focus(std::uint32_t id);

}  // namespace keyboard
}  // namespace vm::ui::kit
