// "app.settings": the Settings window at the tab named by "tab" (General when absent).
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/dialogs/settings/settings_commands.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/params.hpp>

namespace vm::ui::dialogs::settings {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::text_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// Checks the tab key against the known tabs before opening anything, so the dialog is never
// created for a tab that doesn't exist.
UiAnswer app_settings(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    const std::string tab = text_param(params, "tab").value_or("general");
    const auto tabs = dialogs::settings::tabs();
    if (std::none_of(tabs.begin(), tabs.end(),
                     [&](const dialogs::settings::Tab& t) { return t.key == tab; })) {
        // The failure lists the valid keys for the caller: with tabs "a" and "b", asking for "x"
        // ends in "(a|b)". The separator is left out only while the text is still empty.
        std::string keys;
        for (const dialogs::settings::Tab& t : tabs)
            keys += fmt::format("{}{}", keys.empty() ? "" : "|", t.key);
        return Failed{fmt::format("unknown settings tab `{}` ({})", tab, keys)};
    }
    // The dialog is placed in the app's state with its starting tab; nothing is drawn here.
    open_dialog(app.state(), dialogs::Dialog{dialogs::settings::Settings{tab}});
    return Done{};
}

constexpr UiCommandRow kSettingsRows[] = {
    {.id = "app.settings",
     .label = "Settings…",
     .shortcut = "Cmd+,",
     .menu = "Edit",
     .run = app_handler<&app_settings>},
};

}  // namespace

// The rows are a namespace-level constant, so they outlive whatever holds the returned Area.
shell::commands::Area settings_area() {
    return {.rows = kSettingsRows};
}

}  // namespace vm::ui::dialogs::settings
