#pragma once
// A side panel on the left or right edge of the free part of the window, filled and outlined, whose
// width the user changes by dragging its inner edge. The width is kept by the caller (in the UI state)
// and given in every frame; the panel only reports a new width while its edge is dragged.

#include <string_view>
#include <type_traits>
#include <ui/kit/geometry.hpp>
#include <ui/kit/theme.hpp>

namespace vm::ui::kit::side {

struct WidthRange {
    float min = 0.0f;
    float def = 0.0f;  // used when the stored width is not a finite number
    float max = 0.0f;
};

struct PanelFrame {
    Rgba fill;
    Rgba stroke;  // 1-point outline
};

struct SideWidth {
    bool changed = false;  // true while the edge is dragged; `width` is then the new width
    float width = 0.0f;
};

// What the rest of the window keeps beside a side panel, unless that makes the panel narrower than
// its minimum.
inline constexpr float kKeepFree = 360.0f;

// The largest width usable in `avail_width` with `other` points kept for a panel on the opposite side:
// min(range.max, max(range.min, avail_width − other − kKeepFree)).
float usable_max(const WidthRange& range, float avail_width, float other) noexcept;
// The stored width clamped to the range (its default when not finite), then limited to `maxw`.
float shown_width(const WidthRange& range, float stored, float maxw) noexcept;
// The width given by the pointer's x while the edge is dragged: its distance from the panel's outer edge
// of `avail`, rounded to the nearest whole point (halves away from zero), clamped to range.min … maxw.
float dragged_width(bool left, const Rect& avail, float pointer_x, const WidthRange& range,
                    float maxw) noexcept;
// The panel's rectangle at `width` on the given edge of `avail`.
Rect side_rect(bool left, const Rect& avail, float width) noexcept;

namespace detail {
using BodyFn = void (*)(void* context);
SideWidth resizable_side(bool left, std::string_view name, const Rect& avail, const PanelFrame& frame,
                         const WidthRange& range, float width, float other, void* context, BodyFn body);
}  // namespace detail

// Draws the panel named `name` (registered as "panel:{name}") on the left (`left`) or right edge of
// `avail`, calls `body()` inside it, and handles the drag of its inner edge (the handle's id is the
// name followed by "__resize").
template <class F>
SideWidth resizable_side(bool left, std::string_view name, const Rect& avail, const PanelFrame& frame,
                         const WidthRange& range, float width, float other, F&& body) {
    return detail::resizable_side(left, name, avail, frame, range, width, other, &body,
                                  [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); });
}

}  // namespace vm::ui::kit::side
