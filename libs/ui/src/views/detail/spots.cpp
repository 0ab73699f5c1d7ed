/*
 * Draws the spots of a photo over the picture and turns the pointer into spot edits: selecting,
 * moving, or painting a new stroke. Every call of the overlay rebuilds the list of grab targets
 * from the settings while it draws, then tests the pointer against that list. What has to last
 * from one frame to the next lives in the loupe's `tool_gesture`, which holds either a spot being
 * moved or the path being painted. Moving is handled first and returns early, so a drag that took
 * hold of a spot cannot also paint. Edits leave through app commands, and sizes are shares of the
 * placed image's longer side until they are scaled for drawing.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <develop/retouch.hpp>
#include <develop/settings.hpp>
#include <engine/commands/develop/develop.hpp>
#include <engine/commands/masks/masks.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>
#include <ui/views/detail/spots.hpp>
#include <vector>

namespace vm::ui::views::detail {
namespace {

// Smallest grab distance in screen points. A spot drawn with a radius of 3 is still caught up to 8
// points from its centre.
constexpr float kMinHit = 8.0f;
constexpr float kSpotPinRadius = 6.0f;
constexpr float kPinOutline = 1.5f;
// Half the side of the box registered for a pin or a source. Pointer hits do not use it: they go
// by the spot's own radius.
constexpr float kPinBox = 7.0f;
constexpr float kSpotSelectedStroke = 1.5f;
constexpr float kSpotStroke = 1.0f;
// 36 degrees in radians, the angle between the shaft and each stroke of the arrow head.
constexpr float kArrowHeadTurn = 36.0f * 0.017453292f;
constexpr float kArrowHeadShare = 0.25f;
// Keeps the inner brush ring from shrinking to nothing at full feather.
constexpr float kMinInnerShare = 0.05f;
constexpr float kSpotPercent = 100.0f;
constexpr ImU32 kSpotSelectedOutline = IM_COL32(230, 230, 230, 230);
constexpr ImU32 kSpotOutline = IM_COL32(150, 150, 150, 150);
constexpr ImU32 kSourceOutline = IM_COL32(170, 170, 170, 170);
constexpr ImU32 kArrow = IM_COL32(200, 200, 200, 200);
constexpr ImU32 kSelectedPin = IM_COL32(1, 101, 221, 255);
constexpr ImU32 kSpotPin = IM_COL32(200, 200, 200, 255);
constexpr ImU32 kSpotWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kSpotFeatherRing = IM_COL32(110, 110, 110, 110);
// Translucent, so the picture shows through the stroke and overlapping dabs build up.
constexpr ImU32 kPaint = IM_COL32(60, 60, 60, 60);

// The toolkit indexes a draw list's vertices with 16 bits and the renderer does not split lists, so
// the circles of long strokes stop before the list holds this many vertices (a few thousand below the
// limit, for what the rest of the frame adds).
constexpr unsigned kVertexBudget = 60000;

// Counts everything already in the list, not just the spots. It is asked before a circle is added,
// so the last one may pass the budget a little; the margin under the 16-bit limit takes that up.
bool room(const ImDrawList& dl) {
    return dl._VtxCurrentIdx < kVertexBudget;
}

ImVec2 iv_spot(ScreenPoint p) {
    return ImVec2(p.x, p.y);
}

ScreenPoint screen_spot(const ImagePlacement& placement, geom::Point n) {
    const auto [x, y] = placement.screen_of(n);
    return {x, y};
}

float dist(ScreenPoint a, ScreenPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Runs from the rim of the circle at `s` to the rim of the circle at `p`. With `s` at (0, 0), `p`
// at (100, 0) and radius 20, the shaft goes from (20, 0) to (80, 0), and each head stroke is a
// quarter of those 60 points, 15 long.
void arrow(ImDrawList& dl, ScreenPoint s, ScreenPoint p, float radius) {
    const ImVec2 v(p.x - s.x, p.y - s.y);
    const float len = std::hypot(v.x, v.y);
    // Coinciding centres have no direction; the zero vector is kept instead of dividing by zero.
    const ImVec2 u = len > 0.0f ? ImVec2(v.x / len, v.y / len) : v;
    const ImVec2 a(s.x + u.x * radius, s.y + u.y * radius);
    // Two radii come off the centre distance, one for each circle. When the circles overlap, only
    // `len` comes off, so the shaft shrinks to a point and never turns backwards.
    const float back = std::min(len, 2.0f * radius);
    const ImVec2 b(a.x + v.x - u.x * back, a.y + v.y - u.y * back);
    dl.AddLine(a, b, kArrow, kSpotStroke);
    const ImVec2 shaft(a.x - b.x, a.y - b.y);
    for (const float turn : {kArrowHeadTurn, -kArrowHeadTurn}) {
        const float c = std::cos(turn);
        const float sn = std::sin(turn);
        const ImVec2 head((shaft.x * c - shaft.y * sn) * kArrowHeadShare,
                          (shaft.x * sn + shaft.y * c) * kArrowHeadShare);
        dl.AddLine(b, ImVec2(b.x + head.x, b.y + head.y), kArrow, kSpotStroke);
    }
}

// Clone and heal pass their own word; any other tool paints as remove.
std::string_view mode_of(shell::Tool tool) {
    if (tool == shell::Tool::clone || tool == shell::Tool::heal) return shell::word_of(tool);
    return shell::word_of(shell::Tool::remove);
}

json::Value point_json(double x, double y) {
    json::Value a = json::Value::array();
    a.push_back(x);
    a.push_back(y);
    return a;
}

void select(shell::VelmoraApp& app, std::uint64_t index) {
    json::Value params = json::Value::object();
    params.set("index", index);
    (void)app.run("spot.select", std::move(params));
}

}  // namespace

// Picks the target under `p`. A target of the selected spot beats any other, however near:
// selected at distance 15 with radius 20 wins over an unselected one at distance 2. Between
// targets of equal standing the nearer wins, and on a tie the earlier in the list stays. Empty
// when nothing is in reach.
std::optional<SpotTarget> spot_hit(std::span<const SpotTarget> targets, ScreenPoint p,
                                   std::optional<std::uint64_t> selected) {
    std::optional<SpotTarget> best;
    for (const SpotTarget& t : targets) {
        const float d = dist(t.at, p);
        if (d > std::max(t.radius, kMinHit)) continue;
        if (!best) {
            best = t;
            continue;
        }
        const bool mine = selected && t.index == *selected;
        const bool theirs = selected && best->index == *selected;
        // Exactly one of the two belongs to the selected spot, so distance is not asked. Without a
        // selection both flags are false and the nearer one decides.
        if (mine != theirs) {
            if (mine) best = t;
        } else if (d < dist(best->at, p)) {
            best = t;
        }
    }
    return best;
}

void spot_overlay(shell::VelmoraApp& app, const ToolInput& in, const ImagePlacement& placement,
                  const develop::DevelopSettings& settings) {
    shell::UiState& s = app.state();
    auto& gesture = detail::loupe_of(app).tool_gesture;
    const auto& spots = settings.spots;
    std::optional<std::uint64_t> selected;
    // An index past the end of these settings counts as no selection, so it can neither highlight
    // nor favour a spot.
    if (const auto sel = app.session().selected_spot(); sel && *sel < spots.size()) selected = *sel;
    const float long_side = std::max(placement.rect.width(), placement.rect.height());
    ImDrawList& dl = *ImGui::GetWindowDrawList();

    std::vector<SpotTarget> targets;
    for (std::uint64_t i = 0; i < spots.size(); ++i) {
        const develop::Spot& spot = spots[i];
        // The code below reads `points.front()`, so a spot without points is passed over. Its
        // index is still used up, which keeps `i` equal to the position in `settings.spots`.
        if (spot.points.empty()) continue;
        const float radius = static_cast<float>(spot.size) * long_side;
        const bool is_selected = selected == i;
        for (const auto& pt : spot.points) {
            // Only the circles stop here. The pin and the grab target that follow are still added,
            // so a spot stays reachable when its stroke is drawn in part.
            if (!room(dl)) break;
            dl.AddCircle(iv_spot(screen_spot(placement, pt)), radius,
                         is_selected ? kSpotSelectedOutline : kSpotOutline, 0,
                         is_selected ? kSpotSelectedStroke : kSpotStroke);
        }
        const ScreenPoint p = screen_spot(placement, spot.points.front());
        // Only the selected spot shows its source and offers it for dragging. The offset is in
        // normalized image coordinates, so it is added before the change to screen points.
        if (is_selected && spot.source_offset) {
            const geom::Point off = *spot.source_offset;
            for (const auto& pt : spot.points) {
                if (!room(dl)) break;
                dl.AddCircle(iv_spot(screen_spot(placement, {pt.x + off.x, pt.y + off.y})), radius,
                             kSourceOutline, 0, kSpotStroke);
            }
            const geom::Point first = spot.points.front();
            const ScreenPoint src = screen_spot(placement, {first.x + off.x, first.y + off.y});
            arrow(dl, src, p, radius);
            kit::widgets::add("spotSource:" + std::to_string(i),
                              kit::Rect{src.x - kPinBox, src.y - kPinBox, src.x + kPinBox, src.y + kPinBox});
            // `true` marks the source, so a drag from here changes the offset's end and not the
            // spot. The target sits at the first point, like the pin.
            targets.push_back({i, src, true, radius});
        }
        dl.AddCircleFilled(iv_spot(p), kSpotPinRadius, is_selected ? kSelectedPin : kSpotPin);
        dl.AddCircle(iv_spot(p), kSpotPinRadius, kSpotWhite, 0, kPinOutline);
        kit::widgets::add("spotPin:" + std::to_string(i),
                          kit::Rect{p.x - kPinBox, p.y - kPinBox, p.x + kPinBox, p.y + kPinBox});
        targets.push_back({i, p, false, radius});
    }

    const float brush = s.removeSize * long_side;
    if (in.hovered && in.pointer) {
        if (spot_hit(targets, *in.pointer, selected)) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        } else {
            // The brush circle stands in for the system cursor.
            ImGui::SetMouseCursor(ImGuiMouseCursor_None);
            dl.AddCircle(iv_spot(*in.pointer), brush, kSpotWhite, 0, kSpotStroke);
            // The inner ring shows where the feather begins: with feather 40 and a brush of 50
            // points it has radius 30, and with feather 100 the floor of 0.05 leaves 2.5.
            dl.AddCircle(iv_spot(*in.pointer),
                         std::max(1.0f - s.removeFeather / kSpotPercent, kMinInnerShare) * brush,
                         kSpotFeatherRing, 0, kSpotStroke);
        }
    }

    // A drag is tested where it was pressed, since the pointer may have left a small spot by the
    // time the drag is reported.
    const std::optional<ScreenPoint> origin = in.press ? in.press : in.pointer;
    auto* move = gesture ? std::get_if<SpotMove>(&*gesture) : nullptr;
    if (in.drag_started && origin) {
        if (const auto hit = spot_hit(targets, *origin, selected)) {
            if (selected != hit->index) select(app, hit->index);
            app.begin_interaction("Edit Spot");
            gesture = SpotMove{hit->index, hit->source};
            // The assignment replaced what the gesture held, so the pointer into it is fetched
            // again.
            move = std::get_if<SpotMove>(&*gesture);
        }
    }
    if (move != nullptr) {
        if (in.dragged && in.pointer) {
            const geom::Point now = placement.norm_of(in.pointer->x, in.pointer->y);
            // The screen step becomes an image step by mapping both its ends and taking the
            // difference. Each frame sends only its own step, so the steps add up to the whole
            // drag.
            const geom::Point before =
                placement.norm_of(in.pointer->x - in.delta.x, in.pointer->y - in.delta.y);
            const double dx = now.x - before.x;
            const double dy = now.y - before.y;
            if (dx != 0.0 || dy != 0.0) {
                engine::cmd::masks::SpotEdit edit;
                edit.index = move->index;
                (move->source ? edit.move_source : edit.move) = geom::Point{dx, dy};
                (void)app.answer("spot.update", engine::cmd::masks::spot_update(app.session(), edit));
            }
        }
        // Closes the interaction that the start of the drag opened; the two calls must stay
        // paired.
        if (in.drag_stopped) {
            gesture.reset();
            app.end_interaction();
        }
        // Returns even in a frame without movement, otherwise the painting code below would
        // replace the move with a path.
        return;
    }
    // A click on a target only selects it. A click elsewhere falls through and becomes a stroke of
    // one point.
    if (in.clicked && in.pointer) {
        if (const auto hit = spot_hit(targets, *in.pointer, selected)) {
            select(app, hit->index);
            return;
        }
    }

    // Painting: a drag or a click adds points to the stroke; its end adds the spot.
    if ((in.drag_started || in.dragged || in.clicked) && in.pointer) {
        const geom::Point n = placement.norm_of(in.pointer->x, in.pointer->y);
        auto* path = gesture ? std::get_if<SpotPath>(&*gesture) : nullptr;
        // The first point of a stroke opens the path, replacing a gesture of another kind.
        if (path == nullptr) {
            gesture = SpotPath{};
            path = std::get_if<SpotPath>(&*gesture);
        }
        // The toolkit reports a drag a few points after the press: the stroke starts where it was pressed.
        if (in.drag_started && in.press && *in.press != *in.pointer)
            path->points.push_back(placement.norm_of(in.press->x, in.press->y));
        path->points.push_back(n);
    }
    auto* path = gesture ? std::get_if<SpotPath>(&*gesture) : nullptr;
    if (path == nullptr) return;
    for (const auto& pt : path->points) {
        if (!room(dl)) break;
        dl.AddCircleFilled(iv_spot(screen_spot(placement, pt)), brush, kPaint);
    }
    // Until the drag ends or the click is done, the path stays in the gesture and is drawn again
    // each frame.
    if (!in.drag_stopped && !in.clicked) return;
    json::Value points = json::Value::array();
    for (const auto& pt : path->points) points.push_back(point_json(pt.x, pt.y));
    // The points must be copied out first: this destroys the path they are read from.
    gesture.reset();
    json::Value params = json::Value::object();
    params.set("mode", mode_of(s.tool));
    params.set("points", std::move(points));
    // Sent as a share of the longer side, not in screen points, so the zoom does not affect the
    // stored size. With a long side of 1000 points, 0.05 paints with a radius of 50.
    params.set("size", s.removeSize);
    params.set("feather", s.removeFeather);
    params.set("opacity", s.removeOpacity);
    (void)app.run("spot.add", std::move(params));
}

}  // namespace vm::ui::views::detail
