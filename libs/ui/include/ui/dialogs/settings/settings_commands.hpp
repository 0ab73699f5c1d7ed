#pragma once
// The row that opens the Settings window at one of its tabs.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::settings {

// The row, as this folder registers it with the command table.
shell::commands::Area settings_area();

}  // namespace vm::ui::dialogs::settings
