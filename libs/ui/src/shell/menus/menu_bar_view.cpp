#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <ui/kit/i18n.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/menus/menu_bar_view.hpp>
#include <ui/shell/menus/menu_level.hpp>
#include <ui/shell/menus/menu_repaint.hpp>
#include <ui/shell/menus/menubar.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/toast.hpp>

namespace vm::ui::shell::menubar {
namespace {

constexpr int kTitleCount = 6;
constexpr int kCollapsed = kTitleCount;  // the "Menu" button's place among the titles
constexpr float kPopupSidePadding = 8.0f;

// The title under the pointer when the primary button went down, and what it had then.
struct Press {
    int title = -1;
    bool was_open = false;  // its menu was open: the click closes it
    bool was_mark = false;  // its menu was opened by hovering: the click keeps it open
};

constexpr std::uint64_t kMarkKey = kit::memory_key("vm-menubar-hover-opened");
constexpr std::uint64_t kPressKey = kit::memory_key("vm-menubar-press");

std::string popup_id(int index) {
    return index == kCollapsed ? std::string("vm-menu-all") : "vm-menu-" + std::string(kTitles[index]);
}

kit::Rect item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return kit::Rect{min.x, min.y, max.x, max.y};
}

// One title button: its rectangle and whether the pointer is on it, also while a menu is open.
struct Title {
    kit::Rect rect;
    bool hovered = false;
    bool pressed = false;   // the primary button went down on it this frame
    bool released = false;  // the primary button came up on it this frame
};

Title title_button(const char* text, std::string_view name) {
    ImGui::Button(text);
    Title t;
    t.rect = item_rect();
    t.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    t.pressed = t.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    t.released = t.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    kit::widgets::add(name, t.rect);
    return t;
}

// A click (press and release on the same title) toggles its menu, except that a menu opened by
// hovering stays open; a press on another place lets the toolkit close the open menu.
// Which menu a click closed (the toolkit usually closed it already at the press), or -1.
int clicks(std::span<const Title> titles, int open, Press& press, std::optional<int>& mark) {
    int closing = -1;
    for (int i = 0; i < static_cast<int>(titles.size()); ++i) {
        const int index = titles.size() == 1 ? kCollapsed : i;
        if (titles[i].pressed) press = Press{index, open == index, mark == index};
        if (!titles[i].released || press.title != index) continue;
        const std::string id = popup_id(index);
        if (press.was_mark || !press.was_open) {
            if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
        } else {
            closing = index;
        }
        mark.reset();
        press = Press{};
    }
    return closing;
}

}  // namespace

float bar_width() {
    // Each title is a button (its text and the frame padding on both sides); titles stand kTitlePadding
    // apart.
    const float frame = 2.0f * ImGui::GetStyle().FramePadding.x;
    float sum = kTitlePadding * static_cast<float>(std::size(kTitles) - 1);
    for (const auto title : kTitles)
        sum += ImGui::CalcTextSize(std::string(kit::i18n::tr(title)).c_str()).x + frame;
    return sum;
}

float show_in_window(VelmoraApp& app, float available) {
    const kit::Tokens tokens = kit::Tokens::get();
    // The menus' contents (live labels, submenus asking the library) are built only when one is drawn.
    std::optional<std::vector<Menu>> built;
    const auto bar = [&]() -> const std::vector<Menu>& {
        if (!built) built = menu_bar(app);
        return *built;
    };
    const float needed = bar_width();
    const float top_limit = ImGui::GetWindowPos().y + ImGui::GetWindowHeight();
    const float x0 = ImGui::GetCursorScreenPos().x;
    kit::Memory& memory = kit::toolkit::memory();
    auto& mark = memory.get_or_default<std::optional<int>>(kMarkKey);
    auto& press = memory.get_or_default<Press>(kPressKey);
    std::optional<Chosen> chosen;
    float used = 0.0f;
    int closing = -1;

    ImGui::PushStyleColor(ImGuiCol_Text, tokens.text.packed());
    ImGui::PushStyleColor(ImGuiCol_Button, 0u);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);  // frameless titles
    const bool full = available >= needed;
    std::vector<Title> titles;
    if (full) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                            ImVec2(kTitlePadding, ImGui::GetStyle().ItemSpacing.y));
        for (int i = 0; i < kTitleCount; ++i) {
            if (i > 0) ImGui::SameLine();
            const std::string text = std::string(kit::i18n::tr(kTitles[i])) + "##menu-title";
            titles.push_back(title_button(text.c_str(), "menu:" + std::string(kTitles[i])));
        }
        ImGui::PopStyleVar();
        int open = -1;
        for (int i = 0; i < kTitleCount && open < 0; ++i)
            if (ImGui::IsPopupOpen(popup_id(i).c_str())) open = i;
        if (open >= 0 && mark != open) mark.reset();
        closing = clicks(titles, open, press, mark);
        // Hovering another title while a menu is open switches to its menu.
        if (open >= 0 && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            for (int i = 0; i < kTitleCount; ++i) {
                if (i == open || !titles[i].hovered || !ImGui::IsPopupOpen(popup_id(open).c_str())) continue;
                ImGui::OpenPopup(popup_id(i).c_str());
                mark = i;
                request_menu_repaint();
                break;
            }
        }
        bool any_hovered = false;
        for (const auto& t : titles) any_hovered = any_hovered || t.hovered;
        if (mark && !any_hovered) mark.reset();
    } else {
        const std::string text = std::string(kit::i18n::tr("Menu")) + "##menu-all";
        titles.push_back(title_button(text.c_str(), "menu:all"));
        const bool open = ImGui::IsPopupOpen(popup_id(kCollapsed).c_str());
        closing = clicks(titles, open ? kCollapsed : -1, press, mark);
    }
    // A press on a title while a menu is open switches menus: it is not a press that closes the menu.
    for (const auto& t : titles) kit::input::pass_clicks(t.rect);
    used = titles.back().rect.max_x - x0;
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPopupSidePadding, menu_level::kMenuMargin));
    if (full) {
        for (int i = 0; i < kTitleCount; ++i) {
            ImGui::SetNextWindowPos(ImVec2(titles[i].rect.min_x, titles[i].rect.max_y));
            if (!ImGui::BeginPopup(popup_id(i).c_str())) continue;
            if (closing == i) {
                ImGui::CloseCurrentPopup();
                ImGui::EndPopup();
                continue;
            }
            if (i >= static_cast<int>(bar().size())) {
                ImGui::EndPopup();
                continue;
            }
            const auto& nodes = bar()[i].nodes;
            menu_level::level(1, top_limit, rows_width(nodes),
                              [&] { nodes_ui(nodes, chosen, 1, top_limit); });
            ImGui::EndPopup();
        }
    } else {
        ImGui::SetNextWindowPos(ImVec2(titles[0].rect.min_x, titles[0].rect.max_y));
        if (ImGui::BeginPopup(popup_id(kCollapsed).c_str())) {
            if (closing == kCollapsed) {
                ImGui::CloseCurrentPopup();
            } else {
                float width = 0.0f;
                for (const auto& m : bar())
                    width =
                        std::max(width, ImGui::CalcTextSize(std::string(kit::i18n::tr(m.title)).c_str()).x);
                width += 2.0f * kTitlePadding;
                menu_level::level(1, top_limit, width, [&] {
                    for (const auto& m : bar())
                        submenu(m.title, kit::i18n::tr(m.title), 1, top_limit, rows_width(m.nodes),
                                [&] { nodes_ui(m.nodes, chosen, 2, top_limit); });
                });
            }
            ImGui::EndPopup();
        }
    }
    ImGui::PopStyleVar();
    // While a menu is open it has the keyboard, as a native menu bar has while it tracks.
    bool any_open = false;
    for (int i = 0; i < kTitleCount; ++i) any_open = any_open || ImGui::IsPopupOpen(popup_id(i).c_str());
    app.state().menuOpen = any_open || ImGui::IsPopupOpen(popup_id(kCollapsed).c_str());

    if (chosen) {
        auto result = run_item(app, chosen->id, chosen->params);
        if (!result && menus::shows_failure(chosen->id))
            app.toast_for(std::move(result.error()), kConfirmToastSeconds);
    }
    return used;
}

}  // namespace vm::ui::shell::menubar
