// "app.openLibrary" and "app.newLibrary": the library switch of the Settings window's Libraries tab.
#include <ui/dialogs/settings/libraries.hpp>
#include <ui/dialogs/settings/library_commands.hpp>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/availability.hpp>

namespace vm::ui::dialogs::settings {
namespace {

using shell::commands::app_enabled;
using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::library_chooser;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// The library switch `Switch` as a row's handler: its answer, or its failure.
template <dialogs::settings::LibraryAnswer (*Switch)(shell::VelmoraApp&, const json::Value&)>
UiAnswer library_switch(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    // `Switch` is a template argument, so each use becomes a plain function whose address
    // app_handler can take in turn.
    auto answer = Switch(app, params);
    if (!answer) return Failed{std::move(answer.error())};
    // A cancelled dialog also ends here, because the switch functions report it as a value and not
    // as an error.
    return Done{std::move(*answer)};
}

UiAnswer app_open_library(shell::VelmoraApp& app, std::string_view id, const json::Value& params) {
    // Runs before the switch, so the setup is forgotten even when the dialog is cancelled or the
    // opening fails.
    panels::denoise::model_setup::forget(app);
    return library_switch<&dialogs::settings::open_library>(app, id, params);
}

// libraries.cpp passes the same two ids to shell::pick::ask as the asking command, so the
// spellings in both places must stay equal.
constexpr UiCommandRow kLibraryRows[] = {
    {.id = "app.newLibrary",
     .label = "New Library…",
     .menu = "File",
     .run = app_handler<&library_switch<&dialogs::settings::new_library>>,
     .enabled = app_enabled<&library_chooser>},
    {.id = "app.openLibrary",
     .label = "Open Library…",
     .menu = "File",
     .run = app_handler<&app_open_library>,
     .enabled = app_enabled<&library_chooser>},
};

}  // namespace

shell::commands::Area library_area() {
    return {.rows = kLibraryRows};
}

}  // namespace vm::ui::dialogs::settings
