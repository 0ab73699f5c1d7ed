#pragma once
// The built-in creative profiles: fixed recipes of slider changes scaled by the profile amount.

#include <develop/settings.hpp>
#include <optional>
#include <vector>

namespace vm::pipeline::profiles {

// The settings to render with the built-in profile applied, or none when the profile changes nothing
// (amount 0, "vm.color", an empty, unknown or "lut:" id).
std::optional<develop::DevelopSettings> effective(const develop::DevelopSettings& settings);
// Squeezes a point curve's output into lift..top (black level b, white level w, amount factor x).
void fade(std::vector<geom::Point>& curve, double black, double white, double x);
// Adds the tint (hue in degrees, saturation, luminance) × x to a grading wheel as a colour vector.
void wheel(develop::Wheel& wheel, double hue, double sat, double lum, double x);

}  // namespace vm::pipeline::profiles
