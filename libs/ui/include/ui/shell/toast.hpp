#pragma once
// The toast (the application's one transient message, drawn over the central view and faded out in
// its last quarter second) and the centred two-line message of a view with nothing to show.

#include <cstdint>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/theme.hpp>

namespace vm::ui::shell {

class VelmoraApp;

// How long a toast shows: a confirmation, and an error or a warning.
inline constexpr double kConfirmToastSeconds = 1.4;
inline constexpr double kErrorToastSeconds = 6.0;

inline constexpr float kToastFont = 14.0f;
inline constexpr float kToastMinWrap = 200.0f;
inline constexpr float kToastMaxWrap = 720.0f;

// How a toast looks at one instant: its colours, faded, and the width its text wraps at.
struct ToastLook {
    kit::Rgba background;
    kit::Rgba text;
    float wrap = 0.0f;
};

// `tint`: 0 for none, 1 … 5 for the colour labels red … purple. `text_colour`: the theme's text.
ToastLook toast_look(std::uint8_t tint, double expiry, double now, float canvas_width, kit::Rgba text_colour);
// The toast's box for a laid-out text of `text_w` × `text_h` over the canvas.
kit::Rect toast_box(float text_w, float text_h, const kit::Rect& canvas);

// Draws the toast over the recorded canvas rectangle and removes it once expired; asks for the next
// frame while it is shown.
void toast(VelmoraApp& app);

// `title` and `hint` (English, translated here) centred on `rect`, in the current window's painter.
void empty_message(const kit::Rect& rect, std::string_view title, std::string_view hint);

}  // namespace vm::ui::shell
