// The commands that open the dialogs the frame draws itself, and the export and settings dialogs: each opens
// one dialog, prepared from its parameters and the library. A dialog with a folder of its own opens there.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <formats/export/options.hpp>
#include <limits>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialog_commands.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/menus/menus.hpp>

#include "../../shell/commands/command_families.hpp"

namespace vm::ui::commands {
namespace {

// The tab names `app.settings` accepts, also listed in this order in its error message. "general"
// must stay among them, because it is the default and passes through the same check.
constexpr std::string_view kSettingsTabs[] = {"general",   "import", "performance",
                                              "interface", "faces",  "denoise"};

constexpr float kDefaultGap = 60.0f;

// Wraps one dialog kind and stores it as the open dialog, replacing whichever dialog was open
// before.
void open(VelmoraApp& app, auto kind) {
    open_dialog(app.state(), Dialog{std::move(kind)});
}

std::string text_or_empty(const json::Value& params, std::string_view key) {
    return text_param(params, key).value_or(std::string());
}

// Turns settings groups into the names that the copy and paste dialogs hold and later send as
// "groups"; the order is kept.
std::vector<std::string> group_words(const std::vector<develop::SettingsGroup>& groups) {
    std::vector<std::string> words;
    for (const auto group : groups) words.emplace_back(develop::group_name(group));
    return words;
}

// Rebuilds the export dialog from the options remembered in the preferences. With none remembered,
// `last` is a JSON null, which is why each direct lookup below first checks that it is an object.
dialog::Export export_dialog(VelmoraApp& app) {
    using formats::exports::ExportOptions;
    const json::Value last = app.session().prefs().last_export.value_or(json::Value());
    dialog::Export d;
    d.options = ExportOptions::from_json(last);
    const json::Value* dir = last.is_object() ? last.find("dir") : nullptr;
    // A missing "dir", or one that is not text, falls back to the default export folder.
    d.dir = dir != nullptr && dir->is_string() ? dir->as_string() : dialogs::default_export_dir();
    if (d.options.resize) {
        d.resize = *d.options.resize;
        d.no_resize = false;
    } else {
        // The dialog keeps size values even when no resize was remembered, so there is something
        // to use if full size is turned off. Whether it starts at full size depends on the
        // remembered options having a size parameter.
        d.resize = formats::exports::Resize{};
        d.no_resize = ExportOptions::has_size_param(last);
    }
    const json::Value* limit = last.is_object() ? last.find("limitKb") : nullptr;
    // The limit is range-checked before it is narrowed to 32 bits: 4294967297 would otherwise wrap
    // to 1. A missing, oversized or differently typed value becomes 0, which
    // `export_dialog_options` turns into no limit.
    d.limit_kb = limit != nullptr && limit->kind() == json::Kind::U64 &&
                         limit->as_u64() <= std::numeric_limits<std::uint32_t>::max()
                     ? static_cast<std::uint32_t>(limit->as_u64())
                     : 0;
    return d;
}

// Fetches the metadata before opening anything, so a failed command returns its error and leaves
// the current dialog in place.
UiAnswer all_metadata(VelmoraApp& app, const json::Value& params) {
    engine::Session& session = app.session();
    auto data = session.execute("photo.allMetadata", params);
    if (!data) return Failed{data.error().to_string()};
    dialog::AllMetadata d;
    // The name keeps its default when no photo is active or the catalog does not find the active
    // one; the dialog opens all the same.
    if (const auto active = session.active())
        if (const auto photo = session.catalog().photo(*active)) d.name = photo->file_name;
    d.data = std::move(*data);
    open(app, std::move(d));
    return Done{};
}

// Albums and folders share one dialog kind. The last field is its folder flag, which
// `create_album` reads on confirm; it is the sole difference from `dialog_new_folder`.
UiAnswer dialog_new_album(VelmoraApp& app, std::string_view, const json::Value& params) {
    open(app, dialog::NewAlbum{menus::parent_param(params), text_or_empty(params, "name"), false});
    return Done{};
}

UiAnswer dialog_new_folder(VelmoraApp& app, std::string_view, const json::Value& params) {
    open(app, dialog::NewAlbum{menus::parent_param(params), text_or_empty(params, "name"), true});
    return Done{};
}

UiAnswer dialog_auto_stack(VelmoraApp& app, std::string_view, const json::Value& params) {
    // A gap beyond single precision (1e39) would be an infinity the command cannot take.
    const float gap = static_cast<float>(number_param(params, "gap").value_or(kDefaultGap));
    // An infinite or NaN gap falls back to 60, while zero and negative values go through as given.
    open(app, dialog::AutoStack{std::isfinite(gap) ? gap : kDefaultGap});
    return Done{};
}

UiAnswer dialog_all_metadata(VelmoraApp& app, std::string_view, const json::Value& params) {
    return all_metadata(app, params);
}

UiAnswer dialog_create_preset(VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), Dialog::create_preset());
    return Done{};
}

// Starts with the session's current copy groups already chosen. The paste dialog reads the same
// list, so both open with the same selection.
UiAnswer dialog_copy_settings(VelmoraApp& app, std::string_view, const json::Value&) {
    open(app, dialog::CopySettings{group_words(app.session().copy_groups())});
    return Done{};
}

UiAnswer dialog_paste_settings(VelmoraApp& app, std::string_view, const json::Value&) {
    open(app, dialog::PasteSettings{group_words(app.session().copy_groups())});
    return Done{};
}

UiAnswer dialog_export(VelmoraApp& app, std::string_view, const json::Value&) {
    open(app, export_dialog(app));
    return Done{};
}

UiAnswer dialog_save_metadata_preset(VelmoraApp& app, std::string_view, const json::Value&) {
    // No work is done here beyond opening the prompt. On confirm the trimmed text is placed under
    // "name" in the empty object and sent to `metadata.savePreset`.
    dialogs::prompt(app, "Save Metadata Preset", "Preset name", "", "metadata.savePreset",
                    json::Value::object(), "name");
    return Done{};
}

UiAnswer app_settings(VelmoraApp& app, std::string_view, const json::Value& params) {
    const std::string tab = text_param(params, "tab").value_or("general");
    // The tab is checked before the dialog opens, so a bad name changes nothing. For example,
    // "fonts" answers: unknown settings tab `fonts`
    // (general|import|performance|interface|faces|denoise).
    if (std::find(std::begin(kSettingsTabs), std::end(kSettingsTabs), tab) == std::end(kSettingsTabs))
        return Failed{fmt::format("unknown settings tab `{}` ({})", tab, fmt::join(kSettingsTabs, "|"))};
    open_dialog(app.state(), Dialog{dialog::Settings{tab}});
    return Done{};
}

// Binds each command id to its handler, with optional menu, shortcut and enabling condition.
// Designated initializers must follow the declaration order of the row's fields, so a new field
// has to be written in that order here too.
constexpr UiCommandRow kDialogRows[] = {
    {.id = "dialog.newAlbum",
     .label = "New Album…",
     .shortcut = "Cmd+N",
     .menu = "File",
     .run = app_handler<&dialog_new_album>},
    {.id = "dialog.newFolder",
     .label = "New Folder…",
     .shortcut = "Cmd+Shift+N",
     .menu = "File",
     .run = app_handler<&dialog_new_folder>},
    {.id = "dialog.allMetadata",
     .label = "All Metadata…",
     .menu = "Photo",
     .run = app_handler<&dialog_all_metadata>},
    {.id = "dialog.createPreset",
     .label = "Create Preset…",
     .shortcut = "Cmd+Shift+P",
     .menu = "Photo",
     .run = app_handler<&dialog_create_preset>,
     .enabled = app_enabled<&has_photo>},
    {.id = "dialog.autoStack",
     .label = "Auto-Stack by Capture Time…",
     .menu = "Photo>Stack",
     .run = app_handler<&dialog_auto_stack>},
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
    {.id = "dialog.export",
     .label = "Export…",
     .menu = "File",
     .run = app_handler<&dialog_export>,
     .enabled = app_enabled<&has_photo>},
    {.id = "dialog.saveMetadataPreset",
     .label = "Save Metadata Preset…",
     .run = app_handler<&dialog_save_metadata_preset>},
    {.id = "app.settings",
     .label = "Settings…",
     .shortcut = "Cmd+,",
     .menu = "Edit",
     .run = app_handler<&app_settings>},
};

}  // namespace

}  // namespace vm::ui::commands

namespace vm::ui::dialogs {

// The table has static storage, so the returned area can refer to its rows for as long as the
// program runs.
commands::Area dialog_area() {
    return {.rows = commands::kDialogRows};
}

}  // namespace vm::ui::dialogs
