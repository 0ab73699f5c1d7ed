// "app.openLibrary" and "app.newLibrary": the library switch of the Settings window's Libraries tab.
#include <ui/dialogs/settings/libraries.hpp>
#include <ui/dialogs/settings/library_commands.hpp>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>

#include "../../shell/commands/command_families.hpp"

namespace vm::ui::commands {
namespace {

UiAnswer library_answer(base::expected<json::Value, std::string> answer) {
    if (!answer) return Failed{std::move(answer.error())};
    return Done{std::move(*answer)};
}

UiAnswer app_open_library(VelmoraApp& app, std::string_view, const json::Value& params) {
    panels::denoise::model_setup::forget(app);
    return library_answer(settings::open_library(app, params));
}

UiAnswer app_new_library(VelmoraApp& app, std::string_view, const json::Value& params) {
    return library_answer(settings::new_library(app, params));
}

constexpr UiCommandRow kLibraryRows[] = {
    {.id = "app.newLibrary",
     .label = "New Library…",
     .menu = "File",
     .run = app_handler<&app_new_library>,
     .enabled = app_enabled<&library_chooser>},
    {.id = "app.openLibrary",
     .label = "Open Library…",
     .menu = "File",
     .run = app_handler<&app_open_library>,
     .enabled = app_enabled<&library_chooser>},
};

}  // namespace

}  // namespace vm::ui::commands

namespace vm::ui::settings {

commands::Area library_area() {
    return {.rows = commands::kLibraryRows};
}

}  // namespace vm::ui::settings
