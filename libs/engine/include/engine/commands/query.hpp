#pragma once
// The query area: commands that tell clients what the library holds and what the session shows.

#include <engine/command.hpp>
#include <vector>

namespace vm::engine::cmd::query {

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::query
