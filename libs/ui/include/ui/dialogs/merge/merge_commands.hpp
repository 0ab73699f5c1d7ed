#pragma once
// The merge rows: three open the merge dialog, three start a merge with the last settings.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::merge {

// The rows, as this area registers them with the command table.
shell::commands::Area merge_area();

}  // namespace vm::ui::dialogs::merge
