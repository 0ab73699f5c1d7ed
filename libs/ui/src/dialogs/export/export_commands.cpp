// "app.export" and "app.exportPrevious": the export of the photos the command acts on, with the options
// given or with those of the last export; and "dialog.export", the Export dialog holding the last
// export's options.
#include <engine/session/session.hpp>
#include <formats/export/options.hpp>
#include <limits>
#include <ui/dialogs/export/export.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/export/export_commands.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/availability.hpp>

namespace vm::ui::dialogs::exports {
namespace {

using shell::commands::app_enabled;
using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::has_photo;
using shell::commands::previous_export;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// The id is ignored, which lets app_export_previous pass its own id through here. Both commands
// then share one path from options to answer, and the error text of export_active becomes the
// failure that is shown.
UiAnswer app_export(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    auto done = dialogs::exports::export_active(app, params);
    if (!done) return Failed{std::move(done.error())};
    return Done{std::move(*done)};
}

// Params given to this command are ignored: the options come from the preferences alone. With no
// export recorded there it fails before app_export is reached.
UiAnswer app_export_previous(shell::VelmoraApp& app, std::string_view id, const json::Value&) {
    const auto& previous = app.session().prefs().last_export;
    if (!previous) return Failed{"nothing exported yet — use Export…"};
    return app_export(app, id, formats::exports::ExportOptions::known_keys_only(*previous));
}

// A null value stands in when no export is recorded, so each direct lookup below first asks
// whether `last` is an object.
dialogs::exports::Export export_dialog(shell::VelmoraApp& app) {
    using formats::exports::ExportOptions;
    const json::Value last = app.session().prefs().last_export.value_or(json::Value());
    dialogs::exports::Export d;
    d.options = ExportOptions::from_json(last);
    // A folder that is missing or saved as something other than a string falls back to the default
    // export folder.
    const json::Value* dir = last.is_object() ? last.find("dir") : nullptr;
    d.dir = dir != nullptr && dir->is_string() ? dir->as_string() : dialogs::exports::default_export_dir();
    if (d.options.resize) {
        d.resize = *d.options.resize;
        d.no_resize = false;
    } else {
        // The dialog still needs a size to show, so it gets a default one. no_resize is set only
        // if the saved options carried a size parameter, which tells a size turned off from one
        // never given.
        d.resize = formats::exports::Resize{};
        d.no_resize = ExportOptions::has_size_param(last);
    }
    const json::Value* limit = last.is_object() ? last.find("limitKb") : nullptr;
    // The range check comes before the cast, which would wrap: 500 stays 500, while 4294967297
    // gives 0 instead of 1. A limit of another JSON kind gives 0 too.
    d.limit_kb = limit != nullptr && limit->kind() == json::Kind::U64 &&
                         limit->as_u64() <= std::numeric_limits<std::uint32_t>::max()
                     ? static_cast<std::uint32_t>(limit->as_u64())
                     : 0;
    return d;
}

// Answers as soon as the dialog is open, without waiting for an export.
UiAnswer dialog_export(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), dialogs::Dialog{export_dialog(app)});
    return Done{};
}

constexpr UiCommandRow kExportRows[] = {
    {.id = "dialog.export",
     .label = "Export…",
     .menu = "File",
     .run = app_handler<&dialog_export>,
     .enabled = app_enabled<&has_photo>},
    {.id = "app.export",
     .label = "Export Now",
     .run = app_handler<&app_export>,
     .enabled = app_enabled<&has_photo>,
     .shows_failure = true,
     .defer = {.kind = engine::Defer::Kind::export_photos}},
    {.id = "app.exportPrevious",
     .label = "Export with Previous",
     .shortcut = "Cmd+Alt+Shift+E",
     .menu = "File",
     .run = app_handler<&app_export_previous>,
     .enabled = app_enabled<&previous_export>,
     .shows_failure = true,
     .defer = {.kind = engine::Defer::Kind::export_previous}},
};

}  // namespace

// The rows have static storage, so an area that only refers to them stays valid after the return.
shell::commands::Area export_area() {
    return {.rows = kExportRows};
}

}  // namespace vm::ui::dialogs::exports
