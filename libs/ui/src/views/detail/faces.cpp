/*
 * Draws the boxes of a photo's regions and lets the user reshape, remove and name them. Stored
 * rectangles are turned to the shown orientation and projected to the screen; an edited box takes
 * the reverse path. The drag and the open name editor persist in the toolkit's memory between
 * frames, and both are dropped when they no longer match the photo or its region list. While
 * drawing, a frame only notes the change it wants, and runs that as a command after the loop. The
 * caller learns whether the pointer was used and which label was clicked.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <meta/region.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/hints.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/caches.hpp>
#include <ui/views/detail/faces.hpp>
#include <variant>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::detail {
namespace {

namespace paint = kit::widgets::paint;

// The region drag in progress, kept between frames: the region and its rectangle (normalised, stored
// orientation) as the drag has made it.
struct RegionDrag {
    catalog::PhotoId photo;
    std::size_t index = 0;
    geom::Rect rect;
};
constexpr std::uint64_t kRegionDragKey = kit::memory_key("region-drag");

constexpr float kHandleReach = 7.0f;  // a handle's interactive half-size
constexpr float kHandleHalf = 3.5f;   // its drawn half-size
constexpr float kHandleBorderWidth = 1.0f;
// Larger than kHandleReach, so the handles are already out whenever the pointer is over the reach
// of one.
constexpr float kHandlesShowReach = 8.0f;
constexpr float kButtonShowReach = 3.0f;
constexpr float kButtonSize = 16.0f;
// With a 16 point button this leaves 13 - 8 = 5 points between the button and the box's edges.
constexpr float kButtonInset = 13.0f;  // its centre from the box's right and top edges
constexpr float kButtonRounding = 2.0f;
constexpr float kCrossHalf = 3.5f;
constexpr float kFaceCrossWidth = 1.4f;
constexpr float kLabelFontSize = 13.0f;
constexpr float kLabelPadX = 14.0f;  // each side: the label is its text plus 28 by 14 points
constexpr float kLabelPadY = 7.0f;
constexpr float kLabelGap = 5.0f;  // between the label and the box
constexpr float kLabelRounding = 3.0f;
constexpr float kTipHalf = 5.0f;
constexpr float kTipInset = 9.0f;  // the tip's x stays this far inside the label's ends
constexpr float kTipGap = 1.0f;    // between the tip and the box
constexpr float kLabelHoverReach = 3.0f;

constexpr ImU32 kShadow = IM_COL32(0, 0, 0, 190);
constexpr ImU32 kBoxLine = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kHandleHot = IM_COL32(120, 190, 255, 255);
constexpr ImU32 kHandleFill = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kHandleEdge = IM_COL32(0, 0, 0, 220);
constexpr ImU32 kButtonEdge = IM_COL32(120, 120, 120, 120);
constexpr ImU32 kCrossHot = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kCross = IM_COL32(210, 210, 210, 255);
constexpr std::uint8_t kButtonHotAlpha = 235;
constexpr std::uint8_t kButtonAlpha = 190;
constexpr std::uint8_t kLabelGrey = 56;
constexpr ImU32 kLabelEdge = IM_COL32(0, 0, 0, 160);

// The colour `top` blended over the opaque colour `under`, as the renderer blends it.
constexpr ImU32 over(ImU32 top, ImU32 under) {
    // Integer blending rounded by the added 0x7F. Black at alpha 220 over white gives (0 * 220 +
    // 255 * 35 + 127) / 255 = 35 in each channel, the value asserted below. The result is opaque
    // whatever alpha `under` has.
    const ImU32 a = (top >> IM_COL32_A_SHIFT) & 0xFF;
    const auto channel = [&](int shift) {
        const ImU32 t = (top >> shift) & 0xFF, u = (under >> shift) & 0xFF;
        return ((t * a + u * (0xFF - a) + 0x7F) / 0xFF) << shift;
    };
    return channel(IM_COL32_R_SHIFT) | channel(IM_COL32_G_SHIFT) | channel(IM_COL32_B_SHIFT) |
           IM_COL32_A_MASK;
}
// A handle is an opaque square with a one-point border: two filled rectangles, the border's colour
// being its edge over its fill.
constexpr ImU32 kHandleBorder = over(kHandleEdge, kHandleFill);
constexpr ImU32 kHandleHotBorder = over(kHandleEdge, kHandleHot);
// These pin the blended results, so changing an edge or fill colour means updating the expected
// values as well.
static_assert(kHandleBorder == IM_COL32(35, 35, 35, 255));
static_assert(kHandleHotBorder == IM_COL32(16, 26, 35, 255));

// Text colour and background alpha of each label kind.
struct LabelLook {
    std::uint8_t grey = 0;
    std::uint8_t alpha = 0;
};
// The strength falls from a confirmed name to a proposal to the bare prompt, in both the text and
// the background.
constexpr LabelLook label_look(LabelKind kind) {
    switch (kind) {
        case LabelKind::Named:
            return {225, 235};
        case LabelKind::Proposed:
            return {185, 200};
        case LabelKind::AddName:
            return {150, 190};
    }
    return {};
}

constexpr ImGuiMouseCursor kHandleCursors[] = {
    ImGuiMouseCursor_ResizeNWSE, ImGuiMouseCursor_ResizeNS,   ImGuiMouseCursor_ResizeNESW,
    ImGuiMouseCursor_ResizeEW,   ImGuiMouseCursor_ResizeNWSE, ImGuiMouseCursor_ResizeNS,
    ImGuiMouseCursor_ResizeNESW, ImGuiMouseCursor_ResizeEW,
};
// Checks the count only. The cursors must also stand in the order of kRegionHandles, since both
// are indexed by the same handle number.
static_assert(std::size(kHandleCursors) == kRegionHandles.size());

// The changes a frame can make, one at most.
struct RemoveRegion {
    // The index is a position in the photo's region list, here and in the other changes, so it
    // holds only while that list is unchanged.
    std::size_t index = 0;
};
struct SetRegionRect {
    std::size_t index = 0;
    geom::Rect rect;
};
struct SetFaceName {
    std::size_t index = 0;
    std::string name;
};
struct SetUpFaces {
    panels::faces::Setup step = panels::faces::Setup::ready;
};
using Pending = std::variant<std::monostate, RemoveRegion, SetRegionRect, SetFaceName, SetUpFaces>;

// The name editor open under one face of one photo, kept between frames.
struct FaceNameEdit {
    catalog::PhotoId photo;
    std::size_t index = 0;
    panels::faces::NameEditor editor;
};
constexpr std::uint64_t kNameEditKey = kit::memory_key("face-name-edit");
constexpr float kEditorDrop = 8.0f;  // the editor's top under the box

kit::Rect grown(const kit::Rect& r, float by) {
    return kit::Rect{r.min_x - by, r.min_y - by, r.max_x + by, r.max_y + by};
}
// Points on the border count as inside.
bool inside(const kit::Rect& r, ImVec2 p) {
    return p.x >= r.min_x && p.x <= r.max_x && p.y >= r.min_y && p.y <= r.max_y;
}

// A rounded rectangle's fill whose edge an outline drawn next covers: without the anti-aliased fringe,
// which would lie under the outline (it would add a ring of thin triangles to every label and button).
void fill_under_outline(ImDrawList& dl, const kit::Rect& r, ImU32 colour, float rounding) {
    // The flags belong to the whole draw list, so they are restored for whatever is drawn next.
    const ImDrawListFlags flags = dl.Flags;
    dl.Flags &= ~ImDrawListFlags_AntiAliasedFill;
    dl.AddRectFilled(paint::im(r.min_x, r.min_y), paint::im(r.max_x, r.max_y), colour, rounding);
    dl.Flags = flags;
}

// An invisible toolkit item over `r` under the id (`kind`, i[, j]), letting later items take the
// pointer; answers whether it was clicked, and its hover, hold and release.
struct Item {
    bool clicked = false;
    bool hovered = false;
    bool active = false;
    bool deactivated = false;
};
// The state queries refer to the last submitted item, so they have to follow the button directly.
// The id pushes and pops must balance, including the optional third.
Item item(const char* kind, std::size_t i, std::optional<std::size_t> j, const kit::Rect& r) {
    ImGui::PushID(kind);
    ImGui::PushID(static_cast<int>(i));
    if (j) ImGui::PushID(static_cast<int>(*j));
    ImGui::SetCursorScreenPos(paint::im(r.min_x, r.min_y));
    Item out;
    // The toolkit does not accept a button of zero size, so each side is at least one point.
    out.clicked =
        ImGui::InvisibleButton("##item", paint::im(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)));
    ImGui::SetItemAllowOverlap();
    out.hovered = ImGui::IsItemHovered();
    out.active = ImGui::IsItemActive();
    out.deactivated = ImGui::IsItemDeactivated();
    if (j) ImGui::PopID();
    ImGui::PopID();
    ImGui::PopID();
    return out;
}

void tooltip(std::string_view english) {
    const std::string_view text = kit::i18n::tr(english);
    // The text goes in as an argument with an explicit length: a percent sign in a translation is
    // not read as a format, and the view need not end in a null.
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

void draw_label(ImDrawList& dl, const LabelText& text, const LabelPlace& place, const kit::Rect& box) {
    const LabelLook look = label_look(text.kind);
    const ImU32 fill = IM_COL32(kLabelGrey, kLabelGrey, kLabelGrey, look.alpha);
    const kit::Rect& l = place.label;
    fill_under_outline(dl, l, fill, kLabelRounding);
    dl.AddRect(paint::im(l.min_x, l.min_y), paint::im(l.max_x, l.max_y), kLabelEdge, kLabelRounding);
    // The pointer's base lies on the label's edge that faces the box. With a label gap of 5 and a
    // tip gap of 1 the triangle is 4 points high.
    const float base_y = place.above ? l.max_y : l.min_y;
    const float tip_y = place.above ? box.min_y - kTipGap : box.max_y + kTipGap;
    dl.AddTriangleFilled(paint::im(place.tip_x - kTipHalf, base_y), paint::im(place.tip_x + kTipHalf, base_y),
                         paint::im(place.tip_x, tip_y), fill);
    dl.AddText(ImGui::GetFont(), kLabelFontSize, paint::im(l.min_x + kLabelPadX, l.min_y + kLabelPadY),
               IM_COL32(look.grey, look.grey, look.grey, 255), text.text.data(),
               text.text.data() + text.text.size());
}

// The border as a filled square with the fill inset by one point over it: four triangles where a fill
// and an outline stroke take ten.
void draw_handle(ImDrawList& dl, float x, float y, bool hot) {
    dl.AddRectFilled(paint::im(x - kHandleHalf, y - kHandleHalf), paint::im(x + kHandleHalf, y + kHandleHalf),
                     hot ? kHandleHotBorder : kHandleBorder);
    const float inner = kHandleHalf - kHandleBorderWidth;
    dl.AddRectFilled(paint::im(x - inner, y - inner), paint::im(x + inner, y + inner),
                     hot ? kHandleHot : kHandleFill);
}

void draw_remove_button(ImDrawList& dl, const kit::Rect& r, bool hot) {
    const std::uint8_t alpha = hot ? kButtonHotAlpha : kButtonAlpha;
    fill_under_outline(dl, r, IM_COL32(0, 0, 0, alpha), kButtonRounding);
    dl.AddRect(paint::im(r.min_x, r.min_y), paint::im(r.max_x, r.max_y), kButtonEdge, kButtonRounding);
    const float cx = (r.min_x + r.max_x) / 2;
    const float cy = (r.min_y + r.max_y) / 2;
    const ImU32 c = hot ? kCrossHot : kCross;
    dl.AddLine(paint::im(cx - kCrossHalf, cy - kCrossHalf), paint::im(cx + kCrossHalf, cy + kCrossHalf), c,
               kFaceCrossWidth);
    dl.AddLine(paint::im(cx - kCrossHalf, cy + kCrossHalf), paint::im(cx + kCrossHalf, cy - kCrossHalf), c,
               kFaceCrossWidth);
}

// Runs the noted change as a single command. The empty alternative matches no branch, so a frame
// without a change runs nothing. The set-up step does not use the parameter object.
void run_pending(shell::VelmoraApp& app, catalog::PhotoId photo, const Pending& pending) {
    json::Value p = json::Value::object();
    p.set("id", photo.value);
    if (const auto* step = std::get_if<SetUpFaces>(&pending)) {
        panels::faces::take_step(app, step->step);
    } else if (const auto* named = std::get_if<SetFaceName>(&pending)) {
        p.set("index", static_cast<std::uint64_t>(named->index));
        p.set("name", named->name);
        (void)app.run("faces.setName", std::move(p));
    } else if (const auto* remove = std::get_if<RemoveRegion>(&pending)) {
        p.set("index", static_cast<std::uint64_t>(remove->index));
        (void)app.run("photo.removeRegion", std::move(p));
    } else if (const auto* set = std::get_if<SetRegionRect>(&pending)) {
        p.set("index", static_cast<std::uint64_t>(set->index));
        json::Value rect = json::Value::object();
        rect.set("x0", set->rect.x0);
        rect.set("y0", set->rect.y0);
        rect.set("x1", set->rect.x1);
        rect.set("y1", set->rect.y1);
        p.set("rect", std::move(rect));
        (void)app.run("photo.setRegion", std::move(p));
    }
}

}  // namespace

// The two quarter turns undo each other. Half turns and mirrorings are their own inverse and come
// back as they are.
geom::Orientation inverse_orientation(geom::Orientation o) {
    if (o == geom::Orientation::Rotate90) return geom::Orientation::Rotate270;
    if (o == geom::Orientation::Rotate270) return geom::Orientation::Rotate90;
    return o;
}

// Orders the corners after projection, so the box has min below max whichever way the placement
// maps them.
kit::Rect region_box(const ImagePlacement& placement, geom::Orientation o, const geom::Rect& stored) {
    const geom::Rect shown = geom::map_norm_rect(o, stored);
    const auto [ax, ay] = placement.screen_of({shown.x0, shown.y0});
    const auto [bx, by] = placement.screen_of({shown.x1, shown.y1});
    return kit::Rect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// The reverse of region_box: from the screen to normalised coordinates, then back to the stored
// orientation. Clamping to 0..1 keeps a box dragged past the photo's edge on the photo, and a
// non-finite coordinate becomes 0.
geom::Rect stored_rect(const ImagePlacement& placement, geom::Orientation o, const kit::Rect& box) {
    const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const geom::Point a = placement.norm_of(box.min_x, box.min_y);
    const geom::Point b = placement.norm_of(box.max_x, box.max_y);
    return geom::map_norm_rect(inverse_orientation(o),
                               geom::Rect{unit(a.x), unit(a.y), unit(b.x), unit(b.y)});
}

// A handle's fx and fy say which edges it moves: 0 the left or top, 1 the right or bottom, and any
// other value leaves that axis alone. The opposite edge stays fixed and limits the move. In a box
// from 100 to 200, dragging the right edge to 90 stops at 100 + kRegionMinSide, so the box cannot
// flip. An unknown handle returns the box unchanged.
kit::Rect resized_box(const kit::Rect& box, std::size_t handle, float x, float y) {
    if (handle >= kRegionHandles.size()) return box;
    const HandleSpot spot = kRegionHandles[handle];
    kit::Rect r = box;
    if (spot.fx == 0.0f) r.min_x = std::min(x, box.max_x - kRegionMinSide);
    if (spot.fx == 1.0f) r.max_x = std::max(x, box.min_x + kRegionMinSide);
    if (spot.fy == 0.0f) r.min_y = std::min(y, box.max_y - kRegionMinSide);
    if (spot.fy == 1.0f) r.max_y = std::max(y, box.min_y + kRegionMinSide);
    return r;
}

// A stored name wins over a proposal, and a proposal over the prompt. The prompt is offered for
// faces only, and not during a drag; without any text the region gets no label.
std::optional<LabelText> label_text(const meta::Region& region, const std::optional<std::string>& proposed,
                                    bool dragging) {
    if (region.name) return LabelText{*region.name, LabelKind::Named};
    if (proposed) return LabelText{fmt::format("{}?", *proposed), LabelKind::Proposed};
    if (region.kind.tag == meta::RegionKind::Tag::Face && !dragging)
        return LabelText{std::string(kit::i18n::tr("Add name")), LabelKind::AddName};
    return std::nullopt;
}

LabelPlace label_place(const kit::Rect& box, float text_w, float text_h, const kit::Rect& clip) {
    const float w = text_w + 2 * kLabelPadX;
    const float h = text_h + 2 * kLabelPadY;
    LabelPlace place;
    // The label goes above the box if it fits under the clip's top, otherwise below. With text 13
    // high the label is 27 high, so a box top at 30 under a clip top at 0 gives 30 - 5 - 27 = -2,
    // and the label moves below.
    place.above = box.min_y - kLabelGap - h >= clip.min_y;
    const float top = place.above ? box.min_y - kLabelGap - h : box.max_y + kLabelGap;
    const float centre = (box.min_x + box.max_x) / 2;
    // The right limit is applied first and the left one after it, so a label wider than the clip
    // keeps its beginning visible.
    float left = std::min(centre - w / 2, clip.max_x - w);
    left = std::max(left, clip.min_x);
    place.label = kit::Rect{left, top, left + w, top + h};
    // Points at the middle of the box even when the label was shifted sideways, as far as the
    // label's ends allow.
    place.tip_x = std::clamp(centre, left + kTipInset, std::max(left + kTipInset, left + w - kTipInset));
    return place;
}

// Runs once per frame inside the current window and draws into its list. The order within a region
// matters: handles, remove button, editor, label. Later items may take the pointer from earlier
// ones they overlap.
RegionsFrame face_regions(shell::VelmoraApp& app, const ImagePlacement& placement,
                          const catalog::Photo& photo, geom::Orientation orientation,
                          std::span<const std::optional<std::string>> proposed) {
    RegionsFrame out;
    const auto& regions = photo.meta.regions;
    auto& drag = kit::toolkit::memory().get_or_default<std::optional<RegionDrag>>(kRegionDragKey);
    // The stored index is used to read `regions` further down, so a drag is dropped once the photo
    // differs or the list has become too short.
    if (drag && (drag->photo != photo.id || drag->index >= regions.size())) drag.reset();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const kit::Rect clip{dl.GetClipRectMin().x, dl.GetClipRectMin().y, dl.GetClipRectMax().x,
                         dl.GetClipRectMax().y};
    // Filled in during the loop and run after it, so no command runs while the regions are being
    // walked. A later assignment replaces an earlier one.
    Pending pending;
    bool drag_held = false;  // a handle of the dragged region is held or was let go this frame
    auto& edit = kit::toolkit::memory().get_or_default<std::optional<FaceNameEdit>>(kNameEditKey);
    if (edit && (edit->photo != photo.id || edit->index >= regions.size())) edit.reset();
    const std::shared_ptr<const panels::faces::Hints> hints = panels::faces::hints_for(app, photo.id.value);
    // The pointer returned reaches into the shared hints, which `hints` keeps alive for the whole
    // call.
    const auto hint_of = [&](std::size_t i) -> const panels::faces::Hint* {
        if (!hints) return nullptr;
        const auto it = hints->find(i);
        return it == hints->end() ? nullptr : &it->second;
    };
    // The proposed name: the caller's, else the suggestion of the photo's name hints.
    const auto proposed_of = [&](std::size_t i) -> std::optional<std::string> {
        if (i < proposed.size() && proposed[i]) return proposed[i];
        const panels::faces::Hint* hint = hint_of(i);
        if (hint != nullptr && hint->suggestion) return hint->suggestion->first;
        return std::nullopt;
    };

    for (std::size_t i = 0; i < regions.size(); ++i) {
        const meta::Region& region = regions[i];
        const bool dragged = drag && drag->index == i;
        // The dragged region is drawn from the drag's own rectangle, since the stored one does not
        // change until the release.
        const kit::Rect box = region_box(placement, orientation, dragged ? drag->rect : region.rect);
        const kit::Rect shadow = grown(box, 1.0f);
        dl.AddRect(paint::im(shadow.min_x, shadow.min_y), paint::im(shadow.max_x, shadow.max_y), kShadow);
        dl.AddRect(paint::im(box.min_x, box.min_y), paint::im(box.max_x, box.max_y), kBoxLine);

        // During a drag only the dragged region shows handles, so that the pointer cannot catch
        // those of a neighbour on its way.
        if (dragged || (!drag && inside(grown(box, kHandlesShowReach), mouse))) {
            for (std::size_t h = 0; h < kRegionHandles.size(); ++h) {
                const float hx = box.min_x + kRegionHandles[h].fx * box.width();
                const float hy = box.min_y + kRegionHandles[h].fy * box.height();
                const kit::Rect reach{hx - kHandleReach, hy - kHandleReach, hx + kHandleReach,
                                      hy + kHandleReach};
                const Item it = item("region-handle", i, h, reach);
                kit::widgets::add(fmt::format("regionHandle:{}:{}", i, h), reach);
                // A press holds the region (its handles stay while the pointer leaves the box); the
                // pointer reshapes it once it has moved past the toolkit's drag threshold.
                if (it.active && !drag) drag = RegionDrag{photo.id, i, region.rect};
                if (it.active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
                    // The moved edge is set from the pointer's absolute position, so errors do not
                    // add up over frames. The box was already drawn from the earlier rectangle,
                    // hence the repaint to show the new one.
                    drag = RegionDrag{
                        photo.id, i,
                        stored_rect(placement, orientation, resized_box(box, h, mouse.x, mouse.y))};
                    app.request_repaint();
                }
                // The release frame. A press that did not change the rectangle runs no command.
                if (it.deactivated && drag && drag->index == i) {
                    if (drag->rect != region.rect) pending = SetRegionRect{i, drag->rect};
                    drag.reset();
                }
                if (it.active) drag_held = true;
                const bool hot = it.hovered || it.active;
                if (hot) {
                    ImGui::SetMouseCursor(kHandleCursors[h]);
                    out.took_pointer = true;
                }
                draw_handle(dl, hx, hy, hot);
            }
        }

        // The button shares the box's corner with a handle on small boxes. Being submitted after
        // the handles, it can take the pointer there.
        if (!drag && inside(grown(box, kButtonShowReach), mouse)) {
            const float cx = box.max_x - kButtonInset;
            const float cy = box.min_y + kButtonInset;
            const kit::Rect button{cx - kButtonSize / 2, cy - kButtonSize / 2, cx + kButtonSize / 2,
                                   cy + kButtonSize / 2};
            const Item it = item("region-x", i, std::nullopt, button);
            kit::widgets::add(fmt::format("regionRemove:{}", i), button);
            draw_remove_button(dl, button, it.hovered);
            if (it.hovered) {
                out.took_pointer = true;
                tooltip("Remove this face box (undo with Edit ▸ Undo)");
            }
            if (it.clicked) pending = RemoveRegion{i};
        }

        const bool editing = edit && edit->index == i;
        // A drag hides the editor without closing it; it returns when the drag ends.
        if (editing && !drag) {
            const panels::faces::Hint* hint = hint_of(i);
            const std::span<const panels::faces::Candidate> candidates =
                hint != nullptr ? std::span<const panels::faces::Candidate>(hint->candidates)
                                : std::span<const panels::faces::Candidate>();
            // Held in a local so that the names outlive the call that reads them.
            const auto names = app.caches().person_names(app.session().catalog());
            const panels::faces::EditorOutcome answer =
                panels::faces::name_editor(edit->editor, candidates, *names, box.min_x,
                                           box.max_y + kEditorDrop, panels::faces::setup(app));
            using Kind = panels::faces::EditorOutcome::Kind;
            // A name or set-up request leaves the editor open until after the loop, where both
            // close it. Cancelling closes it at once and runs no command.
            if (answer.kind == Kind::Name) pending = SetFaceName{i, answer.name};
            if (answer.kind == Kind::Setup) pending = SetUpFaces{panels::faces::setup(app)};
            if (answer.kind == Kind::Cancel) edit.reset();
        }

        const std::optional<std::string> proposed_name = proposed_of(i);
        const auto text = label_text(region, proposed_name, drag.has_value());
        if (!text) continue;
        // Measured with the font and size that draw_label uses; otherwise the padding around the
        // text would be uneven.
        const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(kLabelFontSize, FLT_MAX, 0.0f, text->text.data(),
                                                            text->text.data() + text->text.size());
        const LabelPlace place = label_place(box, size.x, size.y, clip);
        // The prompt shows only near the box or near itself, or while its editor is open. The two
        // reaches of 3 points together span the 5 point gap, so the label does not vanish as the
        // pointer crosses from the box to it.
        if (text->kind == LabelKind::AddName && !editing && !inside(grown(box, kLabelHoverReach), mouse) &&
            !inside(grown(place.label, kLabelHoverReach), mouse))
            continue;
        draw_label(dl, *text, place, box);
        // Regions of other kinds get a label that cannot be clicked, and during a drag no label
        // takes the pointer.
        if (region.kind.tag != meta::RegionKind::Tag::Face || drag) continue;
        const Item it = item("region-label", i, std::nullopt, place.label);
        kit::widgets::add(fmt::format("regionLabel:{}", i), place.label);
        if (it.hovered) {
            out.took_pointer = true;
            tooltip("Click to name this face");
        }
        if (it.clicked) {
            out.label_clicked = i;
            // Replaces an editor open on another face. It starts with the stored name, else the
            // proposed one, else empty, and first appears on the next frame because this region's
            // editor step has already passed.
            edit = FaceNameEdit{photo.id, i,
                                panels::faces::NameEditor{region.name.value_or(proposed_name.value_or(""))}};
        }
    }
    // A drag whose handle let go unseen (the toolkit gave the pointer to something else) ends here.
    if (drag && !drag_held) {
        // Saves the last rectangle as a normal release would. The index was checked against the
        // list at the top of this call.
        if (drag->rect != regions[drag->index].rect) pending = SetRegionRect{drag->index, drag->rect};
        drag.reset();
    }
    // Covers the frames in which the pointer has run ahead of the handle it is dragging.
    if (drag) out.took_pointer = true;
    // A chosen name or a set-up request closes the editor.
    if (std::holds_alternative<SetFaceName>(pending) || std::holds_alternative<SetUpFaces>(pending))
        edit.reset();
    // Kept last, when the region list is no longer read.
    run_pending(app, photo.id, pending);
    return out;
}

}  // namespace vm::ui::views::detail
