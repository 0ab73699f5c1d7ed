#pragma once
// The crop tool on the photo: the dimmed outside, the rotated frame, the composition guide, eight
// handles, and the drags that move, resize and rotate the crop through the engine's crop commands;
// the straighten line and the guided-upright guides, which share its entry point.

#include <array>
#include <cstdint>
#include <optional>
#include <ui/shell/state.hpp>
#include <ui/views/detail/photo_tools.hpp>
#include <vector>

namespace vm::ui::views::detail {

namespace crop_overlay {

struct UnitPoint {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const UnitPoint&) const = default;
};
using Polyline = std::vector<UnitPoint>;

// The guide of `kind` in unit crop coordinates (0 … 1 across and down from the crop's top-left
// corner) for a crop drawn w × h points; bit 0 of `orientation` mirrors the triangle and spiral left
// to right, bit 1 top to bottom. Lengths below 0.001 (or not numbers) count as 0.001.
std::vector<Polyline> paths(shell::CropOverlay kind, std::uint8_t orientation, float w, float h);

// The first handle (0 … 7, corners first) within 12 points of `p` among the handles of the screen
// quad q0 … q3 (top-left, top-right, bottom-right, bottom-left).
std::optional<std::uint8_t> handle_at(const std::array<ScreenPoint, 4>& quad, ScreenPoint p);
// The position of handle 0 … 7 of the quad.
ScreenPoint handle_position(const std::array<ScreenPoint, 4>& quad, std::uint8_t handle);

// The angle a rotation drag sends: start + (pointer angle − start pointer angle) in degrees, within
// ±45, rounded to hundredths (halves away from zero).
double rotated_angle(double start, float start_pointer, float pointer);

}  // namespace crop_overlay

// The angle a straighten line of (dx, dy) points sends: the line folded to the nearer axis, negated,
// in hundredths of a degree (halves away from zero); none for a line of 8 points or less.
std::optional<double> straighten_angle(float dx, float dy);

// One frame of the crop tool (and of the straighten and guided-upright tools it hands over to) over
// the photo at `placement`, whose frame shows the whole photo without crop.
void crop_overlay_frame(shell::VelmoraApp& app, const ToolInput& in, const ImagePlacement& placement,
                        const pipeline::geometry::Frame& frame, const develop::DevelopSettings& settings);

// One frame of the straighten line; `embedded` when the crop tool hands over (the command key at the
// drag start), false for the standalone tool.
void straighten_overlay(shell::VelmoraApp& app, const ToolInput& in, bool embedded);

// One frame of the guided-upright tool: the stored guides and the guide being drawn.
void upright_overlay(shell::VelmoraApp& app, const ToolInput& in, const ImagePlacement& placement,
                     const pipeline::geometry::Frame& frame, const develop::DevelopSettings& settings);

}  // namespace vm::ui::views::detail
