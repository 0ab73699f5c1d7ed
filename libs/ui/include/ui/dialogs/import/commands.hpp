#pragma once
// The rows that bring photos in, and the folder browse run in the engine's place.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::import {

// The rows, as this area registers them with the command table.
shell::commands::Area import_area();

}  // namespace vm::ui::dialogs::import
