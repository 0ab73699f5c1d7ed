/*
 * Provides three dialogs built around one checklist of develop settings groups: create a preset,
 * copy settings and paste settings. A command handler opens a dialog with some groups already
 * ticked. The body edits the dialog's own list of group names, and confirm sends that list to the
 * matching command. Groups are held by the names from develop::group_name, and the checklist finds
 * its ticks by comparing that text, so each list must be filled from the same function.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/dialogs/checklist/checklist.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/commands/availability.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::checklist {
namespace {

constexpr std::size_t kColumns = 2;

// The checklist's labels, in the order of `develop::all_settings_groups`.
constexpr std::array<std::string_view, develop::kSettingsGroupCount> kGroupLabels{
    "Profile",       "Treatment", "White Balance", "Light",   "Tone Curve", "Color",      "Color Mixer",
    "Color Grading", "Effects",   "Vignette",      "Grain",   "Detail",     "Optics",     "Geometry",
    "Crop",          "Masking",   "Remove",        "Red Eye", "Lens Blur",  "Calibration"};

// The rectangle of the item drawn last, so it has to be called before another item is drawn.
kit::Rect last_item() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return kit::Rect{a.x, a.y, b.x, b.y};
}

}  // namespace

// Draws a box per group and keeps `groups` in step with the ticks. The id prefix separates one
// checklist's widgets from another's.
void group_checklist(std::string_view id, std::vector<std::string>& groups) {
    const auto all = develop::all_settings_groups();
    // Guards the number of labels only. Their order is not checked, and a swapped pair would put
    // the wrong text beside a box.
    static_assert(kGroupLabels.size() == develop::kSettingsGroupCount);
    const std::string table = fmt::format("{}-columns", id);
    if (ImGui::BeginTable(table.c_str(), static_cast<int>(kColumns))) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            // A new row starts at every even index: group 4 goes to the third row, first column.
            if (i % kColumns == 0) ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(static_cast<int>(i % kColumns));
            // The untranslated name is what gets stored; the label serves only for display.
            const std::string key(develop::group_name(all[i]));
            // Worked out from the list on each frame, so no separate tick state can drift away
            // from it.
            bool ticked = std::find(groups.begin(), groups.end(), key) != groups.end();
            // ImGui hides what follows "##" but counts it in the widget's id, so equal labels in
            // different checklists do not clash.
            const std::string label = fmt::format("{}##{}:{}", kit::i18n::tr(kGroupLabels[i]), id, key);
            if (ImGui::Checkbox(label.c_str(), &ticked)) {
                // A new tick is added at the end, so the list keeps the order of ticking rather
                // than that of the table. Unticking removes every copy of the name.
                if (ticked)
                    groups.push_back(key);
                else
                    std::erase(groups, key);
            }
            // Must directly follow the checkbox, because last_item reads the most recent item.
            kit::widgets::add(fmt::format("{}:{}", id, key), last_item());
        }
        ImGui::EndTable();
    }
    const std::string all_id = fmt::format("{}:all", id);
    const std::string none_id = fmt::format("{}:none", id);
    // The two buttons stand outside the table's condition and are drawn even if the table is not.
    // The boxes above are already drawn by then, so they show the change on the next frame.
    if (ImGui::SmallButton(fmt::format("{}##{}", kit::i18n::tr("All"), all_id).c_str())) {
        // Clearing first prevents duplicates and puts the list back in table order. It also drops
        // any name that has no box.
        groups.clear();
        for (const auto g : all) groups.emplace_back(develop::group_name(g));
    }
    kit::widgets::add(all_id, last_item());
    ImGui::SameLine();
    if (ImGui::SmallButton(fmt::format("{}##{}", kit::i18n::tr("None"), none_id).c_str())) groups.clear();
    kit::widgets::add(none_id, last_item());
}

std::string paste_note(std::size_t photos) {
    // 1 gives "photo"; 0 and 5 both give "photos".
    const std::string_view plural = photos == 1 ? "" : "s";
    return kit::i18n::format("Paste into {} photo{} — only settings that were copied are pasted", photos,
                             plural);
}

void create_preset_body(dialogs::checklist::CreatePreset& d) {
    (void)text_field("presetName", d.name, "Preset name", false);
    (void)text_field("presetGroup", d.group, "Group", false);
    kit::widgets::paint::wrapped_text(kit::i18n::tr("Settings to include"), kit::Tokens::get().text_muted);
    group_checklist("presetInclude", d.groups);
}

void copy_settings_body(dialogs::checklist::CopySettings& d) {
    group_checklist("copyGroup", d.groups);
}

void paste_settings_body(shell::VelmoraApp& app, dialogs::checklist::PasteSettings& d) {
    // Asked for on each frame with no parameters set, so the count in the note follows the
    // session's current targets.
    const auto targets = app.session().targets(json::Value::object());
    kit::widgets::paint::wrapped_text(paste_note(targets.size()), kit::Tokens::get().text_muted);
    group_checklist("pasteGroup", d.groups);
}

}  // namespace vm::ui::dialogs::checklist

namespace vm::ui {
namespace {

constexpr std::string_view kPresetName = "My Preset";
constexpr std::string_view kPresetGroup = "User Presets";

// The text as held, or `fallback` when it is blank.
std::string held_or(std::string_view text, std::string_view fallback) {
    // Trimming is used only for the test: a text of blanks gives the fallback, while " Warm " is
    // returned with its blanks.
    return base::trim(text).empty() ? std::string(fallback) : std::string(text);
}

// Copy and paste both take their groups under this one parameter, so they differ only in the
// command's name.
dialogs::Answer groups_command(shell::VelmoraApp& app, std::string_view command,
                               const std::vector<std::string>& groups) {
    json::Value p = json::Value::object();
    p.set("groups", dialogs::text_list(groups));
    return app.run(command, std::move(p));
}

}  // namespace

// Starts with the default copy groups ticked and the standard preset group filled in. The name is
// not set here; confirm supplies one if it is blank.
dialogs::checklist::CreatePreset dialogs::checklist::create_preset() {
    dialogs::checklist::CreatePreset preset;
    preset.group = kPresetGroup;
    for (const develop::SettingsGroup group : develop::default_copy_groups())
        preset.groups.emplace_back(develop::group_name(group));
    return preset;
}

std::string dialogs::checklist::CreatePreset::window_title() const {
    return "Create Preset";
}

// Ticks and text go straight into this object, which is where confirm later reads them.
void dialogs::checklist::CreatePreset::body(shell::VelmoraApp&, dialogs::Flags&, const kit::Tokens&) {
    dialogs::checklist::create_preset_body(*this);
}

std::string dialogs::checklist::CopySettings::window_title() const {
    return "Choose Edit Settings to Copy";
}

void dialogs::checklist::CopySettings::body(shell::VelmoraApp&, dialogs::Flags&, const kit::Tokens&) {
    dialogs::checklist::copy_settings_body(*this);
}

std::string dialogs::checklist::PasteSettings::window_title() const {
    return "Paste Selected Settings";
}

// Takes the app as well, unlike the other two bodies, because the note above the checklist needs
// the number of target photos.
void dialogs::checklist::PasteSettings::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens&) {
    dialogs::checklist::paste_settings_body(app, *this);
}

// Blank fields are replaced only in the parameters sent, not in the dialog. "group" is the heading
// the preset is filed under, while "groups" lists the settings it includes.
dialogs::Answer dialogs::checklist::CreatePreset::confirm(shell::VelmoraApp& app) const {
    json::Value p = json::Value::object();
    p.set("name", held_or(name, kPresetName));
    p.set("group", held_or(group, kPresetGroup));
    p.set("groups", dialogs::text_list(groups));
    return app.run("preset.create", std::move(p));
}

// Sends the ticked groups as they are, even when the list is empty.
dialogs::Answer dialogs::checklist::CopySettings::confirm(shell::VelmoraApp& app) const {
    return groups_command(app, "develop.copy", groups);
}

dialogs::Answer dialogs::checklist::PasteSettings::confirm(shell::VelmoraApp& app) const {
    return groups_command(app, "develop.paste", groups);
}

}  // namespace vm::ui

namespace vm::ui::dialogs::checklist {
namespace {

using shell::commands::app_enabled;
using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::has_photo;
using shell::commands::settings_copied;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// Builds new strings, so ticking boxes in a dialog does not touch the session's own choice of
// groups.
std::vector<std::string> group_words(const std::vector<develop::SettingsGroup>& groups) {
    std::vector<std::string> words;
    for (const auto group : groups) words.emplace_back(develop::group_name(group));
    return words;
}

UiAnswer dialog_create_preset(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), dialogs::Dialog{dialogs::checklist::create_preset()});
    return Done{};
}

// Copying and pasting both start from the session's copy groups, so the two dialogs open with the
// same boxes ticked while that choice is unchanged.
UiAnswer dialog_copy_settings(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(),
                dialogs::Dialog{dialogs::checklist::CopySettings{group_words(app.session().copy_groups())}});
    return Done{};
}

UiAnswer dialog_paste_settings(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(),
                dialogs::Dialog{dialogs::checklist::PasteSettings{group_words(app.session().copy_groups())}});
    return Done{};
}

// Creating a preset and copying need a photo, while pasting depends on settings having been
// copied. The rows need static storage, as the Area below refers to them.
constexpr UiCommandRow kChecklistRows[] = {
    {.id = "dialog.createPreset",
     .label = "Create Preset…",
     .shortcut = "Cmd+Shift+P",
     .menu = "Photo",
     .run = app_handler<&dialog_create_preset>,
     .enabled = app_enabled<&has_photo>},
    {.id = "dialog.copySettings",
     .label = "Choose Edit Settings to Copy…",
     .shortcut = "Cmd+Shift+C",
     .menu = "Edit",
     .run = app_handler<&dialog_copy_settings>,
     .enabled = app_enabled<&has_photo>},
    {.id = "dialog.pasteSettings",
     .label = "Paste Selected Settings…",
     .shortcut = "Cmd+Shift+V",
     .menu = "Edit",
     .run = app_handler<&dialog_paste_settings>,
     .enabled = app_enabled<&settings_copied>},
};

}  // namespace

shell::commands::Area checklist_area() {
    return {.rows = kChecklistRows};
}

}  // namespace vm::ui::dialogs::checklist
