/*
 * Draws two kinds of clickable row: a section header with a chevron and an optional eye, and an
 * inset flyout row with an icon tile. Each reserves its space, registers its rectangle and asks
 * for the interaction before it paints, since some of the painting depends on the pointer. Neither
 * changes the open or eye state itself; the caller reads the result and passes the new state in a
 * later call.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <ui/kit/access.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/section_header.hpp>
#include <ui/kit/widgets.hpp>

#include "widget_paint.hpp"

namespace vm::ui::kit::widgets {
namespace {

constexpr float kHeaderHeight = 52.0f;
constexpr float kHeaderLighter = 1.06f;
constexpr float kHeaderChevronSide = 14.0f;
// Measured to the chevron's centre: with a side of 14 it covers 23 to 37 from the row's left.
constexpr float kChevronCentre = 30.0f;
constexpr float kTitleLeft = 44.0f;
constexpr float kHeaderTitleSize = 14.0f;
constexpr float kEyeSide = 18.0f;
// Measured from the row's right edge to the eye's centre, so the box of 18 lies between 43 and 25
// from that edge.
constexpr float kEyeFromRight = 34.0f;
constexpr float kCrossWidth = 1.5f;
constexpr float kFlyoutHeight = 40.0f;
constexpr float kFlyoutInsetX = 16.0f;
constexpr float kFlyoutInsetY = 4.0f;
constexpr float kFlyoutRounding = 4.0f;
constexpr float kFlyoutHover = 0.8f;
constexpr float kTileInset = 4.0f;
constexpr float kTileLighter = 1.15f;
constexpr float kTileRounding = 3.0f;
constexpr float kTileIconInset = 3.0f;
constexpr float kLabelGap = 10.0f;
constexpr float kHeaderLabelSize = 13.0f;
constexpr float kFlyoutChevron = 12.0f;
constexpr float kFlyoutChevronFromRight = 14.0f;

Rect square_at(float cx, float cy, float side) {
    return Rect{cx - side / 2.0f, cy - side / 2.0f, cx + side / 2.0f, cy + side / 2.0f};
}

// Takes the full remaining width. The cursor is read before the space is reserved, because
// ItemSize moves it below the row.
Rect take_row(float height) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::ItemSize(ImVec2(w, height));
    return Rect{at.x, at.y, at.x + w, at.y + height};
}

}  // namespace

SectionHeaderOut section_header(std::string_view id, std::string_view title, bool open,
                                std::optional<bool> eye) {
    const Tokens t = Tokens::get();
    SectionHeaderOut out;
    const Rect r = take_row(kHeaderHeight);
    add("section:" + std::string(id), r);
    const float mid = (r.min_y + r.max_y) / 2.0f;
    const Rect eye_box = square_at(r.max_x - kEyeFromRight, mid, kEyeSide);
    // The pointer over the row, before the eye takes its part of it.
    const bool over_row =
        ImGui::IsMouseHoveringRect(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), true) &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // An open eye shows only under the pointer, while a closed one stays visible to mark its
    // state. The test uses the whole row's rectangle, as the row's own response loses its hover
    // once the pointer is on the eye.
    const bool eye_drawn = eye.has_value() && (over_row || !*eye);
    std::optional<Response> eye_r;
    if (eye_drawn) {
        add("sectionEye:" + std::string(id), eye_box);
        // Must come before the row's interaction: where items overlap, ImGui gives the hover to
        // the first one asked, so a click on the eye does not also click the row. Mixing in the
        // section's id keeps the eyes of different sections apart.
        eye_r = interact(ImGui::GetID("eye") ^ ImGui::GetID(id.data(), id.data() + id.size()), eye_box,
                         Sense::Click);
    }
    out.row = interact(ImGui::GetID(id.data(), id.data() + id.size()), r, Sense::Click);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    if (over_row)
        dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y),
                         paint::scaled(t.panel_fill, kHeaderLighter).packed());
    icons::paint(dl, square_at(r.min_x + kChevronCentre, mid, kHeaderChevronSide),
                 open ? Icon::ChevronDown : Icon::ChevronRight, t.text);
    // Only the painted and reported text is translated; the ids above come from the untranslated
    // id and so stay the same in every language.
    const std::string_view shown = i18n::tr(title);
    paint::text_at(dl, paint::semibold(), kHeaderTitleSize, r.min_x + kTitleLeft, mid, shown, t.text_strong);
    kit::access::report(
        kit::access::Node{kit::access::Role::Button, std::string(shown), true, open, std::nullopt});
    if (eye_drawn) {
        if (*eye) {
            icons::paint(dl, eye_box, Icon::Eye, t.text_soft);
        } else {
            // The closed eye is fainter and struck through from bottom left to top right.
            icons::paint(dl, eye_box, Icon::Eye, t.text_faint);
            dl.AddLine(ImVec2(eye_box.min_x, eye_box.max_y), ImVec2(eye_box.max_x, eye_box.min_y),
                       t.text_faint.packed(), kCrossWidth);
        }
        kit::access::report(
            kit::access::Node{kit::access::Role::Button, std::string(shown), true, *eye, std::nullopt});
        // Holds the wanted new state, and is set only in the frame of the click.
        if (eye_r->clicked) out.eye = !*eye;
    }
    return out;
}

Response flyout_row(std::string_view id, std::string_view label, Icon icon, bool open) {
    const Tokens t = Tokens::get();
    const Rect r = take_row(kFlyoutHeight);
    // Only this inset part reacts to the pointer; the margins around it do not.
    const Rect inner{r.min_x + kFlyoutInsetX, r.min_y + kFlyoutInsetY, r.max_x - kFlyoutInsetX,
                     r.max_y - kFlyoutInsetY};
    add("flyout:" + std::string(id), inner);
    // Mixing in "flyout" keeps this id apart from a section header that has the same id.
    const Response resp = interact(ImGui::GetID("flyout") ^ ImGui::GetID(id.data(), id.data() + id.size()),
                                   inner, Sense::Click);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(
        ImVec2(inner.min_x, inner.min_y), ImVec2(inner.max_x, inner.max_y),
        (resp.hovered ? paint::scaled(t.button_hover_fill, kFlyoutHover) : t.field_fill).packed(),
        kFlyoutRounding);
    // The row of 40 less two insets of 4 is 32 high; less two tile insets of 4, the tile's side is
    // 24, and its icon 18.
    const float side = inner.height() - 2.0f * kTileInset;
    const Rect tile{inner.min_x + kTileInset, inner.min_y + kTileInset, inner.min_x + kTileInset + side,
                    inner.min_y + kTileInset + side};
    dl.AddRectFilled(ImVec2(tile.min_x, tile.min_y), ImVec2(tile.max_x, tile.max_y),
                     paint::scaled(t.panel_fill, kTileLighter).packed(), kTileRounding);
    icons::paint(dl,
                 Rect{tile.min_x + kTileIconInset, tile.min_y + kTileIconInset, tile.max_x - kTileIconInset,
                      tile.max_y - kTileIconInset},
                 icon, t.text);
    const float mid = (inner.min_y + inner.max_y) / 2.0f;
    const std::string_view shown = i18n::tr(label);
    paint::text_at(dl, paint::semibold(), kHeaderLabelSize, tile.max_x + kLabelGap, mid, shown, t.text);
    icons::paint(dl, square_at(inner.max_x - kFlyoutChevronFromRight, mid, kFlyoutChevron),
                 open ? Icon::ChevronDown : Icon::TriangleLeft, t.text);
    kit::access::report(
        kit::access::Node{kit::access::Role::Button, std::string(shown), true, open, std::nullopt});
    return resp;
}

}  // namespace vm::ui::kit::widgets
