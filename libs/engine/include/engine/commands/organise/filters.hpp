#pragma once
// The filter-preset area: library view filters saved under a name with the library.

#include <engine/commands/command.hpp>
#include <vector>

namespace vm::engine::cmd::filters {

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::filters
