/*
 * Draws the tone curve editor: channel chips, a square plot with a popup menu, and sliders below.
 * Curve points run from 0 to 1 with y upwards, and to_screen and to_curve translate between them
 * and the plot, where y runs down. Each point edit sends the channel's whole new list to the
 * engine. Between frames only the dragged index and a flag for ignoring one click are kept,
 * separately for each channel.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <color/spline.hpp>
#include <develop/settings.hpp>
#include <engine/commands/develop/develop.hpp>
#include <json/value.hpp>
#include <numbers>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widget_text.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/curve.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../../kit/widget_paint.hpp"
#include "inset.hpp"

namespace vm::ui::panels::edit {
namespace {

// Taken off the available width to get the plot's side; with kPlotLeft at 24, the same 24 is left
// free on the right.
constexpr float kPlotInset = 48.0f;
constexpr float kPlotMinSide = 80.0f;
constexpr float kAreaExtra = 12.0f;
constexpr float kPlotLeft = 24.0f;
constexpr float kPlotTop = 6.0f;
constexpr float kPlotCorner = 2.0f;
constexpr Margins kCurveChipMargins{24.0f, 22.0f, 6.0f, 4.0f};
constexpr float kCurveChipCell = 24.0f;
constexpr float kCurveChipGap = 4.0f;
constexpr float kIconShrink = 4.0f;
constexpr float kCurveRingRadius = 7.0f;
constexpr float kCurveRingWidth = 2.0f;
constexpr float kCurveDotRadius = 3.5f;
constexpr float kUnderlineInset = 4.0f;
constexpr float kUnderlineWidth = 2.0f;
constexpr float kCurveWidth = 2.0f;
// Grab distance in pixels. It is wider than the drawn points, so they can be caught without
// hitting them exactly.
constexpr float kNear = 10.0f;
constexpr float kPointRadius = 4.0f;
constexpr float kHighlightRadius = 5.5f;
constexpr float kReadoutLeft = 6.0f;
constexpr float kReadoutTop = 4.0f;
constexpr float kReadoutSize = 11.0f;
// Least distance in x between neighbouring points, in curve units. It keeps a dragged point from
// meeting or passing the next one.
constexpr double kMinGap = 0.01;
constexpr std::size_t kParametricSteps = 64;
constexpr std::size_t kPointSteps = 96;
constexpr double kRegionWidth = 0.75;
constexpr double kRegionPad = 0.05;
// Height of the bump from a region at full amount (100), before the weighting that fades it out
// towards both ends.
constexpr double kBumpScale = 0.22;
constexpr double kCurvePercent = 100.0;
constexpr double kCurveByte = 255.0;
constexpr int kCurveCircleSegments = 24;
const kit::Rgba kGrid{52, 52, 52};
const kit::Rgba kDiagonal{70, 70, 70};
const kit::Rgba kParametricColour{220, 220, 220};
constexpr std::string_view kParametric = "parametric";
constexpr std::string_view kCurveTatTooltip =
    "Targeted adjustment: drag up/down on the photo to adjust the curve there";
constexpr const char* kPlotMenu = "curve-menu";

struct Channel {
    shell::CurveChannel channel;
    std::string_view tooltip;
    std::string_view ring;  // empty for the parametric chip
    std::string_view curve;
};
// The chips appear in this order. curve_colour falls back on the second entry by its index, so the
// point curve must stay there.
constexpr std::array<Channel, 5> kChannels{
    {{shell::CurveChannel::parametric, "Parametric curve", "", "#DCDCDC"},
     {shell::CurveChannel::master, "Point curve", "#FFFFFF", "#E1E1E1"},
     {shell::CurveChannel::red, "Red channel", "#dd3333", "#dd3333"},
     {shell::CurveChannel::green, "Green channel", "#33bb55", "#33bb55"},
     {shell::CurveChannel::blue, "Blue channel", "#3377ee", "#3377ee"}}};

constexpr std::array<std::string_view, 4> kRegionKeys{"curve.highlights", "curve.lights", "curve.darks",
                                                      "curve.shadows"};
constexpr std::string_view kRefine = "curve.refineSaturation";

kit::Rgba curve_colour(std::string_view channel) {
    for (const Channel& c : kChannels)
        if (shell::word_of(c.channel) == channel) return kit::widgets::hex(c.curve);
    return kit::widgets::hex(kChannels[1].curve);
}

json::Value channel_params(std::string_view channel) {
    json::Value p = json::Value::object();
    p.set("channel", std::string(channel));
    return p;
}

// Replaces the channel's points as a whole, so callers pass the full list and not just the point
// that changed.
void send_points(shell::VelmoraApp& app, std::string_view channel, const std::vector<geom::Point>& points) {
    const engine::cmd::develop::CurvePoints call{std::string(channel), points};
    (void)app.answer("develop.curve", engine::cmd::develop::curve(app.session(), call));
}

// Draws the chips by hand and handles their clicks, then places the targeted adjustment button at
// the right edge.
void chips(shell::VelmoraApp& app) {
    const Inset inset(kCurveChipMargins);
    const kit::Tokens t = kit::Tokens::get();
    shell::UiState& ui = app.state();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < kChannels.size(); ++i) {
        const Channel& c = kChannels[i];
        if (i > 0) ImGui::SameLine(0.0f, kCurveChipGap);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Reserves the cell in ImGui's layout, since no ImGui widget is drawn there to do it.
        ImGui::ItemSize(ImVec2(kCurveChipCell, kCurveChipCell));
        const kit::Rect cell{at.x, at.y, at.x + kCurveChipCell, at.y + kCurveChipCell};
        const std::string name = fmt::format("curveChannel:{}", shell::word_of(c.channel));
        kit::widgets::add(name, cell);
        // The ID comes from the channel's name, so each chip has hover and click state of its own.
        const kit::Response r = kit::interact(ImGui::GetID(name.c_str()), cell, kit::Sense::Click);
        const bool selected = ui.curveChannel == c.channel;
        const ImVec2 centre((cell.min_x + cell.max_x) / 2.0f, (cell.min_y + cell.max_y) / 2.0f);
        if (c.ring.empty()) {
            kit::icons::paint(dl,
                              kit::Rect{cell.min_x + kIconShrink, cell.min_y + kIconShrink,
                                        cell.max_x - kIconShrink, cell.max_y - kIconShrink},
                              kit::Icon::Curve, selected ? t.text_strong : t.text_soft);
        } else {
            const kit::Rgba ring = kit::widgets::hex(c.ring);
            dl.AddCircle(centre, kCurveRingRadius, ring.packed(), kCurveCircleSegments, kCurveRingWidth);
            if (selected) dl.AddCircleFilled(centre, kCurveDotRadius, ring.packed(), kCurveCircleSegments);
        }
        if (selected)
            dl.AddLine(ImVec2(cell.min_x + kUnderlineInset, cell.max_y + 1.0f),
                       ImVec2(cell.max_x - kUnderlineInset, cell.max_y + 1.0f), t.text_strong.packed(),
                       kUnderlineWidth);
        if (r.hovered) ImGui::SetTooltip("%s", chip_tooltip(c.tooltip).c_str());
        // Tested before the single click, since a double-click must reset the channel as well as
        // select it.
        if (r.double_clicked) {
            ui.curveChannel = c.channel;
            (void)app.run("curve.reset", channel_params(shell::word_of(c.channel)));
        } else if (r.clicked) {
            ui.curveChannel = c.channel;
        }
    }
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    // Brings the cursor back to the chips' row, so the position read for the next call is the end
    // of that row.
    ImGui::SameLine(0.0f, 0.0f);
    constexpr float kTatSide = 26.0f;
    // Pushes the button against the right edge. With the edge at 300 and the row ending at 164,
    // the gap is 110 and the button spans 274 to 300. In a narrow panel the gap stops at zero, so
    // the button does not slide back over the chips.
    ImGui::SameLine(0.0f, std::max(right - kTatSide - ImGui::GetCursorScreenPos().x, 0.0f));
    tat_button(app, shell::Tool::targetedCurve, kCurveTatTooltip);
}

void plot_background(ImDrawList& dl, const kit::Rect& sq) {
    const kit::Tokens t = kit::Tokens::get();
    dl.AddRectFilled(ImVec2(sq.min_x, sq.min_y), ImVec2(sq.max_x, sq.max_y), t.deep_fill.packed(),
                     kPlotCorner);
    const float s = sq.width();
    for (const float f : {0.25f, 0.5f, 0.75f}) {
        dl.AddLine(ImVec2(sq.min_x + s * f, sq.min_y), ImVec2(sq.min_x + s * f, sq.max_y), kGrid.packed(),
                   1.0f);
        dl.AddLine(ImVec2(sq.min_x, sq.min_y + s * f), ImVec2(sq.max_x, sq.min_y + s * f), kGrid.packed(),
                   1.0f);
    }
    // From bottom left to top right: the line of a curve that changes nothing.
    dl.AddLine(ImVec2(sq.min_x, sq.max_y), ImVec2(sq.max_x, sq.min_y), kDiagonal.packed(), 1.0f);
}

// Flips y, as the screen counts downwards. In a square from 100 to 300 both ways, the point (0.25,
// 0.75) lands at x 150 and y 150.
ImVec2 to_screen(const kit::Rect& sq, double x, double y) {
    return ImVec2(sq.min_x + static_cast<float>(x) * sq.width(),
                  sq.max_y - static_cast<float>(y) * sq.height());
}

// The inverse of to_screen, held within 0 and 1, so a drag beyond the plot's edge sticks to that
// edge. It divides by the plot's size, which curve_plot never lets fall below 80.
geom::Point to_curve(const kit::Rect& sq, float px, float py) {
    return geom::Point{std::clamp(static_cast<double>((px - sq.min_x) / sq.width()), 0.0, 1.0),
                       std::clamp(static_cast<double>((sq.max_y - py) / sq.height()), 0.0, 1.0)};
}

// The nearest point to a screen position (the first of equally near ones) and its distance.
std::optional<std::pair<std::size_t, float>> nearest(const kit::Rect& sq,
                                                     const std::vector<geom::Point>& points, float px,
                                                     float py) {
    // Stays empty when there are no points, so callers test it before use.
    std::optional<std::pair<std::size_t, float>> best;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ImVec2 s = to_screen(sq, points[i].x, points[i].y);
        const float d = std::hypot(s.x - px, s.y - py);
        if (!best || d < best->second) best = {{i, d}};
    }
    return best;
}

void draw_path(ImDrawList& dl, const std::vector<ImVec2>& path, kit::Rgba colour) {
    dl.AddPolyline(path.data(), static_cast<int>(path.size()), colour.packed(), ImDrawFlags_None,
                   kCurveWidth);
}

// Draws the channel's curve and points, then handles the pointer. The drawing comes first and uses
// the settings passed in, so an edit sent from here does not alter what has already been drawn.
void point_plot(shell::VelmoraApp& app, const develop::ToneCurve& curve, const kit::Rect& sq,
                const kit::Response& r) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const std::string channel(shell::word_of(app.state().curveChannel));
    const kit::Rgba colour = curve_colour(channel);
    std::vector<geom::Point> points = channel_points(curve, channel);
    // A channel without points is shown as a straight line, and the first edit then starts from
    // these two end points.
    if (points.empty()) points = {geom::Point{0.0, 0.0}, geom::Point{1.0, 1.0}};
    const color::MonotoneCurve spline{std::span<const geom::Point>(points)};
    std::vector<ImVec2> path;
    path.reserve(kPointSteps + 1);
    // Runs up to and including the last step, giving 97 samples, so the path reaches both edges of
    // the plot.
    for (std::size_t i = 0; i <= kPointSteps; ++i) {
        const double x = static_cast<double>(i) / kPointSteps;
        path.push_back(to_screen(sq, x, std::clamp(spline.eval(x), 0.0, 1.0)));
    }
    draw_path(dl, path, colour);

    auto& drag = kit::toolkit::memory().get_or_default<std::optional<std::size_t>>(
        kit::memory_key("curve-drag:" + channel));
    // The index is worked on as a copy and stored once at the end.
    std::optional<std::size_t> d = drag;
    // The pointer's position may be absent, so it is read only where this holds or where the press
    // position stands in for it.
    const bool known = r.pointer_x && r.pointer_y;
    std::optional<std::pair<std::size_t, float>> hover;
    if (r.hovered && known) hover = nearest(sq, points, *r.pointer_x, *r.pointer_y);
    const bool hover_near = hover && hover->second < kNear;
    if (hover_near)
        ImGui::SetMouseCursor(d ? ImGuiMouseCursor_ResizeAll : ImGuiMouseCursor_Hand);
    else if (d && r.hovered)
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    // The highlighted point: the dragged one, else the one near the pointer; none is points.size().
    const std::size_t lit = d ? *d : (hover_near ? hover->first : points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ImVec2 c = to_screen(sq, points[i].x, points[i].y);
        if (lit == i) {
            dl.AddCircleFilled(c, kHighlightRadius, colour.packed(), kCurveCircleSegments);
            dl.AddCircle(c, kHighlightRadius, t.deep_fill.packed(), kCurveCircleSegments, 1.0f);
        } else {
            dl.AddCircleFilled(c, kPointRadius, colour.packed(), kCurveCircleSegments);
        }
    }
    // The stored index may outlast its point if the list got shorter meanwhile, so it is checked
    // against the size first. The readout uses 0 to 255: a point at 0.5 gives 127.5, shown as 128.
    if (d && *d < points.size()) {
        const std::string readout = fmt::format("{} / {}", std::lround(points[*d].x * kCurveByte),
                                                std::lround(points[*d].y * kCurveByte));
        dl.AddText(kit::widgets::paint::regular(), kReadoutSize,
                   ImVec2(sq.min_x + kReadoutLeft, sq.min_y + kReadoutTop), t.text_muted.packed(),
                   readout.c_str());
    }

    // The release after a double-click that removed a point also reports a click: it adds nothing.
    bool& after_removal =
        kit::toolkit::memory().get_or_default<bool>(kit::memory_key("curve-removed:" + channel));
    // Read before the flag is cleared on the next line; the other way round, the click would never
    // be skipped.
    const bool skip_click = after_removal && r.clicked;
    if (r.clicked || r.double_clicked) after_removal = false;
    bool removed = false;
    if (r.double_clicked && known) {
        const auto n = nearest(sq, points, *r.pointer_x, *r.pointer_y);
        // The first and the last point cannot be removed, so the curve keeps its two ends. With
        // only two points, a double-click removes nothing.
        if (n && n->second < kNear && n->first > 0 && n->first + 1 < points.size()) {
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(n->first));
            send_points(app, channel, points);
            removed = true;
            after_removal = true;
        }
    }
    // After a removal the local list has shrunk and the indices have shifted, so no other edit is
    // made from this frame's input.
    if (!removed) {
        if (r.drag_started) {
            // A drag is reported only once the pointer has moved a little. The place where the
            // button went down tells which point was meant; the current position is used only if
            // that one is not valid.
            const ImVec2 press = ImGui::GetIO().MouseClickedPos[0];
            const bool press_known = ImGui::IsMousePosValid(&press);
            if (press_known || known) {
                const float px = press_known ? press.x : *r.pointer_x;
                const float py = press_known ? press.y : *r.pointer_y;
                // Opened before any point is sent, so a newly added point and the moves that
                // follow belong to one interaction, closed when the drag stops.
                app.begin_interaction("Tone Curve");
                const auto n = nearest(sq, points, px, py);
                // A press near a point picks that point up. Elsewhere a new point is added, and
                // the drag goes on with the index it was given.
                if (n && n->second < kNear) {
                    d = n->first;
                } else {
                    auto [list, index] = with_point(points, to_curve(sq, px, py));
                    d = index;
                    send_points(app, channel, list);
                }
            }
        } else if (r.dragged && d && *d < points.size() && known) {
            const geom::Point p = to_curve(sq, *r.pointer_x, *r.pointer_y);
            // moved_point keeps the point between its neighbours, so the order of the list, and
            // with it the dragged index, holds from frame to frame.
            send_points(app, channel, moved_point(points, *d, p.x, p.y));
        } else if (r.clicked && !skip_click && known && !hover_near) {
            // Measured again because hover_near is also false when the plot is not hovered, and a
            // click close to an existing point must not add another.
            const auto n = nearest(sq, points, *r.pointer_x, *r.pointer_y);
            if (!n || n->second >= kNear)
                send_points(app, channel, with_point(points, to_curve(sq, *r.pointer_x, *r.pointer_y)).first);
        }
    }
    // Outside the removal test above, so an open interaction is closed whatever else the frame
    // did.
    if (r.drag_stopped) {
        app.end_interaction();
        d.reset();
    }
    // The reference may have moved while commands ran: store through a fresh lookup.
    kit::toolkit::memory().insert(kit::memory_key("curve-drag:" + channel), d);
}

// Draws nothing until curve_editor has opened the popup under the same name. Both entries use one
// reset command: the first names the current channel, the second sends "all".
void plot_menu(shell::VelmoraApp& app) {
    if (!ImGui::BeginPopup(kPlotMenu)) return;
    const std::string channel(shell::word_of(app.state().curveChannel));
    // Draws one menu item and registers its rectangle under the given name.
    const auto entry = [](const std::string& label, std::string_view name) {
        const bool chosen = ImGui::MenuItem(label.c_str());
        kit::widgets::add(name, kit::Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                                          ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y});
        return chosen;
    };
    if (entry(reset_channel_label(channel), "curveMenu:resetChannel")) {
        (void)app.run("curve.reset", channel_params(channel));
        ImGui::CloseCurrentPopup();
    }
    if (entry(std::string(kit::i18n::tr("Reset All Curves")), "curveMenu:resetAll")) {
        (void)app.run("curve.reset", channel_params("all"));
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Lays out the plot. A width of 300 gives a side of 252 and an area height of 264, with the square
// starting 24 to the right and 6 down. A width of 100 would leave 52, so the minimum of 80 is used
// instead.
CurvePlot curve_plot(float left, float top, float width) {
    CurvePlot p;
    p.side = std::max(width - kPlotInset, kPlotMinSide);
    p.area_height = p.side + kAreaExtra;
    p.square =
        kit::Rect{left + kPlotLeft, top + kPlotTop, left + kPlotLeft + p.side, top + kPlotTop + p.side};
    return p;
}

// Samples the parametric curve at 65 evenly spaced places for drawing. Each region adds a smooth
// bump around its middle, scaled by its amount. With splits at 25, 50 and 75 and only lights at
// 100, x = 0.625 is the middle of that region: the bump is 0.22, its weight 4 × 0.625 × 0.375 =
// 0.9375, and y becomes about 0.831.
std::vector<double> parametric_preview(const develop::ToneCurve& c) {
    struct Region {
        double low, high, amount;
    };
    const std::array<Region, 4> regions{
        {{0.0, c.split_shadows / kCurvePercent, c.shadows},
         {c.split_shadows / kCurvePercent, c.split_mid / kCurvePercent, c.darks},
         {c.split_mid / kCurvePercent, c.split_highlights / kCurvePercent, c.lights},
         {c.split_highlights / kCurvePercent, 1.0, c.highlights}}};
    std::vector<double> ys;
    ys.reserve(kParametricSteps + 1);
    for (std::size_t i = 0; i <= kParametricSteps; ++i) {
        const double x = static_cast<double>(i) / kParametricSteps;
        double bumps = 0.0;
        for (const Region& r : regions) {
            // Wider than half the region, so neighbouring bumps overlap and the curve has no kinks
            // at the splits. The pad also keeps the division below valid when two splits coincide
            // and the region has no width.
            const double w = (r.high - r.low) * kRegionWidth + kRegionPad;
            // Clamping at ±π stops the cosine where the bump has just reached zero, so it does not
            // rise again farther away.
            const double t = std::clamp((x - (r.low + r.high) / 2.0) / w, -1.0, 1.0) * std::numbers::pi;
            bumps += r.amount / kCurvePercent * kBumpScale * (0.5 * std::cos(t) + 0.5);
        }
        // The factor 4x(1−x) is 1 in the middle and 0 at both ends, so the preview starts at 0 and
        // finishes at 1 whatever the amounts are.
        ys.push_back(std::clamp(x + 4.0 * x * (1.0 - x) * bumps, 0.0, 1.0));
    }
    return ys;
}

// Inserts p in x order and returns its index. The list must already be sorted by x. A point with
// an equal x goes after the existing one: adding 0.5 to 0, 0.5, 1 gives index 2.
std::pair<std::vector<geom::Point>, std::size_t> with_point(std::vector<geom::Point> points, geom::Point p) {
    const auto at =
        std::find_if(points.begin(), points.end(), [&](const geom::Point& q) { return q.x > p.x; });
    // Worked out before the insertion, which makes the iterator invalid.
    const auto index = static_cast<std::size_t>(at - points.begin());
    points.insert(at, p);
    return {std::move(points), index};
}

// Moves one point while keeping its neighbours in order; only x is limited, y is taken as given.
// With points at 0, 0.4 and 1, dragging the middle one to 1 stops it at 0.99. An index past the
// end returns the list unchanged.
std::vector<geom::Point> moved_point(std::vector<geom::Point> points, std::size_t index, double x, double y) {
    if (index >= points.size()) return points;
    double nx = x;
    // A single point has no neighbour and may go anywhere. The first point is limited only from
    // the right, the last only from the left.
    if (points.size() > 1) {
        if (index == 0)
            nx = std::min(x, points[1].x - kMinGap);
        else if (index + 1 == points.size())
            nx = std::max(x, points[index - 1].x + kMinGap);
        else
            // With neighbours closer than twice the gap the upper limit wins.
            nx = std::min(std::max(x, points[index - 1].x + kMinGap), points[index + 1].x - kMinGap);
    }
    points[index] = geom::Point{nx, y};
    return points;
}

// Returns a reference into the given curve, so it lasts only as long as that curve does. Any name
// other than the three colours gets the master list.
const std::vector<geom::Point>& channel_points(const develop::ToneCurve& curve, std::string_view channel) {
    if (channel == "red") return curve.red;
    if (channel == "green") return curve.green;
    if (channel == "blue") return curve.blue;
    return curve.master;
}

// Names that are not matched read as "RGB", in step with channel_points falling back on the master
// curve.
std::string reset_channel_label(std::string_view channel) {
    if (channel == kParametric) return "Reset Parametric Curve";
    const std::string_view name = channel == "red"     ? "Red"
                                  : channel == "green" ? "Green"
                                  : channel == "blue"  ? "Blue"
                                                       : "RGB";
    return kit::i18n::format("Reset {} Channel", name);
}

std::string chip_tooltip(std::string_view label) {
    return kit::i18n::format("{} — double-click to reset it", label);
}

// Puts the whole editor together from top to bottom; the widgets share ImGui's cursor, so the
// order of calls is also the order on screen.
void curve_editor(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    chips(app);
    // Read after the chips are drawn, so clicking a chip changes the plot within the same frame.
    const std::string channel(shell::word_of(app.state().curveChannel));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const CurvePlot plot = curve_plot(at.x, at.y, width);
    // Reserves the full width and height, though only the square inside reacts to the pointer.
    ImGui::ItemSize(ImVec2(width, plot.area_height));
    const kit::Rect& sq = plot.square;
    // The channel is part of the ID, so each channel's plot has an interaction state of its own.
    const std::string id = fmt::format("curve:{}", channel);
    const kit::Response r = kit::interact(ImGui::GetID(id.c_str()), sq, kit::Sense::ClickAndDrag);
    kit::widgets::add(std::string("curve"), sq);
    if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup(kPlotMenu);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    plot_background(dl, sq);
    // The parametric curve is only drawn here and has no points to drag; it is changed with the
    // four region sliders further down.
    if (channel == kParametric) {
        const std::vector<double> ys = parametric_preview(settings.curve);
        std::vector<ImVec2> path;
        path.reserve(ys.size());
        // The x of each sample is its index over 64, which fits only because parametric_preview
        // uses the same step count.
        for (std::size_t i = 0; i < ys.size(); ++i)
            path.push_back(to_screen(sq, static_cast<double>(i) / kParametricSteps, ys[i]));
        draw_path(dl, path, kParametricColour);
    } else {
        point_plot(app, settings.curve, sq, r);
    }
    plot_menu(app);
    curve_footer(app, settings);
    if (channel == kParametric)
        for (const std::string_view key : kRegionKeys) control(app, settings, key, true);
    // Shown for every channel, unlike the region sliders above.
    control(app, settings, kRefine, true);
}

}  // namespace vm::ui::panels::edit
