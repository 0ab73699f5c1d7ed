/*
 * Turns lines dragged over the picture into two kinds of correction: a straighten angle, and
 * guides for the upright geometry. Both overlays keep the line being drawn in the loupe's shared
 * `tool_gesture`, draw it each frame, and send a command when the drag stops. The straighten line
 * stays in screen points because only its angle on screen counts. A guide is held in normalized
 * placement coordinates and passes through the frame's mapping before it is sent, so that it is
 * tied to the picture and not to the current view.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <develop/settings.hpp>
#include <engine/commands/develop/develop.hpp>
#include <json/value.hpp>
#include <pipeline/frame.hpp>
#include <string>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/detail/crop.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>

namespace vm::ui::views::detail {
namespace {

// In screen points; a line this short or shorter gives no angle.
constexpr float kMinLine = 8.0f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kFold = 45.0f;
constexpr float kQuarter = 90.0f;
constexpr double kHundredths = 100.0;
constexpr float kUnderStroke = 3.0f;
constexpr float kOverStroke = 1.5f;
constexpr std::uint8_t kLineShadeAlpha = 140;
constexpr std::uint8_t kGuideShadeAlpha = 120;
constexpr float kStraightenDotRadius = 4.0f;
constexpr float kDotOutline = 1.0f;
// Lets the end dots, 4 points in radius, show whole when a guide ends on the image's edge.
constexpr float kClipGrow = 8.0f;
// In normalized placement units, unlike `kMinLine`, so the length needed on screen grows with the
// zoom.
constexpr double kMinGuide = 0.02;
constexpr ImU32 kAmber = IM_COL32(255, 196, 40, 255);
constexpr ImU32 kStraightenWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kBlack = IM_COL32(0, 0, 0, 255);

ImVec2 iv_straighten(ScreenPoint p) {
    return ImVec2(p.x, p.y);
}

// The dark line is wider than the amber one and drawn first, which leaves a thin rim that keeps
// the guide visible on bright parts of the picture.
void guide_line(ImDrawList& dl, ScreenPoint a, ScreenPoint b) {
    dl.AddLine(iv_straighten(a), iv_straighten(b), IM_COL32(0, 0, 0, kGuideShadeAlpha), kUnderStroke);
    dl.AddLine(iv_straighten(a), iv_straighten(b), kAmber, kOverStroke);
}

void end_dot(ImDrawList& dl, ScreenPoint p) {
    dl.AddCircleFilled(iv_straighten(p), kStraightenDotRadius, kAmber);
    dl.AddCircle(iv_straighten(p), kStraightenDotRadius, kBlack, 0, kDotOutline);
}

ScreenPoint screen_straighten(const ImagePlacement& placement, geom::Point n) {
    const auto [x, y] = placement.screen_of(n);
    return {x, y};
}

}  // namespace

// Gives the turn, in degrees, that levels the line against the nearest axis. A line of (100, 5)
// lies at 2.86° and returns -2.86; a steep one of (5, 100) lies at 87.14°, folds to -2.86 and
// returns 2.86. Drawing the same line from its other end gives the same result, except at the 45°
// edges.
std::optional<double> straighten_angle(float dx, float dy) {
    // Written as a negated comparison so that NaN is turned away too.
    if (!(std::hypot(dx, dy) > kMinLine)) return std::nullopt;
    // In single precision, as the screen points are: a line at 45° or −135° folds to the edge itself.
    float a = std::atan2(dy, dx) * kDegreesPerRadian;
    while (a > kFold) a -= kQuarter;
    while (a < -kFold) a += kQuarter;
    // The sign flips because the result is the correction, not the tilt, and it is rounded to
    // hundredths of a degree.
    return std::round(-static_cast<double>(a) * kHundredths) / kHundredths;
}

// `embedded` decides who owns the tool. When it is false, a double click runs the automatic
// straightening, and a finished line puts the tool away. When it is true, double clicks are
// ignored and the tool stays as it is.
void straighten_overlay(shell::VelmoraApp& app, const ToolInput& in, bool embedded) {
    shell::UiState& s = app.state();
    auto& gesture = detail::loupe_of(app).tool_gesture;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    if (!embedded && in.double_clicked) {
        (void)app.run("crop.autoStraighten", json::Value::object());
        s.tool = shell::Tool::none;
        gesture.reset();
        return;
    }
    if (in.drag_started) {
        // The press point is preferred, because the pointer has already moved on when the drag is
        // reported.
        const std::optional<ScreenPoint> start = in.press ? in.press : in.pointer;
        if (start) gesture = Straighten{*start};
    }
    const auto* line = gesture ? std::get_if<Straighten>(&*gesture) : nullptr;
    if (line == nullptr) return;
    const std::optional<ScreenPoint> current = in.pointer;
    if (!current) return;
    // Copied, since resetting the gesture below destroys the line it comes from.
    const ScreenPoint start = line->start;
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddLine(iv_straighten(start), iv_straighten(*current), IM_COL32(0, 0, 0, kLineShadeAlpha),
               kUnderStroke);
    dl.AddLine(iv_straighten(start), iv_straighten(*current), kStraightenWhite, kOverStroke);
    if (!in.drag_stopped) return;
    gesture.reset();
    // A line too short for an angle sends nothing, yet the tool is still put away below when not
    // embedded.
    if (const auto angle = straighten_angle(current->x - start.x, current->y - start.y))
        (void)app.answer("crop.straighten", engine::cmd::develop::crop_straighten(
                                                app.session(), engine::cmd::develop::Straighten{*angle}));
    if (!embedded) s.tool = shell::Tool::none;
}

// Existing guides are stored in corrected coordinates, so they go through the frame to transformed
// coordinates and then through the placement to the screen. A new guide takes the same way back.
void upright_overlay(shell::VelmoraApp& app, const ToolInput& in, const ImagePlacement& placement,
                     const pipeline::geometry::Frame& frame, const develop::DevelopSettings& settings) {
    auto& gesture = detail::loupe_of(app).tool_gesture;
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const kit::Rect& r = placement.rect;
    // The last argument intersects this with the clip already in force, so guides cannot spill
    // past the surrounding view. Every path must reach the matching pop, which is why no return
    // comes before it.
    dl.PushClipRect(ImVec2(r.min_x - kClipGrow, r.min_y - kClipGrow),
                    ImVec2(r.max_x + kClipGrow, r.max_y + kClipGrow), true);
    const auto& guides = settings.geometry.guides;
    for (std::size_t i = 0; i < guides.size(); ++i) {
        const auto& [p0, p1] = guides[i];
        const ScreenPoint a = screen_straighten(placement, frame.corrected_to_transformed(p0.x, p0.y));
        const ScreenPoint b = screen_straighten(placement, frame.corrected_to_transformed(p1.x, p1.y));
        // A guide may run in any direction, so the corners are sorted to give a proper rectangle.
        kit::widgets::add(
            "uprightGuide:" + std::to_string(i),
            kit::Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)});
        guide_line(dl, a, b);
        end_dot(dl, a);
        end_dot(dl, b);
    }
    ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    if (in.drag_started && in.pointer) {
        const ScreenPoint start = in.press.value_or(*in.pointer);  // where the drag was grabbed
        // Held in normalized coordinates, so the start stays on its place in the picture if the
        // placement changes during the drag.
        gesture = UprightGuide{placement.norm_of(start.x, start.y)};
    }
    const auto* guide = gesture ? std::get_if<UprightGuide>(&*gesture) : nullptr;
    if (in.pointer && guide != nullptr) {
        const ScreenPoint a = screen_straighten(placement, guide->start);
        guide_line(dl, a, *in.pointer);
        end_dot(dl, a);
        end_dot(dl, *in.pointer);
    }
    dl.PopClipRect();
    if (!in.drag_stopped || !in.pointer || guide == nullptr) return;
    // Taken out before the reset, after which `guide` points to nothing valid.
    const geom::Point start = guide->start;
    gesture.reset();
    const geom::Point end = placement.norm_of(in.pointer->x, in.pointer->y);
    // The gesture is already cleared here, so a short line just disappears.
    if (!(geom::Point::dist(start, end) > kMinGuide)) return;
    const geom::Point c0 = frame.transformed_to_corrected(start.x, start.y);
    const geom::Point c1 = frame.transformed_to_corrected(end.x, end.y);
    json::Value one = json::Value::array();
    // One guide is a flat array of four numbers, x and y of the start and then of the end, wrapped
    // in a list of its own.
    for (const double v : {c0.x, c0.y, c1.x, c1.y}) one.push_back(v);
    json::Value list = json::Value::array();
    list.push_back(std::move(one));
    json::Value params = json::Value::object();
    params.set("guides", std::move(list));
    params.set("add", true);
    (void)app.run("geometry.guides", std::move(params));
}

}  // namespace vm::ui::views::detail
