#pragma once
// What an area of the interface above the shell (a dialog, a panel, a view) registers with the command
// table: the rows it runs, written as the table's own, and its part in engine commands. The table holds
// the place of each such row among its own by id; the registry's areas (ui/shell/registry.hpp) give the
// rows, so the shell names no handler of the floors above it.

#include <engine/commands/command.hpp>
#include <span>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/commands/engine_hooks.hpp>

namespace vm::ui::shell::commands {

struct Area {
    std::span<const UiCommandRow> rows = {};
    std::span<const AreaHook> hooks = {};
};

}  // namespace vm::ui::shell::commands
