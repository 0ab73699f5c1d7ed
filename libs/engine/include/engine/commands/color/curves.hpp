#pragma once
// The curve area: resetting the active photo's tone curve, and listing, applying, saving, deleting,
// importing and exporting point-curve presets (the presets themselves: engine/curve_presets.hpp).

#include <engine/commands/command.hpp>
#include <formats/curve_presets.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vm::engine::cmd::curves {

std::vector<CommandSpec> specs();

// The built-in presets, then copies of the session's user presets in list order.
std::vector<vm::formats::curves::CurvePreset> all_presets(const Session& s);
// The name of the first preset of all_presets that matches the tone curve.
std::optional<std::string> matching_preset(const Session& s, const vm::develop::ToneCurve& curve);

// {"current": the name of the preset the active photo's point curves match, or null, "presets": [...]}.
json::Value list(const Session& s);

}  // namespace vm::engine::cmd::curves
