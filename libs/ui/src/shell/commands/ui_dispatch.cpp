#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <cmath>
#include <engine/session.hpp>
#include <formats/export/options.hpp>
#include <limits>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/settings/libraries.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/commands/ui_dispatch.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <ui/shell/links.hpp>

#include "command_families.hpp"

namespace vm::ui::menus {
namespace parts {

bool switch_value(const json::Value& params, std::string_view key, bool current) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_bool() ? v->as_bool() : !current;
}

std::optional<double> number_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->number_as_f64();
}

std::optional<std::string> text_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
}

std::optional<std::uint64_t> id_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

}  // namespace parts

namespace {

// "app.setShortcut": {"id", "reset"?, "shortcut": text or null}.
UiAnswer set_shortcut(UiState& state, const json::Value& params) {
    const auto id = parts::text_param(params, "id");
    if (!id) return Failed{"missing id"};
    auto& keys = state.settings.keymap;
    base::expected<std::vector<std::string>, std::string> removed = std::vector<std::string>{};
    const json::Value* reset = params.find("reset");
    if (reset != nullptr && reset->is_bool() && reset->as_bool()) {
        removed = keymap::reset(keys, *id);
    } else {
        const json::Value* shortcut = params.find("shortcut");
        if (shortcut == nullptr) return Failed{"missing shortcut (null removes it)"};
        if (!shortcut->is_string() && !shortcut->is_null())
            return Failed{"shortcut must be a string or null"};
        removed = keymap::assign(
            keys, *id,
            shortcut->is_string() ? std::optional<std::string_view>(shortcut->as_string()) : std::nullopt);
    }
    if (!removed) return Failed{removed.error()};
    json::Value v = json::Value::object();
    v.set("id", *id);
    json::Value list = json::Value::array();
    for (auto& other : *removed) list.push_back(std::move(other));
    v.set("removedFrom", std::move(list));
    const auto now = keymap::shortcut_of(keys, *id);
    v.set("shortcut", now ? json::Value(*now) : json::Value());
    return Done{std::move(v)};
}

constexpr std::string_view kSettingsTabs[] = {"general",   "import", "performance",
                                              "interface", "faces",  "denoise"};

UiAnswer reveal(VelmoraApp& app, const std::string& path) {
    if (!app.services().reveal) return Failed{"not available here"};
    if (auto error = app.services().reveal(path)) return Failed{std::move(*error)};
    json::Value v = json::Value::object();
    v.set("path", path);
    return Done{std::move(v)};
}

UiAnswer show_in_finder(VelmoraApp& app) {
    const auto active = app.session().active();
    if (!active) return Failed{"no photo selected"};
    const auto photo = app.session().catalog().photo(*active);
    const auto* file = photo ? std::get_if<catalog::Source::File>(&photo->source.value) : nullptr;
    if (file == nullptr) return Failed{"this photo has no file (demo scene)"};
    return reveal(app, file->path);
}

// "file.backupLibrary" and "file.restoreLibrary": the host's own service, when it has one.
UiAnswer library_copy(VelmoraApp& app, std::string_view id) {
    const HostServices& host = app.services();
    const auto& hook = id == "file.backupLibrary" ? host.backup_hook : host.restore_hook;
    if (!hook)
        return Failed{
            "not available here: on the desktop the library is a folder; back it up with your other files"};
    auto answer = hook(app.session());
    if (!answer) return Failed{std::move(answer.error())};
    return Done{std::move(*answer)};
}

UiAnswer app_command(VelmoraApp& app, std::string_view id, const json::Value& params) {
    UiState& state = app.state();
    if (id == "app.settings") {
        const std::string tab = parts::text_param(params, "tab").value_or("general");
        if (std::find(std::begin(kSettingsTabs), std::end(kSettingsTabs), tab) == std::end(kSettingsTabs))
            return Failed{fmt::format("unknown settings tab `{}` ({})", tab, fmt::join(kSettingsTabs, "|"))};
        open_dialog(state, Dialog{dialog::Settings{tab}});
        return Done{};
    }
    if (id == "app.openLibrary" || id == "app.newLibrary") {
        auto answer = id == "app.openLibrary" ? settings::open_library(app, params)
                                              : settings::new_library(app, params);
        if (!answer) return Failed{std::move(answer.error())};
        return Done{std::move(*answer)};
    }
    if (id == "app.about") {
        open_dialog(state, Dialog{dialog::About{}});
        return Done{};
    }
    if (id == "app.shortcuts") {
        open_dialog(state, Dialog{dialog::Shortcuts{}});
        return Done{};
    }
    if (id == "app.whatsNew") {
        open_dialog(state, Dialog{dialog::WhatsNew{}});
        json::Value v = json::Value::object();
        v.set("text", std::string(whats_new::notes()));
        return Done{std::move(v)};
    }
    if (id == "app.systemInfo") {
        auto rows = parts::system_info(app);
        json::Value list = json::Value::array();
        for (const auto& [label, value] : rows) {
            json::Value row = json::Value::object();
            row.set("label", label);
            row.set("value", value);
            list.push_back(std::move(row));
        }
        const json::Value* open = params.find("open");
        if (open == nullptr || !open->is_bool() || open->as_bool())
            open_dialog(state, Dialog{dialog::SystemInfo{std::move(rows)}});
        return Done{std::move(list)};
    }
    if (id == "app.showInFinder") return show_in_finder(app);
    if (id == "file.backupLibrary" || id == "file.restoreLibrary") return library_copy(app, id);
    if (const auto url = links::url_of(id)) {
        auto opened = links::open(app.services().open_link, *url);
        if (!opened) return Failed{std::move(opened.error())};
        return Done{std::move(*opened)};
    }
    if (id == "app.openLogFolder") {
        if (!app.services().log_folder) return Failed{"this session keeps no log file"};
        // The host shows the folder that holds the path it is given: the folder itself here.
        if (auto error = app.services().reveal ? app.services().reveal(*app.services().log_folder + "/")
                                               : std::optional<std::string>("not available here"))
            return Failed{std::move(*error)};
        json::Value v = json::Value::object();
        v.set("path", *app.services().log_folder);
        return Done{std::move(v)};
    }
    if (id == "app.setShortcut") return set_shortcut(state, params);
    if (id == "app.resetShortcuts") {
        state.settings.keymap.clear();
        return Done{};
    }
    if (id == "app.language.english" || id == "app.language.french") {
        const bool english = id == "app.language.english";
        state.language = english ? Locale::En : Locale::Fr;
        i18n::set_language(state.language);
        return Done{english ? "en" : "fr"};
    }
    if (id == "app.quit") {
        state.quitRequested = true;
        return Done{};
    }
    if (id == "app.export" || id == "app.exportPrevious") {
        const auto& previous = app.session().prefs.last_export;
        if (id == "app.exportPrevious" && !previous) return Failed{"nothing exported yet — use Export…"};
        auto done = control::export_active(
            app, id == "app.export" ? params : engine::exports::ExportOptions::known_keys_only(*previous));
        if (!done) return Failed{std::move(done.error())};
        return Done{std::move(*done)};
    }
    return NotUi{};
}

}  // namespace

UiAnswer run_ui_command(VelmoraApp& app, std::string_view id, const json::Value& params) {
    if (id == "modelSetup.cancel") return NotUi{};
    for (auto family :
         {parts::view_command, parts::display_command, parts::panel_command, parts::tool_command,
          parts::dialog_command, parts::import_command, parts::pick_command, parts::lightroom_command,
          parts::preset_file_command, parts::merge_command}) {
        UiAnswer answer = family(app, id, params);
        if (!std::holds_alternative<NotUi>(answer)) return answer;
    }
    UiAnswer answer = app_command(app, id, params);
    if (!std::holds_alternative<NotUi>(answer)) return answer;
    // A table row whose work this build does not carry answers so, by its label.
    if (const UiCommandRow* row = find_row(id))
        return Failed{fmt::format("{}: not available in this build", row->label)};
    return NotUi{};
}

}  // namespace vm::ui::menus
