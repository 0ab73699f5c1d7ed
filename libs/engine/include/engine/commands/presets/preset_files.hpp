#pragma once
// The preset file area: "preset.export" writes chosen presets into one native preset file and
// "preset.import" reads files and folders of presets of every kind the preset readers know.

#include <engine/commands/command.hpp>
#include <vector>

namespace vm::engine::cmd::preset_files {

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::preset_files
