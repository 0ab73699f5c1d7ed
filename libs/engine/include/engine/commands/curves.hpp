#pragma once
// The curve area: resetting the active photo's tone curve, and listing, applying, saving, deleting,
// importing and exporting point-curve presets (the presets themselves: engine/curve_presets.hpp).

#include <engine/command.hpp>
#include <vector>

namespace vm::engine::cmd::curves {

std::vector<CommandSpec> specs();

// {"current": the name of the preset the active photo's point curves match, or null, "presets": [...]}.
json::Value list(const Session& s);

}  // namespace vm::engine::cmd::curves
