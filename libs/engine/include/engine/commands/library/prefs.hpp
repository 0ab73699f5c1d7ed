#pragma once
// "library.preferences": the import defaults, the thumbnail cache size and the days after which
// untouched local photos are forgotten, read and changed as one group.

#include <develop/presets.hpp>
#include <engine/commands/command.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vm::engine::cmd::prefs {

inline constexpr std::string_view kName = "library.preferences";
inline constexpr std::uint32_t kForgetLocalDaysMax = 36'500;
inline constexpr std::uint32_t kCacheMbMax = 1'048'576;
inline constexpr std::uint32_t kCacheMbShownForDefault = 2'048;

std::vector<CommandSpec> specs();

CommandResult prefs(Session& session, const json::Value& params);

// A preset reference: null, "" and "default" mean none; another text must be the id of a preset
// in the session's list.
Expected<std::optional<std::string>> preset_ref(const std::vector<vm::develop::Preset>& presets,
                                                const json::Value& value);

}  // namespace vm::engine::cmd::prefs
