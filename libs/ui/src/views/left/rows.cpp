/*
 * Draws the rows of the sidebar list one at a time, in ImGui's immediate style: a row takes its
 * height from the layout cursor, then is sensed, painted and registered inside that rectangle.
 * row_left_out stands in for row_sensed when a row is scrolled out of view, and both must advance
 * the same height and note the same width, or scrolling would change the layout. Widths gather in
 * one slot of the toolkit memory through note_width, while content_width reads a second slot that
 * holds the settled value.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <ui/kit/access.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widget_text.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/left/rows.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::left {
namespace {

constexpr float kBandInset = 8.0f;
constexpr float kBandRounding = 4.0f;
constexpr float kHoverShade = 0.6f;
constexpr float kIconLeft = 18.0f;
constexpr float kIconSide = 16.0f;
constexpr float kLabelLeft = 42.0f;
// Measured from the visible right edge, not from the row's own right end, which may be scrolled
// out of sight.
constexpr float kCountRight = 18.0f;
constexpr float kCountGap = 8.0f;
// Wider than kCountGap on purpose of layout: a row with a count that gets its natural width has 16
// - 8 = 8 points to spare before its label is cut.
constexpr float kCountRoom = 16.0f;
constexpr float kLabelSize = 13.5f;
constexpr float kCountSize = 12.5f;
constexpr float kTitleLeft = 18.0f;
constexpr float kTitleSize = 13.5f;
constexpr float kHeaderTriangleGap = 10.0f;
constexpr float kTriangleLeft = 10.0f;
constexpr float kTriangleHit = 14.0f;

// Rows with these keys have labels that go through translation; the label of a row with another
// key is shown as it is given.
constexpr std::string_view kSourceKeys[] = {"all", "picks", "missing", "recentlyAdded", "recentlyDeleted"};

bool is_source(std::string_view key) {
    return std::find(std::begin(kSourceKeys), std::end(kSourceKeys), key) != std::end(kSourceKeys);
}

// Reserves a full-width row and moves the cursor past it. The minimum of 1 keeps the rectangle
// from being empty or inverted when no width is left.
kit::Rect take_row(float height) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::ItemSize(ImVec2(w, height));
    return kit::Rect{at.x, at.y, at.x + w, at.y + height};
}

// A small filled triangle centred on (x, y): pointing down when `open`, else right.
void triangle(ImDrawList& dl, float x, float y, bool open, kit::Rgba colour) {
    if (open)
        dl.AddTriangleFilled(ImVec2(x - 4, y - 2), ImVec2(x + 4, y - 2), ImVec2(x, y + 3), colour.packed());
    else
        dl.AddTriangleFilled(ImVec2(x - 2, y - 4), ImVec2(x + 3, y), ImVec2(x - 2, y + 4), colour.packed());
}

}  // namespace

// The separator keeps different pairs apart: without it ("ab", "c") and ("a", "bc") would both
// join to "abc" and share a key.
std::uint64_t pair_key(std::string_view name, std::string_view text) {
    std::string joined;
    joined.reserve(name.size() + 1 + text.size());
    joined.append(name).push_back('\x1f');
    joined.append(text);
    return kit::memory_key(joined);
}

// A count of zero is still spoken, as "name, 0 photos"; only an absent count leaves the name
// alone.
std::string row_access_text(std::string_view name, std::optional<std::uint64_t> count) {
    return count ? fmt::format("{}, {} photos", name, *count) : std::string(name);
}

// Only the label is capped; indent and count are added in full. A label of 100 within the cap, no
// indent and a count of 20 give 100 + 42 + 18 = 160, then 160 + 20 + 16 = 196.
float natural_width(float label_width, float indent, std::optional<float> count_width) noexcept {
    float w = std::min(label_width, kNaturalLabelMax) + indent + kLabelLeft + kCountRight;
    if (count_width) w += *count_width + kCountRoom;
    return w;
}

kit::Response row_sensed(bool show_counts, const RowSpec& row, bool* shortened) {
    const kit::Tokens t = kit::Tokens::get();
    const std::string_view label = is_source(row.key) ? kit::i18n::tr(row.label) : row.label;
    const kit::Rgba selected_bg = t.surface_fill;
    const kit::Rgba hover_bg = kit::widgets::paint::scaled(t.button_hover_fill, kHoverShade);
    const kit::Rgba icon_colour = row.selected ? t.text_strong : t.text_soft;
    const kit::Rgba label_colour = row.selected ? t.text_strong : t.text;

    const kit::Rect r = take_row(kRowHeight);
    const std::string key(row.key);
    kit::widgets::add("source:" + key, r);
    const kit::Response resp = kit::interact(ImGui::GetID(key.c_str()), r, row.sense);
    const std::string_view name = row.accessible_name.value_or(label);
    kit::access::report(kit::access::Node{kit::access::Role::Label, row_access_text(name, row.count), true,
                                          row.selected, std::nullopt});

    kit::Memory& memory = kit::toolkit::memory();
    float vr = r.max_x;
    // The list can be wider than its window, so the band, the count and the label's end follow the
    // visible edge. With a row from 0 to 400 and the visible edge at 260, the count ends at 242.
    if (const float* visible = memory.find<float>(kVisibleRightKey)) vr = std::min(vr, *visible);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const float mid = (r.min_y + r.max_y) / 2.0f;
    // The lower bound on the right side keeps the band from turning inside out when less than 16
    // points are visible.
    const kit::Rect band{r.min_x + kBandInset, r.min_y, std::max(vr - kBandInset, r.min_x + kBandInset),
                         r.max_y};
    if (row.selected) {
        dl.AddRectFilled(ImVec2(band.min_x, band.min_y), ImVec2(band.max_x, band.max_y), selected_bg.packed(),
                         kBandRounding);
        kit::widgets::add("highlight:" + key, band);
    } else if (resp.hovered) {
        dl.AddRectFilled(ImVec2(band.min_x, band.min_y), ImVec2(band.max_x, band.max_y), hover_bg.packed(),
                         kBandRounding);
    }
    const float icon_x = r.min_x + kIconLeft + row.indent;
    kit::icons::paint(dl, kit::Rect{icon_x, mid - kIconSide / 2, icon_x + kIconSide, mid + kIconSide / 2},
                      row.icon, icon_colour);

    ImFont* font = kit::widgets::paint::regular();
    float label_end = vr - kCountRight;
    std::optional<float> count_width;
    if (row.count && show_counts) {
        const std::string digits = std::to_string(*row.count);
        const ImVec2 s = kit::widgets::paint::text_size(font, kCountSize, digits);
        const float right = vr - kCountRight;
        kit::widgets::paint::text_at(dl, font, kCountSize, right, mid, digits, t.text_muted, true);
        kit::widgets::add("count:" + key, kit::Rect{right - s.x, mid - s.y / 2, right, mid + s.y / 2});
        count_width = s.x;
        label_end = right - s.x - kCountGap;
    }
    const float label_x = r.min_x + kLabelLeft + row.indent;
    const float space = label_end - label_x;
    // The full label is measured before any cutting, because both the cut test and the noted width
    // need it.
    const float full = kit::widgets::paint::text_size(font, kLabelSize, label).x;
    std::string shown(label);
    const bool cut = full > space;
    if (cut) {
        // Room can be negative when the indent and the count use up the visible width, so it is
        // held at zero.
        shown = kit::widgets::elide_head(
            label,
            [font](std::string_view s) { return kit::widgets::paint::text_size(font, kLabelSize, s).x; },
            std::max(space, 0.0f));
        // The length is passed explicitly because a string_view need not end in a null byte, and
        // the fixed format keeps a percent sign in a label literal.
        if (resp.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(label.size()), label.data());
    }
    if (shortened) *shortened = cut;
    const ImVec2 ls = kit::widgets::paint::text_size(font, kLabelSize, shown);
    kit::widgets::paint::text_at(dl, font, kLabelSize, label_x, mid, shown, label_colour);
    kit::widgets::add("label:" + key, kit::Rect{label_x, mid - ls.y / 2, label_x + ls.x, mid + ls.y / 2});
    // Notes the width of the uncut label. Noting the shortened one would stop the list from ever
    // growing wide enough to show it whole.
    note_width(memory, natural_width(full, row.indent, count_width));
    return resp;
}

// Returns true when the row was skipped and its space already taken; on false nothing has been
// laid out and the caller must draw the row itself.
bool row_left_out(bool show_counts, const RowSpec& row, std::string_view popup) {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float top = window->DC.CursorPos.y;
    // Touching an edge does not count as visible: with a clip from 100 to 500, a row starting at
    // 500 or ending at 100 is out.
    if (top < window->ClipRect.Max.y && top + kRowHeight > window->ClipRect.Min.y) return false;
    // Must give the same ID as the one row_sensed makes from the key, so both have to run under
    // the same ID stack.
    const ImGuiID id = ImGui::GetID(row.key.data(), row.key.data() + row.key.size());
    // A row that is held down or has the keyboard focus is still drawn out of view, since ImGui
    // drops the active state of an item that is no longer submitted.
    if (ImGui::GetActiveID() == id || kit::keyboard::focused() == id) return false;
    // A row whose popup is open is kept as well. The stack size is tested first, so no ID is
    // hashed while no popup is open.
    if (!popup.empty() && ImGui::GetCurrentContext()->OpenPopupStack.Size > 0 &&
        ImGui::IsPopupOpen(ImGui::GetID(popup.data(), popup.data() + popup.size()), ImGuiPopupFlags_None))
        return false;
    ImGui::ItemSize(ImVec2(0.0f, kRowHeight));
    ImFont* font = kit::widgets::paint::regular();
    const std::string_view label = is_source(row.key) ? kit::i18n::tr(row.label) : row.label;
    std::optional<float> count_width;
    if (row.count && show_counts)
        count_width = kit::widgets::paint::text_size(font, kCountSize, std::to_string(*row.count)).x;
    // Without this, the width of the list would depend on which rows happen to be scrolled into
    // view.
    note_width(
        kit::toolkit::memory(),
        natural_width(kit::widgets::paint::text_size(font, kLabelSize, label).x, row.indent, count_width));
    return true;
}

SectionHeader sidebar_section_header(shell::VelmoraApp& app, std::string_view key, std::string_view title) {
    const kit::Tokens t = kit::Tokens::get();
    const std::string_view shown = kit::i18n::tr(title);
    const kit::Rect r = take_row(kHeaderHeight);
    const std::string name = "sidebarSection:" + std::string(key);
    kit::widgets::add(name, r);
    const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
    auto& collapsed = app.state().collapsedSidebar;
    if (resp.clicked) app.state().toggle_sidebar_section(key);
    // Read after the toggle, so a click already shows in this frame's triangle and in the returned
    // state. A section is open when its key is absent from the collapsed list.
    const bool open = std::find(collapsed.begin(), collapsed.end(), key) == collapsed.end();
    kit::access::report(
        kit::access::Node{kit::access::Role::Button, std::string(shown), true, open, std::nullopt});
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    ImFont* font = kit::widgets::paint::semibold();
    const float mid = (r.min_y + r.max_y) / 2.0f;
    const float x = r.min_x + kTitleLeft;
    kit::widgets::paint::text_at(dl, font, kTitleSize, x, mid, shown, t.text);
    const float w = kit::widgets::paint::text_size(font, kTitleSize, shown).x;
    triangle(dl, x + w + kHeaderTriangleGap, mid, open, resp.hovered ? t.text_strong : t.text_muted);
    return SectionHeader{r, open};
}

// Foretells the rectangle take_row will give the next row, without moving the cursor, so something
// on top of the row can be sensed before it. The width formula must stay equal to the one in
// take_row.
kit::Rect next_row_rect() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    return kit::Rect{at.x, at.y, at.x + w, at.y + kRowHeight};
}

namespace {
// Shared by sensing and painting so that the clickable square stays centred on the drawn triangle.
ImVec2 triangle_centre(const kit::Rect& row, float indent) {
    return ImVec2(row.min_x + kTriangleLeft + indent, (row.min_y + row.max_y) / 2.0f);
}
}  // namespace

// With a row starting at 0 and no indent the square spans 3 to 17, just short of the icon at 18.
kit::Response triangle_hit(const kit::Rect& row, std::uint32_t id, std::string_view name, float indent) {
    const ImVec2 c = triangle_centre(row, indent);
    const kit::Rect hit{c.x - kTriangleHit / 2, c.y - kTriangleHit / 2, c.x + kTriangleHit / 2,
                        c.y + kTriangleHit / 2};
    kit::widgets::add(name, hit);
    return kit::interact(id, hit, kit::Sense::Click, false);
}

// Separate from triangle_hit so that it can be painted after the row, whose highlight band starts
// at 8 and would cover it.
void triangle_paint(const kit::Rect& row, const kit::Response& hit, bool open, float indent) {
    const kit::Tokens t = kit::Tokens::get();
    const ImVec2 c = triangle_centre(row, indent);
    triangle(*ImGui::GetWindowDrawList(), c.x, c.y, open, hit.hovered ? t.text_strong : t.text_muted);
}

// Keeps a running maximum: widths of 160, 196 and 180 leave 196. A NaN leaves it untouched.
void note_width(kit::Memory& memory, float width) {
    if (std::isnan(width)) return;
    float& next = memory.get_or_default<float>(kContentWidthNextKey);
    next = std::max(next, width);
}

// Empty until a width has been settled; the maximum still being gathered is never returned here.
std::optional<float> content_width(kit::Memory& memory) {
    const float* w = memory.find<float>(kContentWidthKey);
    return w ? std::optional<float>(*w) : std::nullopt;
}

}  // namespace vm::ui::views::left
