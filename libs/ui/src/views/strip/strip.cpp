/*
 * Draws the vertical tool strip as a fixed ImGui window with one button group at the top and
 * another at the bottom. Both groups come from constant tables, and a button's name is the key
 * that decides whether it is lit and whether it can be used, while its command is what a click
 * runs. Nothing is stored here: the lit state is read from the UI state and the enabled state from
 * the session's active photo in each call. The gap between items is worked out from the strip's
 * height before the window begins, as the style in force there lays out the buttons.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <ui/views/strip/strip.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::strip {
namespace {

constexpr float kButtonHeight = 40.0f;
constexpr float kSpacing = 6.0f;
constexpr float kVerticalMargin = 8.0f;
// Height kept for the bottom group: its two 40-point buttons and the gap between them, at most 86
// points, fit inside it.
constexpr float kBottomGroup = 96.0f;
constexpr float kSeparatorInset = 16.0f;
constexpr float kSeparatorHeight = 1.0f;
constexpr float kSeparatorShade = 0.7f;
constexpr float kBorder = 1.0f;

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

struct Button {
    std::string_view name;
    kit::Icon icon;
    std::string_view tooltip;
    std::string_view command;  // empty: the About dialog
};

// Top group with a separator after the entries marked; bottom group apart.
constexpr std::array<Button, 9> kTop{{
    {"presets", kit::Icon::Layers, "Presets (Shift+P)", "panel.presets"},
    {"edit", kit::Icon::Sliders, "Edit (E)", "panel.edit"},
    {"crop", kit::Icon::Crop, "Crop & Rotate (C)", "panel.crop"},
    {"remove", kit::Icon::Remove, "Remove (H)", "panel.remove"},
    {"masking", kit::Icon::Masking, "Masking (M)", "panel.masking"},
    {"redeye", kit::Icon::Eye, "Red Eye", "panel.redeye"},
    {"versions", kit::Icon::Versions, "Versions (Shift+V)", "panel.versions"},
    {"activity", kit::Icon::History, "History & Activity", "panel.activity"},
    {"more", kit::Icon::More, "More", {}},
}};
constexpr std::array<Button, 2> kBottom{{
    {"keywords", kit::Icon::Keyword, "Keywords (K)", "panel.keywords"},
    {"info", kit::Icon::Info, "Info (I)", "panel.info"},
}};
// Separators follow the buttons at these positions of the top group.
constexpr std::array<std::size_t, 2> kSeparatorsAfter{1, 5};

void button(shell::VelmoraApp& app, const Button& b, float width, bool photo_active) {
    const kit::Response r =
        kit::widgets::icon_button(b.name, width, kButtonHeight, b.icon, highlighted(b.name, app.state()),
                                  enabled(b.name, photo_active), b.tooltip);
    // The enabled test is repeated here, so a click on a greyed button runs nothing whatever the
    // widget reports.
    if (!r.clicked || !enabled(b.name, photo_active)) return;
    if (b.command.empty())
        open_dialog(app.state(), dialogs::Dialog{dialogs::about::About{}});
    else
        (void)app.run(b.command, json::Value::object());
}

// The space between the buttons in a strip `height` points tall: 6 points, less where the strip is too
// short for both groups at that spacing, so that the top group ends before the bottom group begins.
float spacing_for(float height) {
    // Nine buttons and two separators make 11 items, hence ten gaps between them plus the one
    // before the bottom group. The fixed part is 16 + 360 + 2 + 96 = 474 points, so a height of
    // 507 gives 33 / 11 = 3, and 540 or more gives the full 6. Below 474 the gap stays 0 and the
    // groups no longer fit apart.
    const auto top_items = static_cast<float>(kTop.size() + kSeparatorsAfter.size());
    const float fixed = 2.0f * kVerticalMargin + static_cast<float>(kTop.size()) * kButtonHeight +
                        static_cast<float>(kSeparatorsAfter.size()) * kSeparatorHeight + kBottomGroup;
    // The gaps inside the top group, and the one between it and the bottom group.
    return std::clamp((height - fixed) / top_items, 0.0f, kSpacing);
}

}  // namespace

kit::Rgba separator_colour(kit::Rgba c) {
    return kit::widgets::paint::scaled(c, kSeparatorShade);
}

// The names must match those in the button tables; an unknown one, like "more", is never lit.
// Presets has a flag of its own, so it can be lit together with one of the right panels, which
// exclude each other. The profiles panel lights "edit", having no button here.
bool highlighted(std::string_view name, const shell::UiState& s) {
    if (name == "presets") return s.presets;
    if (name == "edit") return s.right == shell::RightPanel::edit || s.right == shell::RightPanel::profiles;
    if (name == "crop") return s.right == shell::RightPanel::crop;
    if (name == "remove") return s.right == shell::RightPanel::remove;
    if (name == "masking") return s.right == shell::RightPanel::masking;
    if (name == "redeye") return s.right == shell::RightPanel::redEye;
    if (name == "versions") return s.right == shell::RightPanel::versions;
    if (name == "activity") return s.right == shell::RightPanel::activity;
    if (name == "keywords") return s.right == shell::RightPanel::keywords;
    if (name == "info") return s.right == shell::RightPanel::info;
    return false;
}

// Activity and More do not need a photo; the other buttons do.
bool enabled(std::string_view name, bool photo_active) {
    return photo_active || name == "activity" || name == "more";
}

void separator(const kit::Tokens& t) {
    // The position is read first because `ItemSize` moves the cursor on to the next row.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = t.strip_width - kSeparatorInset;
    ImGui::ItemSize(ImVec2(w, kSeparatorHeight));
    // The separator colour of the theme is the one its button outlines use.
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + w, at.y + kSeparatorHeight),
                                              separator_colour(t.button_stroke).packed());
}

void show(shell::VelmoraApp& app, const kit::Rect& area) {
    const kit::Tokens t = kit::Tokens::get();
    const bool photo_active = app.session().active().has_value();
    ImGui::SetNextWindowPos(ImVec2(area.min_x, area.min_y));
    ImGui::SetNextWindowSize(ImVec2(area.width(), area.height()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, kVerticalMargin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, kBorder);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // Lifts ImGui's minimum window size, which could otherwise make the window larger than `area`.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, spacing_for(area.height())));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, t.panel_fill.packed());
    ImGui::PushStyleColor(ImGuiCol_Border, t.outline.packed());
    ImGui::Begin("tool_strip", nullptr, kPanelFlags);
    const float width = area.width();
    // Centres the line: in an area as wide as `strip_width`, 8 points stay free on either side.
    const float separator_indent = (width - (t.strip_width - kSeparatorInset)) / 2.0f;
    for (std::size_t i = 0; i < kTop.size(); ++i) {
        button(app, kTop[i], width, photo_active);
        if (std::find(kSeparatorsAfter.begin(), kSeparatorsAfter.end(), i) != kSeparatorsAfter.end()) {
            // Only the separator is indented, since its `ItemSize` puts the cursor back at the row
            // start for the next button.
            ImGui::SetCursorPosX(separator_indent);
            separator(t);
        }
    }
    // The bottom group is placed from the lower edge, independent of where the top group ended.
    ImGui::SetCursorScreenPos(ImVec2(area.min_x, area.max_y - kVerticalMargin - kBottomGroup));
    for (const Button& b : kBottom) button(app, b, width, photo_active);
    ImGui::End();
    // Both counts must match the pushes above, or the style leaks into windows drawn later.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(5);
}

}  // namespace vm::ui::views::strip
