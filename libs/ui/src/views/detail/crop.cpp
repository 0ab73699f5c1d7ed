/*
 * Draws the crop overlay on the photo and turns pointer input into crop commands. Each frame first
 * hands over to the straighten or upright overlay if one applies; otherwise it projects the crop's
 * corners to the screen, paints the dimming, outline, guides and handles from them, and then
 * handles the pointer. The drag in progress lives in the loupe's tool_gesture between frames,
 * holding the crop as it was at the press. Its start opens an interaction on the app, each dragged
 * frame runs a command, and its stop clears the gesture and closes the interaction. Hit tests for
 * the crop's inside run in the straightened frame, where the crop is an upright rectangle.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <develop/settings.hpp>
#include <engine/commands/develop/develop.hpp>
#include <json/value.hpp>
#include <numbers>
#include <pipeline/frame.hpp>
#include <string>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/detail/crop.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>

namespace vm::ui::views::detail {
namespace crop_overlay {
namespace {

// The radius in points around a handle's centre within which a press takes it. It is wider than
// the drawn arms.
constexpr float kGrab = 12.0f;
constexpr double kMaxAngle = 45.0;
constexpr double kDegreesPerRadian = 57.2958;
constexpr double kHundredths = 100.0;
constexpr std::uint8_t kHandles = 8;
constexpr std::uint8_t kCorners = 4;

}  // namespace

// Handles 0 to 3 are the corners in the order of `q`; 4 to 7 are the midpoints of the sides that
// start at corner handle - 4. Handle 7 lies between q[3] and q[0], which is what the modulo is
// for. The handle must be below 8.
ScreenPoint handle_position(const std::array<ScreenPoint, 4>& q, std::uint8_t handle) {
    if (handle < kCorners) return q[handle];
    const ScreenPoint& a = q[handle - kCorners];
    const ScreenPoint& b = q[(handle - kCorners + 1) % kCorners];
    return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f};
}

// Answers the first handle in reach, not the nearest. Corners have the lower numbers, so on a tiny
// crop where the circles overlap a corner wins over a side.
std::optional<std::uint8_t> handle_at(const std::array<ScreenPoint, 4>& quad, ScreenPoint p) {
    for (std::uint8_t i = 0; i < kHandles; ++i) {
        const ScreenPoint h = handle_position(quad, i);
        if (std::hypot(h.x - p.x, h.y - p.y) < kGrab) return i;
    }
    return std::nullopt;
}

// Mixes units on purpose: `start` is in degrees, the two pointer angles are in radians. From 2
// degrees, a pointer turn of 0.1 radians gives 2 + 5.72958, rounded to 7.73. The result stays
// within 45 degrees either way.
double rotated_angle(double start, float start_pointer, float pointer) {
    const double a = std::clamp(start + static_cast<double>(pointer - start_pointer) * kDegreesPerRadian,
                                -kMaxAngle, kMaxAngle);
    return std::round(a * kHundredths) / kHundredths;
}

}  // namespace crop_overlay

namespace {

namespace develop_cmd = engine::cmd::develop;

using crop_overlay::handle_at;
using crop_overlay::handle_position;

constexpr float kFrameStroke = 1.0f;
constexpr float kGuideStroke = 0.8f;
constexpr float kCropHandleBox = 7.0f;
constexpr float kCornerArm = 6.0f;
constexpr float kEdgeArm = 4.5f;
constexpr float kBarHalf = 1.5f;
constexpr std::uint8_t kDimAlpha = 150;
constexpr std::uint8_t kGuideAlpha = 150;
// One past the last real handle. It marks a drag of the whole crop and is cast to geom::CropHandle
// with the others, so it has to match that enum's numbering.
constexpr std::uint8_t kMoveHandle = 8;
constexpr std::uint8_t kCornerCount = 4;

ImVec2 iv(ScreenPoint p) {
    return ImVec2(p.x, p.y);
}

ScreenPoint screen(const ImagePlacement& placement, geom::Point n) {
    const auto [x, y] = placement.screen_of(n);
    return {x, y};
}

// A normalised transformed point taken into the straightened frame of the crop at `angle` degrees.
geom::Point straightened(const pipeline::geometry::Frame& frame, geom::Point n, double angle) {
    // The turn is made in pixels, not in normalised units. On a photo that is not square, one unit
    // of x and one of y differ in length, and a rotation there would skew the point.
    const double W = frame.ow;
    const double H = frame.oh;
    const geom::Affine turn =
        geom::Affine::rotate_about(angle * std::numbers::pi / 180.0, {W / 2.0, H / 2.0});
    const geom::Point p = turn.apply({n.x * W, n.y * H});
    return {p.x / W, p.y / H};
}

geom::Point straightened_at(const ImagePlacement& placement, const pipeline::geometry::Frame& frame,
                            ScreenPoint p, double angle) {
    return straightened(frame, placement.norm_of(p.x, p.y), angle);
}

// The low edges belong to the crop and the high edges do not.
bool inside(const geom::Rect& crop, geom::Point p) {
    return crop.x0 <= p.x && p.x < crop.x1 && crop.y0 <= p.y && p.y < crop.y1;
}

void run(shell::VelmoraApp& app, std::string_view name, json::Value params = json::Value::object()) {
    (void)app.run(name, std::move(params));
}

// Chosen by handle number alone, so the cursor does not turn with a rotated crop. Handles 5 and 7,
// the left and right sides, fall to the default.
ImGuiMouseCursor handle_cursor(std::uint8_t handle) {
    switch (handle) {
        case 0:
        case 2:
            return ImGuiMouseCursor_ResizeNWSE;
        case 1:
        case 3:
            return ImGuiMouseCursor_ResizeNESW;
        case 4:
        case 6:
            return ImGuiMouseCursor_ResizeNS;
        default:
            return ImGuiMouseCursor_ResizeEW;
    }
}

// The four quadrilaterals between the photo's edges and the crop's, in black at alpha 150.
void dim_outside(ImDrawList& dl, const kit::Rect& image, const std::array<ScreenPoint, 4>& q) {
    // Listed in the same order as `q`, so that side k of the photo and side k of the crop bound
    // one quadrilateral. A different order would cross the shapes.
    const std::array<ImVec2, 4> corner{ImVec2(image.min_x, image.min_y), ImVec2(image.max_x, image.min_y),
                                       ImVec2(image.max_x, image.max_y), ImVec2(image.min_x, image.max_y)};
    const ImU32 colour = IM_COL32(0, 0, 0, kDimAlpha);
    const ImVec2 uv = dl._Data->TexUvWhitePixel;
    constexpr int kQuads = 4;
    constexpr int kVerts = 4;
    constexpr int kIdx = 6;
    // The reserved counts must equal what the loop writes: 4 quads of 6 indices and 4 vertices, so
    // 24 and 16.
    dl.PrimReserve(kQuads * kIdx, kQuads * kVerts);
    for (int k = 0; k < kQuads; ++k) {
        // Read before the vertices are written, because PrimWriteVtx advances the current index.
        const auto base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
        const int next = (k + 1) % kQuads;
        dl.PrimWriteVtx(corner[static_cast<std::size_t>(k)], uv, colour);
        dl.PrimWriteVtx(corner[static_cast<std::size_t>(next)], uv, colour);
        dl.PrimWriteVtx(iv(q[static_cast<std::size_t>(next)]), uv, colour);
        dl.PrimWriteVtx(iv(q[static_cast<std::size_t>(k)]), uv, colour);
        for (const int i : {0, 1, 2, 0, 2, 3}) dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    }
}

// The guides arrive in unit coordinates of the crop. Each point is placed at q[0] plus its share
// of the top and left sides, so the lines turn with a rotated crop. The side lengths are passed on
// because some guides depend on the crop's proportions.
void draw_guides(ImDrawList& dl, const shell::UiState& s, const std::array<ScreenPoint, 4>& q) {
    const float w = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y);
    const float h = std::hypot(q[3].x - q[0].x, q[3].y - q[0].y);
    const ImVec2 across(q[1].x - q[0].x, q[1].y - q[0].y);
    const ImVec2 down(q[3].x - q[0].x, q[3].y - q[0].y);
    std::vector<ImVec2> points;
    for (const auto& line : crop_overlay::paths(s.cropOverlay, s.cropOverlayOrient, w, h)) {
        points.clear();
        for (const auto& u : line)
            points.emplace_back(q[0].x + u.x * across.x + u.y * down.x,
                                q[0].y + u.x * across.y + u.y * down.y);
        dl.AddPolyline(points.data(), static_cast<int>(points.size()),
                       IM_COL32(kGuideAlpha, kGuideAlpha, kGuideAlpha, kGuideAlpha), ImDrawFlags_None,
                       kGuideStroke);
    }
}

void draw_handles(ImDrawList& dl, const std::array<ScreenPoint, 4>& q) {
    for (std::uint8_t i = 0; i < 8; ++i) {
        const ScreenPoint p = handle_position(q, i);
        kit::widgets::add("cropHandle:" + std::to_string(i),
                          kit::Rect{p.x - kCropHandleBox, p.y - kCropHandleBox, p.x + kCropHandleBox,
                                    p.y + kCropHandleBox});
        const float arm = i < kCornerCount ? kCornerArm : kEdgeArm;
        const ImU32 white = IM_COL32(255, 255, 255, 255);
        dl.AddRectFilled(ImVec2(p.x - arm, p.y - kBarHalf), ImVec2(p.x + arm, p.y + kBarHalf), white);
        dl.AddRectFilled(ImVec2(p.x - kBarHalf, p.y - arm), ImVec2(p.x + kBarHalf, p.y + arm), white);
    }
}

}  // namespace

void crop_overlay_frame(shell::VelmoraApp& app, const ToolInput& in, const ImagePlacement& placement,
                        const pipeline::geometry::Frame& frame, const develop::DevelopSettings& settings) {
    shell::UiState& s = app.state();
    auto& gesture = detail::loupe_of(app).tool_gesture;
    if (s.tool == shell::Tool::straighten) {
        straighten_overlay(app, in, false);
        return;
    }
    if (s.tool == shell::Tool::guidedUpright) {
        upright_overlay(app, in, placement, frame, settings);
        return;
    }
    // Dragging with the command key held straightens without leaving the crop tool. The second
    // test keeps that drag going if the key is let go before the button.
    if ((in.drag_started && in.command) || (gesture && std::holds_alternative<Straighten>(*gesture))) {
        straighten_overlay(app, in, true);
        return;
    }
    const bool crosshair = in.command && in.hovered;
    if (crosshair) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);

    const geom::CropGeometry& crop = settings.crop.geometry;
    // Works on a copy, so the caller's frame keeps its own crop for the conversions below.
    pipeline::geometry::Frame cropped = frame;
    cropped.crop = crop;
    const auto quad = cropped.crop_quad_norm();
    std::array<ScreenPoint, 4> q{};
    for (std::size_t i = 0; i < q.size(); ++i) q[i] = screen(placement, quad[i]);

    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dim_outside(dl, placement.rect, q);
    const std::array<ImVec2, 4> outline{iv(q[0]), iv(q[1]), iv(q[2]), iv(q[3])};
    dl.AddPolyline(outline.data(), static_cast<int>(outline.size()), IM_COL32(255, 255, 255, 255),
                   ImDrawFlags_Closed, kFrameStroke);
    draw_guides(dl, s, q);
    draw_handles(dl, q);

    const auto inside_crop = [&](ScreenPoint p, double angle) {
        return inside(crop.rect, straightened_at(placement, frame, p, angle));
    };
    // Uses the same order as the press below: handle, then inside, then outside. The cursor
    // therefore shows what a drag would do.
    if (in.hovered && in.pointer && !crosshair) {
        if (const auto h = handle_at(q, *in.pointer))
            ImGui::SetMouseCursor(handle_cursor(*h));
        else
            ImGui::SetMouseCursor(inside_crop(*in.pointer, crop.angle) ? ImGuiMouseCursor_ResizeAll
                                                                       : ImGuiMouseCursor_Hand);
    }

    // A double click on a handle does not finish the tool, even where the handle's reach overlaps
    // the inside.
    if (in.double_clicked && in.pointer) {
        if (inside_crop(*in.pointer, crop.angle) && !handle_at(q, *in.pointer)) {
            run(app, "tool.done");
            return;
        }
    }

    // Rotation is measured around the middle of the photo, not of the crop.
    const ScreenPoint centre = screen(placement, {0.5, 0.5});
    const auto pointer_angle = [&](ScreenPoint p) { return std::atan2(p.y - centre.y, p.x - centre.x); };
    if (in.drag_started && in.pointer) {
        // The toolkit reports a drag once the pointer has left the press by a few points: the press
        // origin is where the user grabbed.
        const ScreenPoint p = in.press.value_or(*in.pointer);
        app.begin_interaction("Crop");
        // The rectangle and angle are captured now because the commands change the live crop while
        // the drag runs.
        if (const auto h = handle_at(q, p))
            gesture = CropHandleDrag{crop.rect, crop.angle, *h};
        else if (inside_crop(p, crop.angle))
            gesture = CropHandleDrag{crop.rect, crop.angle, kMoveHandle};
        else
            gesture = CropRotate{crop.angle, pointer_angle(p)};
    }
    if (in.dragged && in.pointer && gesture) {
        if (const auto* drag = std::get_if<CropHandleDrag>(&*gesture)) {
            // Both ends use the angle from the press, and the command gets the starting rectangle
            // with the full movement since then, so rounding does not build up from frame to
            // frame. Without a known press the two ends are equal and the movement is zero.
            const geom::Point to = straightened_at(placement, frame, *in.pointer, drag->angle);
            const geom::Point from =
                in.press ? straightened_at(placement, frame, *in.press, drag->angle) : to;
            const develop_cmd::CropDrag call{static_cast<geom::CropHandle>(drag->handle), from, to,
                                             drag->start};
            (void)app.answer("crop.drag", develop_cmd::crop_drag(app.session(), call));
        } else if (const auto* turn = std::get_if<CropRotate>(&*gesture)) {
            const develop_cmd::Straighten call{
                crop_overlay::rotated_angle(turn->angle, turn->pointer_angle, pointer_angle(*in.pointer))};
            (void)app.answer("crop.straighten", develop_cmd::crop_straighten(app.session(), call));
        }
    }
    // Needs neither a pointer nor a gesture, so a release off the photo still closes the
    // interaction opened at the start. It comes after the drag step, so a movement reported in the
    // same frame is applied first.
    if (in.drag_stopped) {
        gesture.reset();
        app.end_interaction();
    }
}

}  // namespace vm::ui::views::detail
