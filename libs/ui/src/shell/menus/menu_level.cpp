/*
 * Draws nested menus with Dear ImGui. nodes_ui walks a list of nodes and passes submenu rows to
 * submenu, which opens the popup and lets menu_level::level size and scroll it; the callback that
 * fills the level leads back into nodes_ui one depth further down. Sizes run one frame behind:
 * level stores the height it measured and submenu the row it opened from, both in the toolkit's
 * memory, and the next frame reads them. A click at any depth reaches the caller through the
 * shared chosen reference.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ui/kit/access.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/menus/menu_level.hpp>
#include <ui/shell/menus/menu_repaint.hpp>

namespace vm::ui::shell {
namespace menu_level {
namespace {

// Lines of text the toolkit scrolls per wheel step, as the input feed converts point deltas.
constexpr float kLinesPerWheelStep = 5.0f;
constexpr float kArrowHalfWidth = 6.0f;
constexpr float kArrowHalfHeight = 2.25f;
// The multiplier is odd, so under 64-bit wraparound different depths give different keys; depth 0
// leaves the hashed name unchanged.
constexpr std::uint64_t kDepthMix = 0x9E3779B97F4A7C15ull;

std::uint64_t anchor_key(std::uint32_t depth) {
    return kit::memory_key("vm-menu-anchor") ^ (depth * kDepthMix);
}

kit::Rect rect_of(ImVec2 min, ImVec2 max) {
    return kit::Rect{min.x, min.y, max.x, max.y};
}

}  // namespace

std::optional<Anchor> anchor(std::uint32_t depth) {
    if (const auto* a = kit::toolkit::memory().find<Anchor>(anchor_key(depth))) return *a;
    return std::nullopt;
}

// There is one slot per depth, not per row, so sibling submenus overwrite each other; pass tells
// level how old the entry is.
void set_anchor(std::uint32_t depth, const kit::Rect& row, int pass) {
    kit::toolkit::memory().insert(anchor_key(depth), Anchor{row, pass});
}

// Picks the height for the rows alone. The work area less an edge gap bounds it, and from depth 2
// on the space around the opening row can shrink it further; the margins come off last.
float list_height(float area_top, float area_bottom, std::optional<float> top_limit,
                  std::optional<float> content, const std::optional<Anchor>& anchor, std::uint32_t depth) {
    const float extra = 2.0f * kMenuMargin + 2.0f;
    const float upper = std::max(top_limit.value_or(area_top), area_top) + kEdgeGap;
    const float lower = area_bottom - kEdgeGap;
    float height = lower - upper;
    if (depth >= 2 && anchor) {
        const float below = lower - anchor->row.min_y;
        // With no measurement yet the content counts as infinitely tall, so it does not fit below
        // and the roomier side can win.
        const float p = content.value_or(std::numeric_limits<float>::infinity());
        float room = below;
        const float above = anchor->row.max_y - upper;
        // The space above counts only if the content overflows below, above is larger, and the
        // level would cross the bottom of the area. With upper 10, lower 790, area bottom 800 and
        // a row from 600 to 620, below is 190 and above is 610: content of 300 takes 610, content
        // of 150 keeps 190.
        if (p > below && above > below &&
            anchor->row.min_y - kMenuMargin + std::min(p, above) + extra > area_bottom)
            room = above;
        height = std::min(room, height);
    }
    height -= extra;
    // A non-finite result falls back to the minimum. In a very small area the minimum wins over
    // the space that is really there.
    return std::isfinite(height) ? std::max(height, kMinimumHeight) : kMinimumHeight;
}

void level(std::uint32_t depth, std::optional<float> top_limit, float width,
           const std::function<void()>& content) {
    kit::Memory& memory = kit::toolkit::memory();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float area_top = viewport->WorkPos.y;
    const float area_bottom = viewport->WorkPos.y + viewport->WorkSize.y;
    ImGui::PushID(static_cast<int>(depth));
    const std::uint64_t content_key = ImGui::GetID("vm-menu-level");
    const float* remembered = memory.find<float>(content_key);
    const std::optional<float> content_height = remembered ? std::optional<float>(*remembered) : std::nullopt;
    auto from = anchor(depth);
    // submenu records the anchor after the level is drawn, so a usable one is exactly one frame
    // old. An older one stems from an earlier opening and is dropped, which leaves the level the
    // full area for this frame.
    if (from && from->pass + 1 != ImGui::GetFrameCount()) from.reset();
    float max_height = list_height(area_top, area_bottom, top_limit, content_height, from, depth);
    // Decided on last frame's height, so a level with no stored height draws its first frame
    // without strips. The tolerance keeps rounding differences from switching them on, and the
    // strips' own height then comes out of the list.
    const bool scrolls = content_height && *content_height > max_height + kTolerance;
    if (scrolls) max_height -= 2.0f * kStripHeight;
    const float list = content_height ? std::min(*content_height, max_height) : max_height;

    const ImVec2 level_min = ImGui::GetCursorScreenPos();
    const kit::Rect up{level_min.x, level_min.y, level_min.x + width, level_min.y + kStripHeight};
    if (scrolls) ImGui::Dummy(ImVec2(width, kStripHeight));
    const float list_top = ImGui::GetCursorScreenPos().y;
    const kit::Rect down{level_min.x, list_top + list, level_min.x + width, list_top + list + kStripHeight};

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("menu-level", ImVec2(width, list), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar();
    // Rows as high as the interface's other interactive rows.
    ImGui::PushStyleVar(
        ImGuiStyleVar_ItemSpacing,
        ImVec2(ImGui::GetStyle().ItemSpacing.x, ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()));
    content();
    // Taken before the pop, because the spacing trailing the last row is the pushed one. The
    // cursor position includes the scroll offset, so the result does not depend on how far the
    // list is scrolled.
    const float measured = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::PopStyleVar();
    bool up_possible = false;
    bool down_possible = false;
    if (scrolls) {
        float offset = ImGui::GetScrollY();
        const float max_offset = std::max(0.0f, measured - list);
        up_possible = offset > kTolerance;
        down_possible = offset < max_offset - kTolerance;
        const ImGuiIO& io = ImGui::GetIO();
        const float dt = std::max(std::clamp(io.DeltaTime, 0.0f, kMaximumStep), kMinimumStep);
        const bool on_layer = ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows);
        const float start = offset;
        for (const auto& [strip, direction, possible] :
             {std::tuple{up, -1.0f, up_possible}, std::tuple{down, 1.0f, down_possible}}) {
            kit::access::report(kit::access::Node{
                kit::access::Role::Button,
                std::string(kit::i18n::tr(direction < 0.0f ? "Scroll menu up" : "Scroll menu down")),
                possible, std::nullopt, std::nullopt});
            // The strips lie outside the clip rectangle of the child, which is still the current
            // window, so clipping is turned off for the test. on_layer rules out a pointer that is
            // over some other window.
            const bool inside =
                on_layer && ImGui::IsMouseHoveringRect(ImVec2(strip.min_x, strip.min_y),
                                                       ImVec2(strip.max_x, strip.max_y), false);
            if (possible && inside) {
                offset = std::clamp(offset + direction * kScrollSpeed * dt, 0.0f, max_offset);
                request_menu_repaint();
            }
            if (inside && io.MouseWheel != 0.0f) {
                // The pointer is over a strip, not over the child that ImGui would scroll, so the
                // wheel is applied by hand. Wheel up is positive and lowers the offset: one step
                // at font size 13 is 65, so 100 becomes 35. possible is not tested, so a strip at
                // the end of its travel can still wheel back.
                const float delta = io.MouseWheel * kLinesPerWheelStep * ImGui::GetFontSize();
                offset = std::clamp(offset - delta, 0.0f, max_offset);
            }
        }
        if (offset != start) ImGui::SetScrollY(offset);
    }
    ImGui::EndChild();
    if (scrolls) ImGui::Dummy(ImVec2(width, kStripHeight));
    memory.insert(content_key, measured);
    const ImVec2 level_max(level_min.x + width,
                           ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y);
    kit::widgets::add("menu-level:" + std::to_string(depth), rect_of(level_min, level_max));
    if (scrolls) {
        const kit::Tokens tokens = kit::Tokens::get();
        // Drawn after EndChild on the enclosing window's list, since the child's list would clip
        // the strips away.
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float cx = level_min.x + width / 2.0f;
        for (const auto& [strip, pointing_up, possible] :
             {std::tuple{up, true, up_possible}, std::tuple{down, false, down_possible}}) {
            const float m = (strip.min_y + strip.max_y) / 2.0f;
            // Screen y grows downward: with m at 100 the upward arrow has its base at 102.25 and
            // its tip at 97.75, and the downward one swaps them.
            const float b = pointing_up ? m + kArrowHalfHeight : m - kArrowHalfHeight;
            const float a = pointing_up ? m - kArrowHalfHeight : m + kArrowHalfHeight;
            dl->AddTriangleFilled(ImVec2(cx - kArrowHalfWidth, b), ImVec2(cx + kArrowHalfWidth, b),
                                  ImVec2(cx, a),
                                  (possible ? tokens.text_strong : tokens.text_faint).packed());
        }
    }
    ImGui::PopID();
}

}  // namespace menu_level

namespace menubar {
namespace {

constexpr std::string_view kIndent = "      ";
constexpr float kRowMinimum = 220.0f;
constexpr float kShortcutGap = 24.0f;
constexpr float kArrowRoom = 24.0f;
// The toolkit's check-mark column of a menu, in font sizes.
constexpr float kMarkColumn = 1.2f;
constexpr float kCheckSize = 13.0f;
constexpr float kCheckCentre = 11.0f;

std::string indented(std::string_view label) {
    std::string s(kIndent);
    s += label;
    return s;
}

}  // namespace

float rows_width(const std::vector<MenuNode>& nodes, bool minimum) {
    // The toolkit lays a menu's rows out in columns shared by all of them: the labels, then the
    // shortcuts right-aligned after the stretching gap, then the check mark and submenu arrow. The
    // level holds the widest label, the widest shortcut (of any row) and the mark's column.
    float label = 0.0f;
    float shortcut = 0.0f;
    for (const auto& n : nodes) {
        if (const auto* it = n.item()) {
            label = std::max(
                label,
                ImGui::CalcTextSize(indented(display_item_label(it->id, it->params, it->label)).c_str()).x);
            if (it->shortcut)
                shortcut = std::max(
                    shortcut,
                    ImGui::CalcTextSize(kit::key_text::shortcut_text(*it->shortcut, false).c_str()).x);
        } else if (const auto* sub = n.submenu()) {
            label = std::max(label, ImGui::CalcTextSize(indented(kit::i18n::tr(sub->label)).c_str()).x);
        }
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float mark = std::floor(ImGui::GetFontSize() * kMarkColumn);
    // For a label of 100, a shortcut of 40, spacing 8 and font size 13, mark is 15 and the arrow's
    // 24 wins: 100 + 8 + 24 = 132, plus 24 + 40 = 196, plus 16 = 212, which minimum raises to 220.
    float width = label + spacing + std::max(mark, kArrowRoom);
    if (shortcut > 0.0f) width += kShortcutGap + shortcut;
    return std::max(width + 2.0f * spacing, minimum ? kRowMinimum : 0.0f);
}

void nodes_ui(const std::vector<MenuNode>& nodes, std::optional<Chosen>& chosen, std::uint32_t depth,
              std::optional<float> top_limit) {
    const kit::Tokens tokens = kit::Tokens::get();
    int index = 0;
    for (const auto& n : nodes) {
        ImGui::PushID(index++);
        if (n.separator()) {
            ImGui::Separator();
        } else if (const auto* it = n.item()) {
            const std::string text = indented(display_item_label(it->id, it->params, it->label));
            const std::string shortcut =
                it->shortcut ? kit::key_text::shortcut_text(*it->shortcut, false) : std::string();
            const bool clicked = ImGui::MenuItem(text.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(),
                                                 false, it->enabled);
            kit::access::report(
                kit::access::Node{kit::access::Role::Button, text, it->enabled, it->checked, std::nullopt});
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            kit::widgets::add("menuitem:" + std::string(it->id), kit::Rect{min.x, min.y, max.x, max.y});
            if (it->checked.value_or(false)) {
                // The mark spans 4.5 to 17.5 from the row's left edge, over the blank indent of
                // the label.
                const float cx = min.x + kCheckCentre;
                const float cy = (min.y + max.y) / 2.0f;
                const float h = kCheckSize / 2.0f;
                kit::icons::paint(*ImGui::GetWindowDrawList(), kit::Rect{cx - h, cy - h, cx + h, cy + h},
                                  kit::Icon::Check, it->enabled ? tokens.text_strong : tokens.text_faint);
            }
            if (clicked) {
                chosen = Chosen{it->id, it->params};
                ImGui::CloseCurrentPopup();
            }
        } else if (const auto* sub = n.submenu()) {
            const auto& children = sub->children;
            // The lambda captures by reference, which holds because submenu runs it before
            // returning. Its depth + 1 matches the level that submenu opens, so rows inside it
            // store their anchors under depth + 2.
            submenu(sub->label, indented(kit::i18n::tr(sub->label)), depth, top_limit, rows_width(children),
                    [&] { nodes_ui(children, chosen, depth + 1, top_limit); });
        }
        ImGui::PopID();
    }
}

void submenu(std::string_view name, std::string_view label, std::uint32_t depth,
             std::optional<float> top_limit, float child_width, const std::function<void()>& content) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const kit::Rect row{p.x, p.y, p.x + ImGui::GetContentRegionAvail().x, p.y + ImGui::GetTextLineHeight()};
    // ImGui shows the part before ## but hashes the whole string, so rows with equal labels and
    // different names stay apart, and a change of language also changes the ID.
    std::string id(label);
    id += "##";
    id += name;
    const bool open = ImGui::BeginMenu(id.c_str());
    kit::widgets::add("menusub:" + std::string(name), row);
    kit::access::report(
        kit::access::Node{kit::access::Role::Button, std::string(label), true, std::nullopt, std::nullopt});
    if (!open) return;
    menu_level::level(depth + 1, top_limit, child_width, content);
    ImGui::EndMenu();
    // Stored before the level ran, the pass would equal the current frame and level would discard
    // the anchor.
    menu_level::set_anchor(depth + 1, row, ImGui::GetFrameCount());
}

}  // namespace menubar
}  // namespace vm::ui::shell
