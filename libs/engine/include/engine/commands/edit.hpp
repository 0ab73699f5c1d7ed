#pragma once
// The edit area: "edit.undo" and "edit.redo".

#include <engine/commands/command.hpp>
#include <vector>

namespace vm::engine::cmd::edit {

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::edit
