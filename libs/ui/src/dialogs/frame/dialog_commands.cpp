// The dialog commands: each opens one dialog, prepared from its parameters and the library.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <formats/export/options.hpp>
#include <limits>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialog_commands.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/pick.hpp>

#include "../../shell/commands/command_families.hpp"

namespace vm::ui::commands {
namespace {

constexpr std::string_view kSettingsTabs[] = {"general",   "import", "performance",
                                              "interface", "faces",  "denoise"};

constexpr std::string_view kDefaultTemplate = "{name}";
constexpr std::uint32_t kDefaultStart = 1;
constexpr float kDefaultGap = 60.0f;
constexpr std::size_t kSecondsLength = 19;  // "2024-05-06 07:08:09"
constexpr std::string_view kNewRuleField = "rating";
constexpr std::string_view kNewRuleOp = "gte";
constexpr std::uint64_t kNewRuleRating = 3;

void open(VelmoraApp& app, auto kind) {
    open_dialog(app.state(), Dialog{std::move(kind)});
}

std::string text_or_empty(const json::Value& params, std::string_view key) {
    return text_param(params, key).value_or(std::string());
}

std::optional<std::uint32_t> u32_param(const json::Value& params, std::string_view key) {
    const auto v = id_param(params, key);
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::vector<std::string> group_words(const std::vector<develop::SettingsGroup>& groups) {
    std::vector<std::string> words;
    for (const auto group : groups) words.emplace_back(develop::group_name(group));
    return words;
}

// The capture time as stored (else the import time), "T" as a blank, cut to the second.
std::string capture_time_text(const catalog::Photo& photo) {
    std::string time = photo.captured.value_or(photo.imported);
    for (char& c : time)
        if (c == 'T') c = ' ';
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    if (time.size() > kSecondsLength && !continuation(time[kSecondsLength])) time.resize(kSecondsLength);
    return time;
}

dialog::SmartAlbum smart_album(VelmoraApp& app, const json::Value& params) {
    dialog::SmartAlbum d;
    if (const auto id = id_param(params, "id")) {
        if (const catalog::Album* album = app.session().catalog().album(catalog::AlbumId(*id))) {
            d.editing = album->id;
            d.name = album->name;
            if (album->smart && album->smart->rule_set) d.rules = *album->smart->rule_set;
            return d;
        }
    }
    d.name = text_or_empty(params, "name");
    d.parent = menus::parent_param(params);
    // A fresh rule: rating ≥ 3, built in place.
    d.rules.rules.resize(1);
    auto& rule = d.rules.rules.front().form.emplace<catalog::Rule::Field>();
    rule.field = kNewRuleField;
    rule.op = kNewRuleOp;
    rule.value = json::Value(kNewRuleRating);
    return d;
}

dialog::Export export_dialog(VelmoraApp& app) {
    using formats::exports::ExportOptions;
    const json::Value last = app.session().prefs().last_export.value_or(json::Value());
    dialog::Export d;
    d.options = ExportOptions::from_json(last);
    const json::Value* dir = last.is_object() ? last.find("dir") : nullptr;
    d.dir = dir != nullptr && dir->is_string() ? dir->as_string() : dialogs::default_export_dir();
    if (d.options.resize) {
        d.resize = *d.options.resize;
        d.no_resize = false;
    } else {
        d.resize = formats::exports::Resize{};
        d.no_resize = ExportOptions::has_size_param(last);
    }
    const json::Value* limit = last.is_object() ? last.find("limitKb") : nullptr;
    d.limit_kb = limit != nullptr && limit->kind() == json::Kind::U64 &&
                         limit->as_u64() <= std::numeric_limits<std::uint32_t>::max()
                     ? static_cast<std::uint32_t>(limit->as_u64())
                     : 0;
    return d;
}

UiAnswer all_metadata(VelmoraApp& app, const json::Value& params) {
    engine::Session& session = app.session();
    auto data = session.execute("photo.allMetadata", params);
    if (!data) return Failed{data.error().to_string()};
    dialog::AllMetadata d;
    if (const auto active = session.active())
        if (const auto photo = session.catalog().photo(*active)) d.name = photo->file_name;
    d.data = std::move(*data);
    open(app, std::move(d));
    return Done{};
}

UiAnswer dialog_new_album(VelmoraApp& app, std::string_view, const json::Value& params) {
    open(app, dialog::NewAlbum{menus::parent_param(params), text_or_empty(params, "name"), false});
    return Done{};
}

UiAnswer dialog_new_folder(VelmoraApp& app, std::string_view, const json::Value& params) {
    open(app, dialog::NewAlbum{menus::parent_param(params), text_or_empty(params, "name"), true});
    return Done{};
}

UiAnswer dialog_new_smart_album(VelmoraApp& app, std::string_view, const json::Value& params) {
    open(app, dialog::SmartAlbumFromFilter{menus::parent_param(params), text_or_empty(params, "name")});
    return Done{};
}

UiAnswer dialog_smart_album(VelmoraApp& app, std::string_view, const json::Value& params) {
    open(app, smart_album(app, params));
    return Done{};
}

UiAnswer dialog_rename(VelmoraApp& app, std::string_view, const json::Value& params) {
    open(app, dialog::RenamePhotos{text_param(params, "template").value_or(std::string(kDefaultTemplate)),
                                   u32_param(params, "start").value_or(kDefaultStart)});
    return Done{};
}

UiAnswer dialog_capture_time(VelmoraApp& app, std::string_view, const json::Value& params) {
    const engine::Session& session = app.session();
    dialog::CaptureTime d;
    d.mode = text_param(params, "mode").value_or("set");
    if (const auto active = session.active())
        if (const auto photo = session.catalog().photo(*active)) d.time = capture_time_text(*photo);
    open(app, std::move(d));
    return Done{};
}

UiAnswer dialog_label_names(VelmoraApp& app, std::string_view, const json::Value&) {
    const engine::Session& session = app.session();
    dialog::LabelNames d;
    for (std::size_t i = 0; i < catalog::kLabelWords.size(); ++i)
        d.names.push_back(
            session.catalog().custom_label_name(static_cast<catalog::ColorLabel>(i)).value_or(std::string()));
    open(app, std::move(d));
    return Done{};
}

UiAnswer dialog_auto_stack(VelmoraApp& app, std::string_view, const json::Value& params) {
    // A gap beyond single precision (1e39) would be an infinity the command cannot take.
    const float gap = static_cast<float>(number_param(params, "gap").value_or(kDefaultGap));
    open(app, dialog::AutoStack{std::isfinite(gap) ? gap : kDefaultGap});
    return Done{};
}

UiAnswer dialog_face_model(VelmoraApp& app, std::string_view id, const json::Value& params) {
    if (const auto path = text_param(params, "path")) {
        if (auto opened = face_model::open_dialog(app, *path); !opened)
            return Failed{std::move(opened.error())};
    } else {
        (void)pick::ask(app, id, params, "path",
                        PickRequest::file(std::string(i18n::tr("Add Face Model…")), "ONNX", {"onnx"}));
    }
    return Done{};
}

UiAnswer dialog_cull(VelmoraApp& app, std::string_view, const json::Value&) {
    open(app, dialog::Cull{});
    return Done{};
}

UiAnswer dialog_all_metadata(VelmoraApp& app, std::string_view, const json::Value& params) {
    return all_metadata(app, params);
}

UiAnswer dialog_create_preset(VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), Dialog::create_preset());
    return Done{};
}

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
    dialogs::prompt(app, "Save Metadata Preset", "Preset name", "", "metadata.savePreset",
                    json::Value::object(), "name");
    return Done{};
}

UiAnswer app_settings(VelmoraApp& app, std::string_view, const json::Value& params) {
    const std::string tab = text_param(params, "tab").value_or("general");
    if (std::find(std::begin(kSettingsTabs), std::end(kSettingsTabs), tab) == std::end(kSettingsTabs))
        return Failed{fmt::format("unknown settings tab `{}` ({})", tab, fmt::join(kSettingsTabs, "|"))};
    open_dialog(app.state(), Dialog{dialog::Settings{tab}});
    return Done{};
}

UiAnswer app_about(VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), Dialog{dialog::About{}});
    return Done{};
}

UiAnswer app_shortcuts(VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), Dialog{dialog::Shortcuts{}});
    return Done{};
}

UiAnswer app_whats_new(VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), Dialog{dialog::WhatsNew{}});
    json::Value v = json::Value::object();
    v.set("text", std::string(whats_new::notes()));
    return Done{std::move(v)};
}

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
    {.id = "dialog.smartAlbum",
     .label = "New Smart Album…",
     .menu = "File",
     .run = app_handler<&dialog_smart_album>,
     .id_keys = engine::kOwnIdKeys},
    {.id = "dialog.allMetadata",
     .label = "All Metadata…",
     .menu = "Photo",
     .run = app_handler<&dialog_all_metadata>},
    {.id = "dialog.faceModel",
     .label = "Add Face Model…",
     .run = app_handler<&dialog_face_model>,
     .defer = {.kind = engine::Defer::Kind::face_model_dialog}},
    {.id = "dialog.newSmartAlbum",
     .label = "New Smart Album from Filter…",
     .shortcut = "Cmd+Alt+N",
     .menu = "File",
     .run = app_handler<&dialog_new_smart_album>},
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
    {.id = "app.about",
     .label = "About Orvane Kestrane Ruzidav",
     .menu = "Help",
     .run = app_handler<&app_about>},
    {.id = "app.whatsNew", .label = "What's New", .menu = "Help", .run = app_handler<&app_whats_new>},
    {.id = "dialog.cull", .label = "Assisted Culling…", .menu = "Photo", .run = app_handler<&dialog_cull>},
    {.id = "app.shortcuts",
     .label = "Keyboard Shortcuts",
     .shortcut = "Cmd+/",
     .menu = "Help",
     .run = app_handler<&app_shortcuts>},
    {.id = "dialog.rename",
     .label = "Rename Photos…",
     .shortcut = "F2",
     .menu = "Photo",
     .run = app_handler<&dialog_rename>,
     .enabled = app_enabled<&has_photo>},
    {.id = "dialog.labelNames", .label = "Edit Color Label Names…", .run = app_handler<&dialog_label_names>},
    {.id = "dialog.captureTime",
     .label = "Edit Capture Time…",
     .menu = "Photo",
     .run = app_handler<&dialog_capture_time>,
     .enabled = app_enabled<&has_photo>},
};

}  // namespace

}  // namespace vm::ui::commands

namespace vm::ui::dialogs {

commands::Area dialog_area() {
    return {.rows = commands::kDialogRows};
}

}  // namespace vm::ui::dialogs
