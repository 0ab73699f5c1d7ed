#pragma once
// The rows that open the dialogs the frame draws itself, and the export and settings dialogs, each prepared
// from its parameters and the library.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs {

// The rows, as this area registers them with the command table.
commands::Area dialog_area();

}  // namespace vm::ui::dialogs
