#pragma once
// The edit area: "edit.undo" and "edit.redo".

#include <engine/commands/command.hpp>
#include <vector>

namespace vm::engine::cmd::edit {

std::vector<CommandSpec> specs();

// The sidecars the session's last rename, undo or redo put under their photo's whole name, as [{from, to}]:
// the replies of those commands name them.
json::Value renamed_sidecars(const Session& s);

}  // namespace vm::engine::cmd::edit
