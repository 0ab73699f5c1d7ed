#pragma once
// The Lightroom catalog row, and the two catalog tasks run in the engine's place.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::lightroom {

// The rows, as this area registers them with the command table.
shell::commands::Area lightroom_area();

}  // namespace vm::ui::dialogs::lightroom
