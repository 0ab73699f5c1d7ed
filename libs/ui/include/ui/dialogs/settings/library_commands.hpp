#pragma once
// The rows that make a new library and open another one.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::settings {

// The rows, as this area registers them with the command table.
shell::commands::Area library_area();

}  // namespace vm::ui::dialogs::settings
