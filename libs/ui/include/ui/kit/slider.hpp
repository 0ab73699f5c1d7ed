#pragma once
// The slider row of one numeric control: the label and value on one line, a coloured track with a
// round thumb under it. It reports what the pointer and the keyboard did in the frame; its caller
// turns that into commands.

#include <optional>
#include <string>
#include <string_view>

namespace vm::develop {
struct ControlSpec;
}

namespace vm::ui::kit::widgets {

struct SliderOut {
    bool changed = false;  // `value` holds a new value
    double value = 0.0;
    bool began = false;  // an interaction began in this frame
    bool ended = false;  // the interaction ended in this frame
    bool reset = false;  // double-click reset to the default
};

// Horizontal layout of a row `width` points wide from `left`; the track is at least 1 point wide.
struct SliderLayout {
    float track_left = 0.0f;
    float track_width = 0.0f;
};
SliderLayout slider_layout(float left, float width) noexcept;

// Draws and runs the row; `label` replaces the control's label (both are translated when drawn).
void slider(SliderOut& out, const develop::ControlSpec& spec, bool enabled,
            std::optional<std::string_view> label, double value);

// The value one arrow-key step away (`direction` +1 or −1, times 5 with Shift).
double nudged(const develop::ControlSpec& spec, double value, int direction);
// The value a typed text stands for: a decimal comma, trailing "%", "K" and spaces accepted.
std::optional<double> typed_value(const develop::ControlSpec& spec, std::string_view text);
// The text shown as the row's value ("0" for every form of zero of a signed control).
std::string shown_value(const develop::ControlSpec& spec, double value);

}  // namespace vm::ui::kit::widgets
