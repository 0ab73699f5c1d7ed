// The loupe's point tools: pickers, the colour-range sampler, targeted adjustments, red-eye drags and
// the geometry grid.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <develop/retouch.hpp>
#include <json/value.hpp>
#include <numbers>
#include <string>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/detail/point_tools.hpp>

namespace vm::ui::views::detail {
namespace {

constexpr std::string_view kCurveTarget = "curve";
constexpr std::string_view kGeometryPrefix = "geometry.";

constexpr float kPointsPerStep = 2.0f;  // moving up by this many points is one step up
// A fraction of the photo's long side, like the radii it is compared with. On a side of 1000
// points a drag has to span more than 4 points on both axes.
constexpr float kMinRedEyeRadius = 0.002f;
constexpr float kMinHitRadius = 4.0f;  // points
constexpr float kPointCrossArm = 4.0f;
constexpr float kSelectedStroke = 1.5f;
constexpr float kStroke = 1.0f;
constexpr kit::Rgba kSelected{255, 255, 255};
constexpr kit::Rgba kUnselected{150, 150, 150, 150};
constexpr kit::Rgba kDragged{255, 255, 255};
constexpr int kEllipseSegments = 48;

constexpr int kGridColumns = 12;
constexpr int kMinGridRows = 2;
constexpr kit::Rgba kGridColour{70, 70, 70, 70};

bool finite(const ScreenPoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

geom::Point norm_at(const ImagePlacement& placement, ScreenPoint p) {
    return placement.norm_of(p.x, p.y);
}

json::Value point_params(geom::Point n) {
    json::Value p = json::Value::object();
    p.set("x", n.x);
    p.set("y", n.y);
    return p;
}

// The result's "index" when it is an unsigned integer, else 0.
std::uint64_t index_of(const base::expected<json::Value, std::string>& result) {
    if (!result) return 0;
    const json::Value* index = result->find("index");
    return index != nullptr && index->kind() == json::Kind::U64 ? index->as_u64() : 0;
}

// A click with a finite position, the position then.
std::optional<ScreenPoint> click_at(const Pointer& in) {
    if (!in.clicked || !in.position || !finite(*in.position)) return std::nullopt;
    return in.position;
}

// Clears the gesture and closes the interaction together, so that the one opened at the start of
// the drag is closed once.
void end_targeted(shell::VelmoraApp& app, PointTools& tools) {
    tools.gesture = std::monostate{};
    app.end_interaction();
}

// Runs one targeted drag over many frames: it opens an interaction, sends a command for each batch
// of whole steps, and closes the interaction on the first frame without dragging. The commands
// keep the point where the drag began, so the adjustment stays tied to that spot however far the
// pointer travels.
void targeted(shell::VelmoraApp& app, PointTools& tools, const ImagePlacement& placement, const Pointer& in,
              std::string_view target) {
    // Without a finite position no gesture is stored, and the frames that follow stop at the null
    // check below. The starting frame returns at once, so its own motion is not counted.
    if (in.drag_started && in.position && finite(*in.position)) {
        app.begin_interaction("Targeted Adjustment");
        tools.gesture = TargetedDrag{norm_at(placement, *in.position), 0.0f};
        return;
    }
    auto* drag = std::get_if<TargetedDrag>(&tools.gesture);
    if (drag == nullptr) return;
    if (in.dragging) {
        const int steps = targeted_steps(drag->accumulator, in.dy);
        // Movement smaller than a step stays in the accumulator and sends no command.
        if (steps == 0) return;
        json::Value params = point_params(drag->start);
        params.set("target", std::string(target));
        params.set("delta", static_cast<double>(static_cast<float>(steps)));
        // Read again for each command. The channel is sent just for the curve target, and left out
        // for the parametric curve.
        const shell::CurveChannel channel = app.state().curveChannel;
        if (target == kCurveTarget && channel != shell::CurveChannel::parametric)
            params.set("channel", std::string(shell::word_of(channel)));
        (void)app.run("develop.targeted", std::move(params));
    } else {
        end_targeted(app, tools);
    }
}

// A closed ellipse of `rx` × `ry` points around (cx, cy).
void ellipse(ImDrawList& dl, float cx, float cy, float rx, float ry, kit::Rgba colour, float thickness) {
    // The first point is not repeated at the end, since the closed flag joins the last one to it.
    // Point 12 of 48 is a quarter turn.
    std::array<ImVec2, kEllipseSegments> points{};
    for (int i = 0; i < kEllipseSegments; ++i) {
        const double a = 2.0 * std::numbers::pi * i / kEllipseSegments;
        points[static_cast<std::size_t>(i)] =
            ImVec2(cx + rx * static_cast<float>(std::cos(a)), cy + ry * static_cast<float>(std::sin(a)));
    }
    dl.AddPolyline(points.data(), kEllipseSegments, colour.packed(), ImDrawFlags_Closed, thickness);
}

void draw_red_eyes(ImDrawList& dl, const ImagePlacement& placement, const std::vector<develop::RedEye>& eyes,
                   std::uint64_t selected) {
    // Both radii are fractions of the long side, the vertical one too, so one factor serves both
    // axes: 0.01 on a side of 1500 points draws 15 points.
    const float L = long_side(placement);
    for (std::size_t i = 0; i < eyes.size(); ++i) {
        const auto& e = eyes[i];
        const auto [cx, cy] = placement.screen_of({e.center.x, e.center.y});
        const bool chosen = i == selected;
        const kit::Rgba colour = chosen ? kSelected : kUnselected;
        ellipse(dl, cx, cy, static_cast<float>(e.rx) * L, static_cast<float>(e.ry) * L, colour,
                chosen ? kSelectedStroke : kStroke);
        dl.AddLine(ImVec2(cx - kPointCrossArm, cy), ImVec2(cx + kPointCrossArm, cy), colour.packed(),
                   kStroke);
        dl.AddLine(ImVec2(cx, cy - kPointCrossArm), ImVec2(cx, cy + kPointCrossArm), colour.packed(),
                   kStroke);
    }
}

}  // namespace

// Has to run once a frame with the same tools: the start and stop of a drag are found by comparing
// with the dragging flag left by the previous call, and a second call in a frame would see
// neither.
Pointer read_pointer(PointTools& tools, bool hovered, bool active) {
    const ImGuiIO& io = ImGui::GetIO();
    Pointer in;
    in.hovered = hovered;
    if (ImGui::IsMousePosValid()) in.position = ScreenPoint{io.MousePos.x, io.MousePos.y};
    // The place of the press. A drag is recognised after the pointer has passed the threshold, so
    // the current position is already some way off; red_eye_overlay starts its ellipse here.
    if (ImGui::IsMousePosValid(&io.MouseClickedPos[0]))
        in.origin = ScreenPoint{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
    const bool dragging = active && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    in.drag_started = dragging && !tools.dragging;
    in.dragging = dragging;
    in.drag_stopped = tools.dragging && !dragging;
    tools.dragging = dragging;
    // The stored distance is the largest reached since the press, and squared, so the threshold is
    // squared as well. A drag that returns to its origin before release is therefore not a click.
    const float threshold = io.MouseDragThreshold;
    in.clicked = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                 !(io.MouseDragMaxDistanceSqr[0] > threshold * threshold);
    in.dy = std::isfinite(io.MouseDelta.y) ? io.MouseDelta.y : 0.0f;
    in.shift = io.KeyShift;
    return in;
}

bool is_point_tool(shell::Tool tool) {
    return tool == shell::Tool::colorRange || tool == shell::Tool::pointColor ||
           tool == shell::Tool::wbPicker || shell::targeted_property(tool).has_value();
}

// Targeted tools work by dragging and the pickers by a single click. Both pass normalised photo
// coordinates on, so the commands do not depend on zoom or pan.
void point_tool(shell::VelmoraApp& app, PointTools& tools, const ImagePlacement& placement,
                const Pointer& in) {
    shell::UiState& s = app.state();
    const shell::Tool tool = s.tool;
    const std::optional<std::string_view> property = shell::targeted_property(tool);
    // A targeted drag whose tool was disarmed under it ends its interaction.
    if (std::holds_alternative<TargetedDrag>(tools.gesture) && !property) end_targeted(app, tools);
    if (property) {
        if (in.hovered || in.dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        targeted(app, tools, placement, in, *property);
        return;
    }
    // The toolkit has no crosshair: the pickers keep the arrow rather than the pan hand.
    if (in.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    const auto at = click_at(in);
    if (!at) return;
    const geom::Point n = norm_at(placement, *at);
    // The sampler stays armed after a click, and shift asks for the sample to be added. The two
    // pickers below disarm after one click, whether or not their command succeeds.
    if (tool == shell::Tool::colorRange) {
        json::Value params = point_params(n);
        params.set("add", in.shift);
        if (auto r = app.run("mask.sampleColor", std::move(params)); !r)
            app.toast_for(r.error(), shell::kConfirmToastSeconds);
    } else if (tool == shell::Tool::pointColor) {
        const auto r = app.run("pointColor.pick", point_params(n));
        // A failed pick leaves the selected point colour as it was.
        if (r) s.pointColor = index_of(r);
        s.tool = shell::Tool::none;
    } else if (tool == shell::Tool::wbPicker) {
        (void)app.run("develop.wbPick", point_params(n));
        s.tool = shell::Tool::none;
    }
}

// Upward motion is negative on screen, hence the sign. Truncating towards zero keeps the remainder
// with its sign: a dy of -5 gives 2 steps and leaves 0.5, and a dy of 1 after it brings the
// remainder to 0 with no step.
int targeted_steps(float& accumulator, float dy) {
    // A non-finite value added once would stay in the accumulator for the rest of the drag.
    if (!std::isfinite(dy)) return 0;
    accumulator += -dy / kPointsPerStep;
    const float steps = std::trunc(accumulator);
    accumulator -= steps;
    return static_cast<int>(steps);
}

// Measures the two normalised unit axes on screen. Taking their lengths rather than the sides of
// the rectangle keeps the result right when the transform rotates the photo.
float long_side(const ImagePlacement& placement) {
    const auto [ox, oy] = placement.screen_of({0.0, 0.0});
    const auto [xx, xy] = placement.screen_of({1.0, 0.0});
    const auto [yx, yy] = placement.screen_of({0.0, 1.0});
    return std::max(std::hypot(xx - ox, xy - oy), std::hypot(yx - ox, yy - oy));
}

// The drag is the diagonal of the ellipse's bounding box. From (100, 100) to (140, 130) with a
// long side of 1000 the centre is (120, 115) and the radii are 0.02 and 0.015. A nearly straight
// drag fails the minimum on one axis and gives nothing.
std::optional<RedEyeShape> red_eye_from_drag(const ImagePlacement& placement, geom::Point start,
                                             ScreenPoint end) {
    if (!finite(end)) return std::nullopt;
    const float L = long_side(placement);
    if (!(L > 0.0f)) return std::nullopt;
    // The start is kept in normalised coordinates and projected again here, so it stays on the
    // same spot of the photo if the view moved during the drag.
    const auto [sx, sy] = placement.screen_of(start);
    const float rx = std::abs(end.x - sx) / 2.0f / L;
    const float ry = std::abs(end.y - sy) / 2.0f / L;
    if (!(rx > kMinRedEyeRadius) || !(ry > kMinRedEyeRadius)) return std::nullopt;
    return RedEyeShape{norm_at(placement, {(sx + end.x) / 2.0f, (sy + end.y) / 2.0f}), rx, ry};
}

// Divides the distance by the radius on each axis, which turns the ellipse into a unit circle.
// Radii under 4 points count as 4, so tiny eyes can still be hit; where eyes overlap, the earliest
// in the list wins.
std::optional<std::size_t> red_eye_at(const std::vector<develop::RedEye>& eyes,
                                      const ImagePlacement& placement, ScreenPoint p) {
    const float L = long_side(placement);
    for (std::size_t i = 0; i < eyes.size(); ++i) {
        const auto [cx, cy] = placement.screen_of({eyes[i].center.x, eyes[i].center.y});
        const float dx = (p.x - cx) / std::max(static_cast<float>(eyes[i].rx) * L, kMinHitRadius);
        const float dy = (p.y - cy) / std::max(static_cast<float>(eyes[i].ry) * L, kMinHitRadius);
        if (dx * dx + dy * dy <= 1.0f) return i;
    }
    return std::nullopt;
}

// Draws the existing eyes first and handles input after, so an eye selected or added here is
// highlighted from the next call on. A drag adds an eye and a click selects one.
void red_eye_overlay(shell::VelmoraApp& app, PointTools& tools, ImDrawList& dl,
                     const ImagePlacement& placement, const Pointer& in,
                     const std::vector<develop::RedEye>& eyes) {
    shell::UiState& s = app.state();
    draw_red_eyes(dl, placement, eyes, s.eye);
    if (in.hovered || in.dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);

    if (in.drag_started) {
        const std::optional<ScreenPoint> from = in.origin ? in.origin : in.position;
        if (from && finite(*from)) tools.gesture = RedEyeDrag{norm_at(placement, *from)};
    }
    if (const auto* drag = std::get_if<RedEyeDrag>(&tools.gesture)) {
        // While the pointer has no valid position the drag goes on without an outline.
        if (in.dragging && in.position && finite(*in.position)) {
            const auto [sx, sy] = placement.screen_of(drag->start);
            const ScreenPoint& p = *in.position;
            ellipse(dl, (sx + p.x) / 2.0f, (sy + p.y) / 2.0f, std::abs(p.x - sx) / 2.0f,
                    std::abs(p.y - sy) / 2.0f, kDragged, kStroke);
        } else if (!in.dragging) {
            // Copied out first, because drag points into the variant and the assignment below ends
            // the object it points to.
            const geom::Point start = drag->start;
            tools.gesture = std::monostate{};
            const auto shape = in.position ? red_eye_from_drag(placement, start, *in.position) : std::nullopt;
            if (shape) {
                json::Value params = json::Value::object();
                json::Value center = json::Value::array();
                center.push_back(shape->center.x);
                center.push_back(shape->center.y);
                params.set("center", std::move(center));
                params.set("rx", static_cast<double>(shape->rx));
                params.set("ry", static_cast<double>(shape->ry));
                params.set("pet", s.eyePet);
                const auto r = app.run("redeye.add", std::move(params));
                s.eye = index_of(r);
            }
        }
        // Leaves before the click test, so the release that ends a drag cannot also select an eye.
        return;
    }
    // A click that hits no eye keeps the selection.
    if (const auto at = click_at(in))
        if (const auto hit = red_eye_at(eyes, placement, *at)) s.eye = *hit;
}

// Gives the inner lines alone, not the image's edges. The row count follows the shape to keep
// cells close to square: 1200 by 800 gives 12 columns and 8 rows, so 11 vertical and 7 horizontal
// lines. At least 2 rows leave one horizontal line on a very wide image. An image without area
// gives no lines.
GridLines geometry_grid_lines(const kit::Rect& image) {
    GridLines g;
    const float w = image.width();
    const float h = image.height();
    if (!(w > 0.0f) || !(h > 0.0f)) return g;
    for (int k = 1; k < kGridColumns; ++k)
        g.xs.push_back(image.min_x + w * static_cast<float>(k) / kGridColumns);
    const int rows = std::max(kMinGridRows, static_cast<int>(std::lround(kGridColumns * h / w)));
    for (int k = 1; k < rows; ++k)
        g.ys.push_back(image.min_y + h * static_cast<float>(k) / static_cast<float>(rows));
    return g;
}

void geometry_grid(const shell::VelmoraApp& app, ImDrawList& dl, const kit::Rect& image) {
    const auto& control = app.state().active_control;
    // The grid appears while the active control is one of the geometry ones, told by its prefix.
    if (!control || !control->starts_with(kGeometryPrefix)) return;
    const GridLines g = geometry_grid_lines(image);
    for (const float x : g.xs)
        dl.AddLine(ImVec2(x, image.min_y), ImVec2(x, image.max_y), kGridColour.packed(), kStroke);
    for (const float y : g.ys)
        dl.AddLine(ImVec2(image.min_x, y), ImVec2(image.max_x, y), kGridColour.packed(), kStroke);
}

}  // namespace vm::ui::views::detail
