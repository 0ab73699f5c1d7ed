#pragma once
// The XMP sidecar commands: writing the selected photos' sidecars, reading them back into the
// catalog as one undo step, and the library's XMP preferences.

#include <engine/commands/command.hpp>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::xmp {

inline constexpr std::string_view kPrefsName = "library.xmpPreferences";
inline constexpr std::string_view kNoXmp = "no XMP sidecar or embedded XMP";

std::vector<CommandSpec> specs();

CommandResult save(Session& session, const json::Value& params);
CommandResult read(Session& session, const json::Value& params);
CommandResult prefs(Session& session, const json::Value& params);
CommandResult toggle_auto_write(Session& session, const json::Value& params);

}  // namespace vm::engine::cmd::xmp
