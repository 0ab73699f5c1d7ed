#pragma once
// "library.preferences": the import defaults, the thumbnail cache size and the days after which
// untouched local photos are forgotten, read and changed as one group.

#include <cstdint>
#include <develop/presets.hpp>
#include <engine/commands/command.hpp>
#include <engine/store/prefs.hpp>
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

// A typed call for in-process callers (the Settings window). It runs as "library.preferences" given its
// parameters in the JSON form that command reads: the same availability, checks, reply and command
// journal record; the JSON command reads its parameters into the same record.

// The import defaults given under "import", each key changing its own: a preset id, or none for the
// default; a metadata preset's name, "" or "none" for none; texts trimmed; the camera list replaced.
struct ImportEdit {
    std::optional<std::optional<std::string>> raw_preset{};
    std::optional<std::optional<std::string>> other_preset{};
    std::optional<bool> per_camera{};
    std::optional<std::string> copyright{};
    std::optional<std::string> creator{};
    std::optional<std::string> metadata_preset{};
    std::optional<std::vector<CameraDefault>> cameras{};
};

// One camera's default under "camera": its preset (none for the default), or its entry removed.
struct CameraEdit {
    std::string camera{};
    std::optional<std::string> preset{};
    bool remove = false;
};

// "library.preferences" {"import"?, "camera"?, "forgetLocalDays"?, "cacheMb"?}: every value is checked
// before one write takes them all; days and megabytes are held to their limits. Gives the preferences
// {"xmp", "import", "cacheMb", "forgetLocalDays", "persistent"}.
struct PrefsEdit {
    std::optional<ImportEdit> import{};
    std::optional<CameraEdit> camera{};
    std::optional<std::uint64_t> forget_local_days{};
    std::optional<std::uint64_t> cache_mb{};
};
CommandResult set_prefs(Session& session, const PrefsEdit& call);

}  // namespace vm::engine::cmd::prefs
