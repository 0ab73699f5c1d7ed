// Develop presets and setting groups: partial settings as JSON patches over the settings' value
// tree, made from chosen groups and applied whole or at a strength.
#pragma once

#include <cstdint>
#include <develop/json.hpp>
#include <develop/settings.hpp>
#include <json/error.hpp>
#include <json/value.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::develop {

// A named group of top-level settings keys, chosen when copying settings or making a preset.
enum class SettingsGroup : std::uint8_t {
    Profile,
    Treatment,
    WhiteBalance,
    Light,
    ToneCurve,
    Color,
    ColorMixer,
    ColorGrading,
    Effects,
    Vignette,
    Grain,
    Detail,
    Optics,
    Geometry,
    Crop,
    Masks,
    Spots,
    RedEye,
    LensBlur,
    Calibration,
};

inline constexpr std::size_t kSettingsGroupCount = 20;

// Every group, in order.
std::span<const SettingsGroup> all_settings_groups();
// The groups ticked by default when copying settings or creating a preset: all but crop, masks,
// spots and red eye.
std::span<const SettingsGroup> default_copy_groups();
// The top-level settings keys a group covers ("colorMixer": "mixer", "bw_mix", "point_colors").
std::span<const std::string_view> settings_keys(SettingsGroup group);
// The group's JSON name ("whiteBalance", "lensBlur", ...).
std::string_view group_name(SettingsGroup group);

struct Preset {
    std::string id;
    std::string name;
    std::string group;     // the preset group it is listed under
    json::Value settings;  // the patch: an object keyed by top-level settings keys
    bool favorite = false;
    bool builtin = false;

    friend bool operator==(const Preset&, const Preset&) = default;

    // A preset holding the given groups of the settings; neither favourite nor built-in.
    static Preset from_settings(std::string id, std::string name, std::string group,
                                const DevelopSettings& settings, std::span<const SettingsGroup> groups);

    // The settings with this preset applied at a strength (1 for full). The preset's masks are
    // added to the photo's own, once, with fresh ids and their amount scaled by the strength.
    DevelopSettings apply(const DevelopSettings& settings, double strength) const;
};

namespace presets {

// The patch holding the given groups of the settings (an object; repeated groups add nothing).
json::Value extract_groups(const DevelopSettings& settings, std::span<const SettingsGroup> groups);

// The patch moved from the base values toward its own by `strength`: numbers blend as
// strength × (patch − base) + base; integers (such as the grain seed), texts, switches and whole
// lists take the patch's value from strength 0.5 up and keep the base's below.
json::Value scale_patch(const json::Value& base, const json::Value& patch, double strength);

// Merges a patch into a value: objects key by key, anything else replaces.
inline void deep_merge(json::Value& target, const json::Value& patch) {
    develop::deep_merge(target, patch);
}

// The settings with a patch applied at a strength, every control clamped into its range. When
// the merged value cannot be read back as settings the input settings are kept (still clamped).
DevelopSettings apply_partial(const DevelopSettings& settings, const json::Value& patch, double strength);

}  // namespace presets

// ---- JSON value trees ----

json::Value to_json(SettingsGroup group);
json::Value to_json(std::span<const SettingsGroup> groups);
// One group from its name or a one-key object {"name": null}.
json::Result<SettingsGroup> settings_group_from_json(const json::Value& value);
// An array of group names, in order, duplicates kept.
json::Result<std::vector<SettingsGroup>> settings_groups_from_json(const json::Value& value);

// A preset from an object (missing "favorite"/"builtin" are false) or from the array
// [id, name, group, settings, favorite?, builtin?]; "settings" is kept as it is.
json::Result<Preset> preset_from_json(const json::Value& value);
json::Result<std::vector<Preset>> presets_from_json(const json::Value& value);
json::Value to_json(const Preset& preset);

}  // namespace vm::develop
