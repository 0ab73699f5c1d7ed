#pragma once
// The export area: listing the export presets, saving and deleting a user preset, and checking an
// output path against the library's originals.

#include <engine/commands/command.hpp>
#include <vector>

namespace vm::engine::cmd::exports {

std::vector<CommandSpec> specs();

CommandResult save(Session& session, const json::Value& params);
CommandResult remove(Session& session, const json::Value& params);

}  // namespace vm::engine::cmd::exports
