#pragma once
// The XMP sidecar commands: writing the selected photos' sidecars, reading them back into the
// catalog as one undo step, and the library's XMP preferences.

#include <engine/commands/command.hpp>
#include <engine/store/prefs.hpp>
#include <optional>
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

// A typed call for in-process callers (the Settings window). It runs as "library.xmpPreferences" given
// its parameters in the JSON form that command reads: the same availability, reply and command journal
// record; the JSON command reads its parameters into the same record.

// "library.xmpPreferences" {"autoWrite"?, "naming"? ("stem" or "full")}: the keys given change the
// library's XMP preferences. Gives the preferences.
struct XmpPrefsEdit {
    std::optional<bool> auto_write{};
    std::optional<SidecarNaming> naming{};
};
CommandResult set_prefs(Session& session, const XmpPrefsEdit& call);

}  // namespace vm::engine::cmd::xmp
