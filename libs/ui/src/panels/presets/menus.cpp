/*
 * Draws the entries of three pop-up menus and turns a chosen entry into an app command, a name
 * prompt or a change of UI state. The entries go through `entry`, which draws, registers and
 * reports the click in one step. The caller has to have begun the pop-up already and ends it
 * afterwards.
 */
#include "menus.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/presets/presets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>

namespace vm::ui::panels::presets {
namespace {

// Reads ImGui's last-item rectangle, so it has to be called straight after the widget it measures.
kit::Rect last_item() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return kit::Rect{a.x, a.y, b.x, b.y};
}

// A menu entry with the translated label (or `shown` as written), registered as "menuItem:{english}".
bool entry(std::string_view english, bool enabled = true, bool as_written = false) {
    // The copy gives ImGui a null-terminated string. The registered name keeps the English text,
    // so it stays the same in every language.
    const std::string label(as_written ? english : kit::i18n::tr(english));
    const bool chosen = ImGui::MenuItem(label.c_str(), nullptr, false, enabled);
    kit::widgets::add("menuItem:" + std::string(english), last_item());
    return chosen;
}

// The parameters shared by the row commands; moving a preset adds "group" to them.
json::Value id_params(std::string_view id) {
    json::Value p = json::Value::object();
    p.set("id", std::string(id));
    return p;
}

}  // namespace

void more_menu(shell::VelmoraApp& app) {
    shell::UiState& state = app.state();
    // The checkbox writes the UI state directly. `show` draws this menu before it reads the flag,
    // so the rows change height in the same frame.
    ImGui::Checkbox(std::string(kit::i18n::tr("Show Thumbnails")).c_str(), &state.presetThumbs);
    kit::widgets::add(std::string("presetMenu:thumbnails"), last_item());
    ImGui::Separator();
    if (entry("Import Presets…")) (void)app.run("file.importPresets", json::Value::object());
    const auto& list = app.session().presets();
    // With only built-in presets the export entry is shown greyed out.
    const bool any_user =
        std::any_of(list.begin(), list.end(), [](const develop::Preset& p) { return !p.builtin; });
    if (entry("Export User Presets…", any_user)) (void)app.run("file.exportPresets", json::Value::object());
}

// The group name goes out untranslated; the export command also uses it to propose a file name,
// such as "Portraits.vmpreset" for "Portraits".
void group_menu(shell::VelmoraApp& app, std::string_view group) {
    if (entry("Export Group…")) {
        json::Value p = json::Value::object();
        p.set("group", std::string(group));
        (void)app.run("file.exportPresets", std::move(p));
    }
}

void row_menu(shell::VelmoraApp& app, const RowMenu& row) {
    if (entry(row.favorite ? "Remove from Favorites" : "Add to Favorites"))
        (void)app.run("preset.favorite", id_params(row.id));
    // Built-in presets can only be marked as favourites; the entries below would change or delete
    // the preset.
    if (row.builtin) return;
    ImGui::Separator();
    // Updating takes the current settings, so it needs an active photo.
    if (entry("Update with Current Settings", app.session().active().has_value())) {
        const auto done = app.run("preset.update", id_params(row.id));
        if (done)
            app.toast_for(kit::i18n::format("Updated “{}”", row.shown), shell::kConfirmToastSeconds);
        else
            app.toast_for(done.error(), shell::kConfirmToastSeconds);
    }
    // `shown` is the stored name here, because only built-in names are translated and those rows
    // have returned above.
    if (entry("Rename…"))
        dialogs::prompt::prompt(app, "Rename Preset", "Preset name", row.shown, "preset.rename",
                                id_params(row.id), "name");
    if (ImGui::BeginMenu(std::string(kit::i18n::tr("Move to Group")).c_str())) {
        for (const std::string& group : move_targets(app.session().presets(), row.group)) {
            // Group names are data, so they are shown as written rather than looked up as
            // translations.
            if (entry(group, true, true)) {
                json::Value p = id_params(row.id);
                p.set("group", group);
                (void)app.run("preset.move", std::move(p));
            }
        }
        // Leads to the same command as the entries above; the typed text takes the place of the
        // listed group under "group".
        if (entry("New Group…"))
            dialogs::prompt::prompt(app, "Move Preset to New Group", "Group name", "", "preset.move",
                                    id_params(row.id), "group");
        // ImGui allows this call only when BeginMenu returned true, so it stays inside the branch.
        ImGui::EndMenu();
    }
    kit::widgets::add(std::string("menuItem:Move to Group"), last_item());
    ImGui::Separator();
    if (entry("Delete Preset")) (void)app.run("preset.delete", id_params(row.id));
}

}  // namespace vm::ui::panels::presets
