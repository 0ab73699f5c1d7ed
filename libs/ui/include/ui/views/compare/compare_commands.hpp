#pragma once
// The Compare and Survey rows: the views, the swap of the photos and the candidate made the select.

#include <ui/shell/commands/area.hpp>

namespace vm::ui::views::compare {

// The rows, as this area registers them with the command table.
shell::commands::Area compare_area();

}  // namespace vm::ui::views::compare
