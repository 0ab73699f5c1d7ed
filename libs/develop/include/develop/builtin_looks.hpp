// The built-in looks: the fixed develop presets every session lists ahead of the user's own, and the
// slug that turns a display name into a lower-case hyphenated identifier.
#pragma once

#include <develop/presets.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::develop::presets {

inline constexpr std::size_t kBuiltinLookCount = 41;
inline constexpr std::string_view kBuiltinIdPrefix = "vm.";

// One built-in look: id "vm.{slug}", the name and group as given, the patch taken over unchanged,
// not a favourite.
Preset p(std::string_view group, std::string_view slug, std::string_view name, json::Value settings);

// The 41 looks in their fixed order, a new list on every call.
std::vector<Preset> builtin();

// ASCII letters lowered and digits kept; every other character (non-ASCII ones included) separates,
// a run of separators giving one "-" and none at either end; "preset" when nothing is left.
std::string slug(std::string_view name);

}  // namespace vm::develop::presets
