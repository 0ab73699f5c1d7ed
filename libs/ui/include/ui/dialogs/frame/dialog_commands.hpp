#pragma once
// The dialog rows: each opens its dialog, prepared from its parameters and the library.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs {

// The rows, as this area registers them with the command table.
commands::Area dialog_area();

}  // namespace vm::ui::dialogs
