#pragma once
// The merge area: HDR, panorama and HDR-panorama merges of the target photos into one new DNG photo,
// or previews of them.

#include <engine/commands/command.hpp>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::merge {

std::vector<CommandSpec> specs();

// Available when the catalog holds at least two photos ("the library has fewer than 2 photos").
Availability can_merge(const Session& session);

// The shared body of the three commands; `name` chooses the kind and names the command in errors.
CommandResult run(Session& session, std::string_view name, const json::Value& params);

}  // namespace vm::engine::cmd::merge
