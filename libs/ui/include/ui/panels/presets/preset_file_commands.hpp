#pragma once
// The rows that import and export presets and point curve presets as files.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::panels::presets {

// The rows, as this area registers them with the command table.
shell::commands::Area preset_file_area();

}  // namespace vm::ui::panels::presets
