// Lightroom's Lua develop settings turned into the inputs of the camera-raw translation: a property
// map of texts and the correction groups as structured values.
#pragma once

#include <base/expected.hpp>
#include <formats/lua.hpp>
#include <meta/xmp.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::formats::preset_import {

struct LuaProps {
    meta::XmpProps props;
    meta::XmpValues values;  // the correction groups only
};

struct Template {
    std::optional<std::string> title;
    LuaProps settings;
};

// One settings table: every named field becomes "crs:" + name with its texts ("True"/"False",
// shortest numbers, "x, y" pairs of all-number lists, "(table)" for other tables).
base::expected<LuaProps, std::string> lua_settings_props(const Lua& settings);

// A ".lrtemplate" text (byte-order marks already removed): its title and its value.settings table.
base::expected<Template, std::string> lrtemplate_props(std::string_view text);

// Lightroom's localisable "$$$/Key=Text" as plain text: the text after "=", else the key.
std::string delocalize(std::string_view text);

}  // namespace vm::formats::preset_import
