#pragma once
// The before/after area: what the before side of the loupe shows (the import state or settings
// pinned for the session) and the commands that move settings between the two sides.

#include <engine/commands/command.hpp>
#include <vector>

namespace vm::engine::cmd::before {

std::vector<CommandSpec> specs();

// {"before": "custom"} when the active photo's before side is pinned, else {"before": "import"}.
json::Value state(const Session& session);

}  // namespace vm::engine::cmd::before
