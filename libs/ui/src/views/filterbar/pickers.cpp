/*
 * Implements the bar's drop-down pickers and the menu of filter presets. Both follow one pattern:
 * while the popup is open they only note what was clicked, and they run the command after the list
 * has been walked. That way a command cannot change the data or the toolkit's stacks in the middle
 * of a loop. `picker` opens and closes its own popup, while `preset_menu` fills one that the
 * caller has begun and will end.
 */
#include <imgui.h>

#include <cfloat>
#include <engine/session/session.hpp>
#include <optional>
#include <string>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/filterbar/filterbar.hpp>

#include "../../kit/popup.hpp"
#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::filterbar {
namespace {

constexpr float kPickerCaptionSize = 12.5f;
constexpr float kOutlineGrow = 2.0f;
constexpr float kOutlineRounding = 4.0f;
constexpr float kOutlineShade = 0.7f;
constexpr float kMenuMaxHeight = 320.0f;

// Camera, lens and keyword drop-downs show values as the library holds them.
bool shows_values(std::string_view key) {
    // Without this exception a keyword that happens to equal an interface text, say "Rating",
    // would appear translated.
    return key == "camera" || key == "lens" || key == "keyword";
}

// The result may point into `text`, so the option must outlive it.
std::string_view label_of(std::string_view key, const std::string& text) {
    return shows_values(key) ? std::string_view(text) : kit::i18n::tr(text);
}

}  // namespace

void picker(shell::VelmoraApp& app, std::string_view key, std::string_view caption, bool active,
            const PickerOptions& make_options) {
    const kit::Tokens t = kit::Tokens::get();
    const std::string id = "filter-" + std::string(key);
    // An active value picker shows a library value, which stays as it is. An inactive one shows
    // its label, such as "Camera", which is translated.
    const std::string_view shown = active && shows_values(key) ? caption : kit::i18n::tr(caption);
    const kit::Response r = kit::widgets::dropdown(id, shown, kit::widgets::Font{false, kPickerCaptionSize},
                                                   active ? t.text_strong : t.text);
    if (active) {
        ImGui::GetWindowDrawList()->AddRect(
            ImVec2(r.rect.min_x - kOutlineGrow, r.rect.min_y - kOutlineGrow),
            ImVec2(r.rect.max_x + kOutlineGrow, r.rect.max_y + kOutlineGrow),
            kit::widgets::paint::scaled(t.drop_highlight, kOutlineShade).packed(), kOutlineRounding, 0, 1.0f);
    }
    const std::string popup = id + "-menu";
    if (r.clicked) ImGui::OpenPopup(popup.c_str());
    std::optional<json::Value> choice;
    ImGui::SetNextWindowPos(ImVec2(r.rect.min_x, r.rect.max_y));
    // Long lists stop growing at 320 and scroll instead; the width stays free. Like the position,
    // this applies to the next window begun.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, kMenuMaxHeight));
    if (kit::widgets::begin_menu(popup.c_str())) {
        // Built only while the menu is open, so closed pickers cost no option list per frame.
        std::vector<PickerOption> options = make_options();
        for (std::size_t i = 0; i < options.size(); ++i) {
            const std::string_view label = label_of(key, options[i].label);
            // The index separates options that share the same text, which would otherwise share an
            // ID.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(std::string(label).c_str(), options[i].selected))
                choice = std::move(options[i].params);
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    if (choice) (void)app.run("library.filter", std::move(*choice));  // failures are reported by run
}

void preset_menu(shell::VelmoraApp& app, kit::Rgba hint, bool filter_active) {
    std::vector<std::string> names;
    // Names are copied because the commands below may change the stored presets.
    for (const auto& p : app.session().prefs().filter_presets) names.push_back(p.name);
    std::optional<std::pair<const char*, std::string>> action;
    if (names.empty()) {
        const std::string_view none = kit::i18n::tr("No filter presets yet");
        ImGui::TextColored(ImColor(hint.packed()), "%.*s", static_cast<int>(none.size()), none.data());
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(names[i].c_str(), false)) action.emplace("filter.applyPreset", names[i]);
        // Attaches to the item submitted just before it, so it must directly follow the preset's
        // own entry.
        if (ImGui::BeginPopupContextItem("preset-context")) {
            if (ImGui::Selectable(std::string(kit::i18n::tr("Delete Preset")).c_str(), false))
                action.emplace("filter.deletePreset", names[i]);
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::BeginDisabled(!filter_active);
    const bool save =
        ImGui::Selectable(std::string(kit::i18n::tr("Save Current Filter as Preset…")).c_str(), false);
    ImGui::EndDisabled();
    if (action) {
        json::Value p = json::Value::object();
        p.set("name", std::move(action->second));
        (void)app.run(action->first, std::move(p));
    }
    // Started after the disabled block has been closed, and tied to an active filter once more.
    if (save && filter_active)
        dialogs::prompt::prompt(app, "Save Filter Preset", "Preset name", "", "filter.savePreset",
                                json::Value::object(), "name");
}

}  // namespace vm::ui::views::filterbar
