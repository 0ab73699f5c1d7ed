// "app.openLibrary" and "app.newLibrary": the library switch of the Settings window's Libraries tab.
#include <ui/dialogs/settings/libraries.hpp>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/shell/app.hpp>

#include "../../shell/commands/command_families.hpp"

namespace vm::ui::commands {
namespace {

UiAnswer library_answer(base::expected<json::Value, std::string> answer) {
    if (!answer) return Failed{std::move(answer.error())};
    return Done{std::move(*answer)};
}

}  // namespace

UiAnswer app_open_library(VelmoraApp& app, std::string_view, const json::Value& params) {
    panels::denoise::model_setup::forget(app);
    return library_answer(settings::open_library(app, params));
}

UiAnswer app_new_library(VelmoraApp& app, std::string_view, const json::Value& params) {
    return library_answer(settings::new_library(app, params));
}

}  // namespace vm::ui::commands
