#pragma once
// The export rows: the export with the options given, the export with the previous ones, and the Export
// dialog that opens with the previous ones.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::exports {

// The rows, as this area registers them with the command table.
shell::commands::Area export_area();

}  // namespace vm::ui::dialogs::exports
