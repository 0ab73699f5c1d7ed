#pragma once
// The geometry of the mask overlay on the loupe, apart from drawing: the handle list and its hit
// test, the shape a handle drag makes from the shape at the drag's start, and the brush rings.

#include <cstdint>
#include <develop/masks.hpp>
#include <geom/types.hpp>
#include <optional>
#include <vector>

namespace vm::ui::views::detail {

// Handle codes: the pin; a linear gradient's start and end; a radial gradient's axis handles at 0°,
// 90°, 180° and 270°; its rotation knob.
inline constexpr std::uint8_t kPin = 0;
inline constexpr std::uint8_t kLinearStart = 1;
inline constexpr std::uint8_t kLinearEnd = 2;
inline constexpr std::uint8_t kKnob = 5;
inline constexpr double kHitReach = 10.0;
inline constexpr double kMinRadius = 0.01;
inline constexpr double kCircleSnap = 0.05;
inline constexpr double kKnobReach = 0.08;
inline constexpr double kMinFeatherRing = 0.05;

// One handle of a frame: its component, mask, code and screen position.
struct Handle {
    std::size_t component = 0;
    std::uint32_t mask = 0;
    std::uint8_t code = 0;
    float x = 0.0f;
    float y = 0.0f;
};

// The entry to act on for a pointer at (x, y): within 10 points, the selected mask's entries before
// the others, then the nearer; an equal distance keeps the earlier entry.
std::optional<Handle> hit_test(const std::vector<Handle>& handles, float x, float y,
                               std::optional<std::uint32_t> selected);

// The factors that turn long-side units into normalised units on each axis, for the displayed
// photo's screen width and height.
struct Proportions {
    double gx = 1.0;
    double gy = 1.0;
};
Proportions proportions(double width, double height);

// A radial shape's point at `degrees` along its ellipse, in normalised coordinates.
geom::Point radial_point(const develop::shape::Radial& r, double degrees, Proportions g);
// The rotation knob's position.
geom::Point knob_point(const develop::shape::Radial& r, Proportions g);
// The first painting point of a brush's strokes (none when every stroke erases or it has none).
std::optional<geom::Point> brush_pin(const develop::shape::Brush& b);

// The shape a drag of handle `code` makes from `start`, the pointer at `cur` and pressed at `origin`
// (normalised); `keep_proportions` is the option key.
develop::MaskShape dragged_shape(const develop::MaskShape& start, std::uint8_t code, geom::Point cur,
                                 geom::Point origin, Proportions g, bool keep_proportions);

// The brush's outer radius for a size on a displayed photo of `width` × `height` points, and the
// inner ring's radius for a feather (never below 5 % of the outer).
double brush_radius(double size, double width, double height);
double feather_radius(double outer, double feather);

}  // namespace vm::ui::views::detail
