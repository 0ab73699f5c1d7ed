/*
 * Draws the masks over the loupe's photo and turns the pointer into mask edits. In each frame the
 * handles and pins are drawn first and collected in the `Frame`, then one tool reads the pointer:
 * object clicks, brush strokes, or picking and dragging handles. The hit test reads the collected
 * list, so drawing has to come before the tools. A gesture spans several frames and is therefore
 * kept in the toolkit's memory between calls: a brush stroke is sent as one command on release,
 * while a handle drag updates the mask on each dragged frame inside one interaction.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <develop/schema.hpp>
#include <engine/commands/develop/develop.hpp>
#include <engine/commands/masks/masks.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <json/schema.hpp>
#include <json/value.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <ui/views/detail/mask_handles.hpp>
#include <ui/views/detail/masks.hpp>
#include <ui/views/detail/placement.hpp>
#include <ui/views/detail/point_tools.hpp>
#include <variant>

namespace vm::ui::views::detail {
namespace {

constexpr std::uint64_t kGestureKey = kit::memory_key("vm-mask-gesture");
// Half the length of a gradient's line in pixels, meant to run past the canvas, whose clip
// rectangle cuts it.
constexpr float kLineReach = 3000.0f;
constexpr float kHandleRadius = 5.0f;
constexpr float kKnobRadius = 4.0f;
constexpr float kPinRadius = 6.0f;
constexpr float kDotRadius = 5.0f;
constexpr float kMaskStroke = 1.5f;
constexpr float kHandleBox = 7.0f;  // half the side of a handle's registered square
constexpr int kEllipsePoints = 64;
constexpr double kFullTurn = 360.0;
constexpr std::uint8_t kPreviewAlpha = 110;
constexpr double kRefineWait = 1.0;  // seconds after an object click before the wait may end
// Compared with the command's error text as a whole: any other wording ends in a plain toast
// instead of the download offer.
constexpr std::string_view kMissingModel = "The SAM 3 model is not installed";
const kit::Rgba kMaskWhite{255, 255, 255};
const kit::Rgba kStartLine{255, 255, 255, 230};
const kit::Rgba kEndLine{255, 255, 255, 110};
const kit::Rgba kEllipse{255, 255, 255, 230};
const kit::Rgba kKnobLine{255, 255, 255, 200};
const kit::Rgba kFeatherRing{255, 255, 255, 120};
const kit::Rgba kPinSelected{1, 101, 221};
const kit::Rgba kPinOther{200, 200, 200};
const kit::Rgba kInclude{40, 200, 90};
const kit::Rgba kExclude{230, 60, 60};

// A handle drag: the shape at its start, where it is, and the handle.
struct ShapeEdit {
    // Stays as it was at the press; each dragged frame starts from it again, so rounding and
    // radius limits do not pile up.
    develop::MaskShape start;
    std::size_t component = 0;
    std::uint32_t mask = 0;
    std::uint8_t code = 0;
};
// A brush stroke being painted: its points in painting order.
struct Paint {
    std::vector<geom::Point> points;
};
using MaskGesture = std::variant<std::monostate, ShapeEdit, Paint>;

// Premultiplied, as the painter takes colours.
std::uint32_t packed(kit::Rgba c) {
    // White at alpha 110 becomes 110 in each channel, and 200 becomes 86 (200 * 110 / 255 = 86.3).
    const auto pm = [&](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * c.a / 255.0));
    };
    return kit::Rgba{pm(c.r), pm(c.g), pm(c.b), c.a}.packed();
}

struct Frame {
    shell::VelmoraApp& app;
    const ImagePlacement& placement;
    ImDrawList& dl;
    Proportions g;
    // Read once when the frame is built; a selection made by a tool later in the same frame does
    // not show here.
    std::optional<std::uint32_t> selected;
    std::vector<Handle> handles;

    ImVec2 screen(geom::Point n) const {
        const auto [x, y] = placement.screen_of(n);
        return ImVec2(x, y);
    }
    geom::Point norm(float x, float y) const { return placement.norm_of(x, y); }
    // Adds the handle twice: as a named 14-pixel square in the widget registry, and in `handles`
    // for the hit test, which goes by distance to the centre and not by the square.
    void handle(std::uint32_t mask, std::size_t component, std::uint8_t code, ImVec2 at, std::string name) {
        kit::widgets::add(
            name, kit::Rect{at.x - kHandleBox, at.y - kHandleBox, at.x + kHandleBox, at.y + kHandleBox});
        handles.push_back(Handle{component, mask, code, at.x, at.y});
    }
};

void ring(ImDrawList& dl, ImVec2 at, float radius, kit::Rgba colour, float width = kMaskStroke) {
    dl.AddCircle(at, radius, packed(colour), 0, width);
}

void linear_handles(Frame& f, const develop::Mask& m, std::size_t i, const develop::shape::Linear& l) {
    const ImVec2 s0 = f.screen(l.start);
    const ImVec2 s1 = f.screen(l.end);
    float ux = s1.x - s0.x;
    float uy = s1.y - s0.y;
    const float len = std::hypot(ux, uy);
    // When both ends fall on one point the direction stays zero, and the two lines shrink to that
    // point instead of dividing by zero.
    if (len > 0.0f) {
        ux /= len;
        uy /= len;
    }
    // The direction turned by a quarter: a gradient running right, (1, 0), gives (0, -3000), so
    // its lines stand upright.
    const ImVec2 across(uy * kLineReach, -ux * kLineReach);
    f.dl.AddLine(ImVec2(s0.x + across.x, s0.y + across.y), ImVec2(s0.x - across.x, s0.y - across.y),
                 packed(kStartLine), 1.0f);
    f.dl.AddLine(ImVec2(s1.x + across.x, s1.y + across.y), ImVec2(s1.x - across.x, s1.y - across.y),
                 packed(kEndLine), 1.0f);
    ring(f.dl, s0, kHandleRadius, kMaskWhite);
    f.handle(m.id, i, kLinearStart, s0, fmt::format("maskHandle:{}:{}:0", m.id, i));
    ring(f.dl, s1, kHandleRadius, kMaskWhite);
    f.handle(m.id, i, kLinearEnd, s1, fmt::format("maskHandle:{}:{}:1", m.id, i));
}

void radial_handles(Frame& f, const develop::Mask& m, std::size_t i, const develop::shape::Radial& r) {
    std::vector<ImVec2> path;
    path.reserve(kEllipsePoints);
    for (int k = 0; k < kEllipsePoints; ++k)
        path.push_back(f.screen(radial_point(r, k * kFullTurn / kEllipsePoints, f.g)));
    f.dl.AddPolyline(path.data(), kEllipsePoints, packed(kEllipse), ImDrawFlags_Closed, kMaskStroke);
    // Codes 1 to 4 sit at 0, 90, 180 and 270 degrees. `dragged_radial` relies on this: odd codes
    // change rx, even ones ry.
    for (std::uint8_t code = 1; code <= 4; ++code) {
        const ImVec2 at = f.screen(radial_point(r, (code - 1) * kFullTurn / 4.0, f.g));
        ring(f.dl, at, kHandleRadius, kMaskWhite);
        f.handle(m.id, i, code, at, fmt::format("maskHandle:{}:{}:{}", m.id, i, code));
    }
    const ImVec2 knob = f.screen(knob_point(r, f.g));
    f.dl.AddLine(f.screen(radial_point(r, 0.0, f.g)), knob, packed(kKnobLine), 1.0f);
    ring(f.dl, knob, kKnobRadius, kMaskWhite);
    f.handle(m.id, i, kKnob, knob, fmt::format("maskHandle:{}:{}:5", m.id, i));
}

// A brush has its pin at its first painted point, a gradient halfway between its ends, an ellipse
// at its centre; other shapes have none and so cannot be picked by a pin.
std::optional<geom::Point> pin_of(const develop::MaskShape& shape) {
    if (const auto* b = std::get_if<develop::shape::Brush>(&shape)) return brush_pin(*b);
    if (const auto* l = std::get_if<develop::shape::Linear>(&shape))
        return geom::Point{(l->start.x + l->end.x) / 2.0, (l->start.y + l->end.y) / 2.0};
    if (const auto* r = std::get_if<develop::shape::Radial>(&shape)) return r->center;
    return std::nullopt;
}

void handles_and_pins(Frame& f, const std::vector<develop::Mask>& masks) {
    const bool pins = f.app.state().maskPins;
    for (const develop::Mask& m : masks) {
        const bool selected = f.selected == m.id;
        for (std::size_t i = 0; i < m.components.size(); ++i) {
            const develop::MaskShape& shape = m.components[i].shape;
            // Shape handles belong to the selected mask; pins, when switched on, are drawn for the
            // others too, so that a click can select them.
            if (selected) {
                if (const auto* l = std::get_if<develop::shape::Linear>(&shape)) linear_handles(f, m, i, *l);
                if (const auto* r = std::get_if<develop::shape::Radial>(&shape)) radial_handles(f, m, i, *r);
            }
            if (!pins) continue;
            const auto pin = pin_of(shape);
            if (!pin) continue;
            const ImVec2 at = f.screen(*pin);
            f.dl.AddCircleFilled(at, kPinRadius, packed(selected ? kPinSelected : kPinOther));
            ring(f.dl, at, kPinRadius, kMaskWhite);
            f.handle(m.id, i, kPin, at, fmt::format("maskPin:{}:{}", m.id, i));
        }
    }
}

void dots(Frame& f, const std::vector<geom::Point>& points, kit::Rgba fill) {
    for (const geom::Point& p : points) {
        const ImVec2 at = f.screen(p);
        f.dl.AddCircleFilled(at, kDotRadius, packed(fill));
        ring(f.dl, at, kDotRadius, kMaskWhite);
    }
}

void object_clicks(Frame& f, const std::vector<develop::Mask>& masks) {
    if (!f.selected) return;
    const auto it =
        std::find_if(masks.begin(), masks.end(), [&](const develop::Mask& m) { return m.id == *f.selected; });
    if (it == masks.end()) return;
    const auto photo = f.app.session().active();
    if (!photo) return;
    const auto& segmenter = engine::segment::facade(f.app.session());
    for (std::size_t i = 0; i < it->components.size(); ++i) {
        const auto* object = std::get_if<develop::shape::Object>(&it->components[i].shape);
        if (object == nullptr) continue;
        // While a request for this component is pending, its points are drawn in place of the
        // stored ones.
        const auto* waiting = segmenter.pending_for(*photo, it->id, i);
        dots(f, waiting ? waiting->hint : object->hint, kInclude);
        dots(f, waiting ? waiting->exclude : object->exclude, kExclude);
    }
}

void object_tool(Frame& f, const kit::Response& r) {
    if (!r.clicked || !r.pointer_x || !r.pointer_y) return;
    const geom::Point n = f.norm(*r.pointer_x, *r.pointer_y);
    json::Value p = json::Value::object();
    p.set("x", n.x);
    p.set("y", n.y);
    p.set("exclude", ImGui::GetIO().KeyAlt);
    const auto result = f.app.run("mask.objectPoint", std::move(p));
    if (result) {
        // The session is asked again because `f.selected` dates from before the command, which may
        // have changed the active mask. A click at 12.0 s gives a wait until 13.0 s at the
        // earliest.
        if (const auto selected = f.app.session().active_mask())
            f.app.state().pending_refine.emplace(f.app.frame_time() + kRefineWait, *selected);
        return;
    }
    if (result.error() == kMissingModel)
        panels::masking::offer_sam_download(f.app, "object", "new");
    else
        f.app.toast_error(result.error());
}

void brush_tool(Frame& f, const kit::Response& r, MaskGesture& gesture) {
    const shell::UiState& ui = f.app.state();
    const kit::Rect& img = f.placement.rect;
    // In screen pixels, since the rectangle is the photo's place on the screen; the rings and the
    // preview therefore grow with the zoom, while the stroke itself stores the size as a fraction.
    const double outer = brush_radius(ui.brushSize, img.width(), img.height());
    if (r.hovered && r.pointer_x && r.pointer_y) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_None);
        const ImVec2 at(*r.pointer_x, *r.pointer_y);
        ring(f.dl, at, static_cast<float>(outer), kMaskWhite, 1.0f);
        ring(f.dl, at, static_cast<float>(feather_radius(outer, ui.brushFeather)), kFeatherRing, 1.0f);
    }
    // A plain click counts too: it starts a stroke of one point, which the code below sends in the
    // same frame.
    if ((r.drag_started || r.dragged || r.clicked) && r.pointer_x && r.pointer_y) {
        const geom::Point n = f.norm(*r.pointer_x, *r.pointer_y);
        if (auto* paint = std::get_if<Paint>(&gesture))
            paint->points.push_back(n);
        else
            gesture = Paint{{n}};
    }
    if (const auto* paint = std::get_if<Paint>(&gesture)) {
        const auto [cr, cg, cb] = ui.maskOverlayColor;
        const std::uint32_t fill = packed(kit::Rgba{cr, cg, cb, kPreviewAlpha});
        for (const geom::Point& p : paint->points)
            f.dl.AddCircleFilled(f.screen(p), static_cast<float>(outer), fill);
    }
    if (!r.drag_stopped && !r.clicked) return;
    // Emptied before the command runs, so that the stroke is sent once and the next press starts a
    // new one.
    const MaskGesture taken = std::exchange(gesture, std::monostate{});
    const auto* paint = std::get_if<Paint>(&taken);
    if (paint == nullptr) return;
    engine::cmd::masks::Stroke stroke;
    stroke.points = paint->points;
    stroke.size = static_cast<double>(ui.brushSize);
    stroke.feather = static_cast<double>(ui.brushFeather);
    stroke.flow = static_cast<double>(ui.brushFlow);
    // Alt inverts the setting for this stroke: painting erases and erasing paints. The key is read
    // at release, not at the press.
    stroke.erase = ui.brushErase != ImGui::GetIO().KeyAlt;
    stroke.auto_mask = ui.brushAutoMask;
    (void)f.app.answer("mask.brushStroke", engine::cmd::masks::brush_stroke(f.app.session(), stroke));
}

void select(shell::VelmoraApp& app, std::uint32_t id) {
    json::Value p = json::Value::object();
    p.set("id", static_cast<std::uint64_t>(id));
    (void)app.run("mask.select", std::move(p));
}

// The pointer leads into `masks` and lasts no longer than that vector stays unchanged. Null means
// the mask is gone or has too few components for `index`.
const develop::MaskComponent* component_of(const std::vector<develop::Mask>& masks, std::uint32_t id,
                                           std::size_t index) {
    const auto it =
        std::find_if(masks.begin(), masks.end(), [&](const develop::Mask& m) { return m.id == id; });
    if (it == masks.end() || index >= it->components.size()) return nullptr;
    return &it->components[index];
}

void edit_tool(Frame& f, const kit::Response& r, const std::vector<develop::Mask>& masks,
               MaskGesture& gesture) {
    if (r.clicked && r.pointer_x && r.pointer_y) {
        const auto hit = hit_test(f.handles, *r.pointer_x, *r.pointer_y, f.selected);
        if (hit && f.selected != hit->mask) select(f.app, hit->mask);
    }
    // Where the button went down. A drag is reported after the pointer has moved some way, so
    // testing its present place could miss a small handle.
    const ImVec2 press = ImGui::GetIO().MouseClickedPos[0];
    if (r.drag_started) {
        std::optional<Handle> hit = hit_test(f.handles, press.x, press.y, f.selected);
        // A press beside the handles still moves the selected mask when its first component is a
        // gradient: the made-up pin handle shifts both ends together.
        if (!hit && f.selected) {
            const auto* first = component_of(masks, *f.selected, 0);
            if (first != nullptr && std::holds_alternative<develop::shape::Linear>(first->shape))
                hit = Handle{0, *f.selected, kPin, press.x, press.y};
        }
        const develop::MaskComponent* c = hit ? component_of(masks, hit->mask, hit->component) : nullptr;
        if (c != nullptr) {
            if (f.selected != hit->mask) select(f.app, hit->mask);
            // Paired with `end_interaction` when the drag stops; the updates in between belong to
            // this interaction.
            f.app.begin_interaction("Edit Mask");
            gesture = ShapeEdit{c->shape, hit->component, hit->mask, hit->code};
        }
    }
    if (const auto* edit = std::get_if<ShapeEdit>(&gesture);
        edit && r.dragged && r.pointer_x && r.pointer_y) {
        const geom::Point cur = f.norm(*r.pointer_x, *r.pointer_y);
        // Both points go through the present placement, so their difference is the whole movement
        // since the press in photo fractions.
        const geom::Point origin = f.norm(press.x, press.y);
        const develop::MaskShape next =
            dragged_shape(edit->start, edit->code, cur, origin, f.g, ImGui::GetIO().KeyAlt);
        const engine::cmd::masks::ShapeUpdate update{edit->mask, std::uint64_t{edit->component}, next};
        (void)f.app.answer("mask.update", engine::cmd::masks::update(f.app.session(), update));
    }
    if (r.drag_stopped && std::holds_alternative<ShapeEdit>(gesture)) {
        gesture = std::monostate{};
        f.app.end_interaction();
    }
}

}  // namespace

void mask_overlay(shell::VelmoraApp& app, const ImagePlacement& placement,
                  const std::vector<develop::Mask>& masks, const kit::Rect& canvas) {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.PushClipRect(ImVec2(canvas.min_x, canvas.min_y), ImVec2(canvas.max_x, canvas.max_y), true);
    // Screen place of the photo's corner; the sides are measured from it as distances, which holds
    // even if a side does not run level or upright.
    const ImVec2 o = [&] {
        const auto [x, y] = placement.screen_of(geom::Point{0.0, 0.0});
        return ImVec2(x, y);
    }();
    const auto length = [&](geom::Point n) {
        const auto [x, y] = placement.screen_of(n);
        return std::hypot(static_cast<double>(x - o.x), static_cast<double>(y - o.y));
    };
    Frame f{
        app, placement, dl, proportions(length({1.0, 0.0}), length({0.0, 1.0})), app.session().active_mask(),
        {}};
    handles_and_pins(f, masks);
    object_clicks(f, masks);
    if (app.state().tool == shell::Tool::colorRange) {  // the loupe's colour-range sampler takes the pointer
        dl.PopClipRect();
        return;
    }
    // Takes the pointer over the whole canvas, because a gradient's ends or an ellipse's handles
    // can lie outside the photo.
    const kit::Response r =
        kit::interact(ImGui::GetID("maskOverlay"), canvas, kit::Sense::ClickAndDrag, false);
    // A reference into the toolkit's memory: what the tools write here is there again in the next
    // frame.
    MaskGesture& gesture = kit::toolkit::memory().get_or_default<MaskGesture>(kGestureKey);
    const shell::Tool tool = app.state().tool;
    if (tool == shell::Tool::object)
        object_tool(f, r);
    else if (tool == shell::Tool::brush)
        brush_tool(f, r, gesture);
    else
        edit_tool(f, r, masks, gesture);
    dl.PopClipRect();
}

}  // namespace vm::ui::views::detail
