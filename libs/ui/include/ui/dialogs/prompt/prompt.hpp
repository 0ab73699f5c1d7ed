#pragma once
// The one-field dialogs: Create Album, Create Folder, Rename Album and the one-line prompt, each a name
// field that keeps the keyboard, where Enter confirms.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs {

// The rows that open Create Album, Create Folder and the Save Metadata Preset prompt, as this folder
// registers them with the command table.
commands::Area prompt_area();

}  // namespace vm::ui::dialogs
