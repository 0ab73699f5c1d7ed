// The JSON form of setting groups and presets for the generic JSON layer (json::to_value,
// json::from_value, json::to_indented, ...).
#pragma once

#include <develop/presets.hpp>
#include <json/schema.hpp>

namespace vm::develop {

// Names pair with enumerators by position, so the list must keep the order of SettingsGroup; a
// group moved in one place alone would be stored under another group's name.
constexpr auto json_enum(std::type_identity<SettingsGroup>) {
    return json::enum_names<SettingsGroup>(
        {"profile",      "treatment", "whiteBalance", "light",  "toneCurve", "color",      "colorMixer",
         "colorGrading", "effects",   "vignette",     "grain",  "detail",    "optics",     "geometry",
         "crop",         "masks",     "spots",        "redEye", "lensBlur",  "calibration"});
}

constexpr auto json_schema(std::type_identity<Preset>) {
    using namespace json;
    // The first four keys must be present, so a preset without settings fails to read; a missing
    // favorite or builtin falls back to the member's default.
    return record<Preset>("Preset", field<&Preset::id>("id").required(),
                          field<&Preset::name>("name").required(), field<&Preset::group>("group").required(),
                          field<&Preset::settings>("settings").required(),
                          field<&Preset::favorite>("favorite"), field<&Preset::builtin>("builtin"));
}

}  // namespace vm::develop
