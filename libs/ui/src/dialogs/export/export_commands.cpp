// "file.export" and "file.exportPrevious": the export of the photos the command acts on, with the options
// given or with those of the last export.
#include <engine/session/session.hpp>
#include <formats/export/options.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/export/export_commands.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>

#include "../../shell/commands/command_families.hpp"

namespace vm::ui::commands {
namespace {

UiAnswer export_with(VelmoraApp& app, const json::Value& params) {
    auto done = dialogs::export_active(app, params);
    if (!done) return Failed{std::move(done.error())};
    return Done{std::move(*done)};
}

UiAnswer app_export(VelmoraApp& app, std::string_view, const json::Value& params) {
    return export_with(app, params);
}

UiAnswer app_export_previous(VelmoraApp& app, std::string_view, const json::Value&) {
    const auto& previous = app.session().prefs().last_export;
    if (!previous) return Failed{"nothing exported yet — use Export…"};
    return export_with(app, formats::exports::ExportOptions::known_keys_only(*previous));
}

constexpr UiCommandRow kExportRows[] = {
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

}  // namespace vm::ui::commands

namespace vm::ui::dialogs {

commands::Area export_area() {
    return {.rows = commands::kExportRows};
}

}  // namespace vm::ui::dialogs
