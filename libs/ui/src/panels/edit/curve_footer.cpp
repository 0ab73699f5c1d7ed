/*
 * Draws a single row holding a dropdown with the name of the preset that matches the current
 * curve, and a reset button pushed to the right edge. The match is worked out again on each call,
 * so no selection is stored here; the result supplies both the dropdown's text and the marked
 * entry in the menu. A click on the dropdown opens the popup by id, and the menu code then fills
 * it in the same frame. Every change leaves through app.run or the name prompt as a command with
 * JSON parameters, so the settings passed in are only read.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <develop/settings.hpp>
#include <engine/commands/color/curves.hpp>
#include <engine/session/session.hpp>
#include <formats/curve_presets.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/curve.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>

#include "../../kit/widget_paint.hpp"
#include "inset.hpp"

namespace vm::ui::panels::edit {
namespace {

namespace curves = engine::cmd::curves;

constexpr Margins kFooterMargins{24.0f, 22.0f, 2.0f, 4.0f};
constexpr float kFooterLabelSize = 12.0f;
constexpr float kDropdownSize = 12.0f;
constexpr float kMenuMinWidth = 180.0f;
constexpr float kFooterHintSize = 11.0f;
// Compared with the preset's own name rather than the translated text, so the check works in any
// display language.
constexpr std::string_view kLinear = "Linear";
// Opening and drawing the popup must both use this id from the same ImGui id scope, or the popup
// never appears.
constexpr const char* kMenuId = "curve-preset-menu";
constexpr std::string_view kResetTooltip =
    "Reset all curves: point curves (all channels) and parametric (double-click a channel to reset only that "
    "one)";

// Reads the rectangle of the item submitted last, so call it straight after that item.
kit::Rect last_item() {
    return kit::Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                     ImGui::GetItemRectMax().y};
}

json::Value name_params(const std::string& name) {
    json::Value p = json::Value::object();
    p.set("name", name);
    return p;
}

// One line of text at `size` points, taking its room in the layout.
void sized_text(std::string_view text, float size, kit::Rgba colour) {
    // Read before ItemSize, which moves the cursor past the reserved room.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 extent = kit::widgets::paint::text_size(kit::widgets::paint::regular(), size, text);
    // Never lower than a framed widget, so the text lines up with one on the same row: text 14
    // high in a 20 high frame is placed around y + 10.
    const float height = std::max(extent.y, ImGui::GetFrameHeight());
    ImGui::ItemSize(ImVec2(extent.x, height));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::regular(), size, at.x,
                                 at.y + height / 2.0f, text, colour);
}

// Shows the translated label but registers the rectangle under the untranslated name. A disabled
// entry never reports a click, so callers need no check of their own.
bool command_entry(std::string_view english, std::string_view name, bool enabled) {
    const bool chosen = ImGui::MenuItem(std::string(kit::i18n::tr(english)).c_str(), nullptr, false, enabled);
    kit::widgets::add(name, last_item());
    return chosen;
}

void preset_menu(shell::VelmoraApp& app, const std::optional<std::string>& current) {
    ImGui::SetNextWindowSizeConstraints(ImVec2(kMenuMinWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    if (!ImGui::BeginPopup(kMenuId)) return;
    const std::vector<engine::CurvePreset> presets = curves::all_presets(app.session());
    // Turns true at the first preset that is not built in, which draws the separator once. After
    // the loop it also tells whether export and the delete hint apply.
    bool users = false;
    for (const engine::CurvePreset& p : presets) {
        if (!p.builtin && !users) {
            ImGui::Separator();
            users = true;
        }
        const std::string shown = p.builtin ? std::string(kit::i18n::tr(p.name)) : p.name;
        // ImGui hides what follows ## but hashes it into the id, so two presets that show the same
        // text stay distinct if their names differ.
        const std::string label = fmt::format("{}##curvePreset:{}", shown, p.name);
        const bool chosen = ImGui::Selectable(label.c_str(), current && *current == p.name);
        kit::widgets::add("curvePreset:" + p.name, last_item());
        if (chosen) {
            (void)app.run("curve.applyPreset", name_params(p.name));
            ImGui::CloseCurrentPopup();
        }
        // Attaches to the Selectable above, so no other ImGui item may come between them. Deleting
        // during the loop leaves the iteration intact because presets is a local copy.
        if (!p.builtin && ImGui::BeginPopupContextItem()) {
            if (command_entry("Delete Preset", "curvePresetMenu:delete", true)) {
                (void)app.run("curve.deletePreset", name_params(p.name));
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    ImGui::Separator();
    const bool dialogs_shown = shell::pick::available(app);
    // Disabled only when the curve matches Linear; a curve with no match, or one that matches
    // another preset, can be saved.
    if (command_entry("Save Point Curve…", "curvePresetMenu:save", !(current && *current == kLinear))) {
        dialogs::prompt::prompt(app, "Save Point Curve Preset", "Preset name", "", "curve.savePreset",
                                json::Value::object(), "name");
        ImGui::CloseCurrentPopup();
    }
    if (command_entry("Import Presets…", "curvePresetMenu:import", dialogs_shown)) {
        (void)app.run("file.importCurvePresets", json::Value::object());
        ImGui::CloseCurrentPopup();
    }
    if (command_entry("Export Presets…", "curvePresetMenu:export", dialogs_shown && users)) {
        (void)app.run("file.exportCurvePresets", json::Value::object());
        ImGui::CloseCurrentPopup();
    }
    if (users) {
        sized_text(kit::i18n::tr("Right-click a preset to delete it"), kFooterHintSize,
                   kit::Tokens::get().text_muted);
    }
    ImGui::EndPopup();
}

}  // namespace

void curve_footer(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    const Inset inset(kFooterMargins);
    const kit::Tokens t = kit::Tokens::get();
    // Empty when no preset matches; the dropdown then reads Custom and the menu marks no entry.
    const std::optional<std::string> current = curves::matching_preset(app.session(), settings.curve);
    sized_text(kit::i18n::tr("Point Curve"), kFooterLabelSize, t.text);
    ImGui::SameLine();
    const bool builtin = current && formats::curves::is_builtin_name(*current);
    const std::string text = current ? (builtin ? std::string(kit::i18n::tr(*current)) : *current)
                                     : std::string(kit::i18n::tr("Custom"));
    if (kit::widgets::dropdown("curvePreset", text, kit::widgets::Font{false, kDropdownSize}, t.text_strong)
            .clicked)
        ImGui::OpenPopup(kMenuId);
    // Runs every frame, not just on the click, because ImGui closes a popup that is no longer
    // submitted.
    preset_menu(app, current);
    const float reset_width =
        kit::widgets::text_button_width(ImGui::CalcTextSize(std::string(kit::i18n::tr("Reset")).c_str()).x);
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    // The first SameLine moves to the end of the dropdown so its position can be measured, and the
    // second adds the gap. With right 300, button width 60 and cursor 180, the gap is 60 and the
    // button spans 240 to 300. Without enough room the gap is 0.
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SameLine(0.0f, std::max(right - reset_width - ImGui::GetCursorScreenPos().x, 0.0f));
    const kit::Response reset = kit::widgets::text_button("curveReset", "Reset", false);
    if (reset.hovered) ImGui::SetTooltip("%s", std::string(kit::i18n::tr(kResetTooltip)).c_str());
    if (reset.clicked) {
        json::Value p = json::Value::object();
        p.set("channel", "all");
        (void)app.run("curve.reset", std::move(p));
    }
}

}  // namespace vm::ui::panels::edit
