#pragma once
// The loupe's point tools: the pickers and the colour-range sampler that turn a click on the photo into
// a develop command at a normalized image point, the targeted adjustment that turns a vertical drag
// into steps, the red-eye overlay of the Red Eye card, and the reference grid drawn while a geometry
// slider is dragged.
//
// Entry points for the views that host them:
// - `read_pointer` once a frame, right after the item whose interaction the tools follow;
// - `point_tool` while "tool" names a point tool and no zoom or pan gesture acted;
// - `red_eye_overlay` while the Red Eye card is open;
// - `geometry_grid` every frame (it draws only while a geometry slider is dragged).

#include <cstddef>
#include <optional>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/shell/modes.hpp>
#include <ui/views/detail/placement.hpp>
#include <ui/views/detail/screen_point.hpp>
#include <variant>
#include <vector>

struct ImDrawList;

namespace vm::develop {
struct RedEye;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::detail {

// A targeted-adjustment drag: where it started (normalized) and the fraction of a step not sent yet.
struct TargetedDrag {
    geom::Point start;
    float accumulator = 0.0f;
};
// A red-eye drag: where it started (normalized).
struct RedEyeDrag {
    geom::Point start;
};
using PointGesture = std::variant<std::monostate, TargetedDrag, RedEyeDrag>;

// What the point tools keep from frame to frame.
struct PointTools {
    PointGesture gesture;
    bool dragging = false;  // the toolkit saw a drag of the followed item last frame
};

// One frame's pointer over the followed item.
struct Pointer {
    std::optional<ScreenPoint> position;  // the interaction position
    std::optional<ScreenPoint> origin;    // where the button went down
    bool hovered = false;
    bool clicked = false;  // a primary click: released over the item without a drag
    bool drag_started = false;
    bool dragging = false;
    bool drag_stopped = false;
    float dy = 0.0f;  // this frame's vertical movement, in points
    bool shift = false;
};

// The pointer of the last drawn item ("loupe"), with `tools.dragging` brought up to date.
Pointer read_pointer(PointTools& tools, bool hovered, bool active);

// Whether the tool takes the loupe's pointer.
bool is_point_tool(shell::Tool tool);

// Runs the armed tool of "tool" on this frame's pointer over the image of `placement`: the pickers and
// the sampler on a click, targeted adjustments on a drag. Sets the tool's cursor while hovered.
void point_tool(shell::VelmoraApp& app, PointTools& tools, const ImagePlacement& placement,
                const Pointer& in);

// Adds −dy / 2 to the accumulator and answers the whole steps in it (truncated toward zero), leaving the
// fraction: moving up by 2 points is one step up.
int targeted_steps(float& accumulator, float dy);

// The displayed long side of the image in points: the larger screen length of the normalized units.
float long_side(const ImagePlacement& placement);

// A red-eye correction made by a drag from `start` (normalized) to screen point `end`: the normalized
// midpoint and the radii as fractions of the long side; none when either radius is at most 0.002.
struct RedEyeShape {
    geom::Point center;
    float rx = 0.0f;
    float ry = 0.0f;
};
std::optional<RedEyeShape> red_eye_from_drag(const ImagePlacement& placement, geom::Point start,
                                             ScreenPoint end);

// The first correction whose ellipse (radii at least 4 points) holds screen point `p`.
std::optional<std::size_t> red_eye_at(const std::vector<develop::RedEye>& eyes,
                                      const ImagePlacement& placement, ScreenPoint p);

// The red-eye overlay: the corrections drawn, a drag adds one with "redeye.add", a click selects one.
void red_eye_overlay(shell::VelmoraApp& app, PointTools& tools, ImDrawList& dl,
                     const ImagePlacement& placement, const Pointer& in,
                     const std::vector<develop::RedEye>& eyes);

// The reference grid over `image`: x of the vertical lines and y of the horizontal ones.
struct GridLines {
    std::vector<float> xs;
    std::vector<float> ys;
};
GridLines geometry_grid_lines(const kit::Rect& image);

// Draws the reference grid over `image` while the slider being dragged is a geometry control.
void geometry_grid(const shell::VelmoraApp& app, ImDrawList& dl, const kit::Rect& image);

}  // namespace vm::ui::views::detail
