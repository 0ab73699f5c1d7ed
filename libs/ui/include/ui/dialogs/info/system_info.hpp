#pragma once
// The System Info row: the (label, value) rows of the program and the machine, in a dialog.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::info {

// The rows, as this area registers them with the command table.
shell::commands::Area system_info_area();

}  // namespace vm::ui::dialogs::info
