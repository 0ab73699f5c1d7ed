#pragma once
// The colour-grading flyout of the Color section: hue wheels for the shadows, midtones and highlights
// whose handle sets a range's hue (angle) and saturation (distance), then the luminance, blending and
// balance sliders.

#include <array>
#include <string_view>
#include <ui/kit/theme.hpp>

namespace vm::develop {
struct DevelopSettings;
}
namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit::grading {

struct Wheel {
    std::string_view key;    // "midtones", "shadows", "highlights"
    std::string_view label;  // English
    float cx = 0.0f;
    float cy = 0.0f;
    float radius = 0.0f;
};

// The three wheels in drawing order in a grading area `width` wide whose top-left corner is (left, top).
std::array<Wheel, 3> wheels(float left, float top, float width);
// The colour of the hue disc's rim at angle `a` (radians): the hue circle at value 0.8, saturation 0.75.
kit::Rgba rim_colour(float a);

struct HueSat {
    double hue = 0.0;  // degrees, counter-clockwise from the right, whole
    double sat = 0.0;  // 0…100, whole
};
// What a pointer at (px, py) sets on a wheel centred at (cx, cy) with radius r.
HueSat at_pointer(float px, float py, float cx, float cy, float r);

void body(shell::VelmoraApp& app, const develop::DevelopSettings& settings);

}  // namespace vm::ui::panels::edit::grading
