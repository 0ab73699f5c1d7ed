// Camera Raw local corrections (the correction groups of the crs: namespace) translated into the
// program's masks, in the JSON form of Mask, MaskComponent and MaskShape.
#pragma once

#include <base/expected.hpp>
#include <formats/lua.hpp>
#include <json/value.hpp>
#include <meta/xmp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::formats::crs_masks {

struct Masks {
    std::vector<json::Value> masks;     // Mask objects, ids 1, 2, 3, ... as unsigned integers
    std::vector<std::string> failures;  // sorted, each once: "unknown mask", "empty brush", ...
};

// Every correction of the four correction groups that gives at least one component, in group
// order. `aspect` is the photo's width over its height (radial radii).
Masks masks(const meta::XmpValues& values, double aspect);

// One correction mask as a component object {"op","invert","shape"}, or its failure text.
base::expected<json::Value, std::string> component(const meta::XmpValue& mask, double aspect);

// A point {"x","y"}; a coordinate that is not finite is null.
json::Value pt(double x, double y);

// The text of a field of a structure, when present and not empty.
std::optional<std::string> text(const meta::XmpValue& value, std::string_view field);

// Rescales the radii of the radial shapes of a patch's "masks" from the aspect assumed during the
// translation to the photo's own (both width over height).
void refit_radials(json::Value& patch, double assumed_aspect, double photo_aspect);

// A Lua value as an XMP value: tables with named fields become structures ("crs:" + key), other
// tables arrays, scalars texts (numbers in their shortest plain form; non-finite ones empty).
meta::XmpValue from_lua(const preset_import::Lua& value);

}  // namespace vm::formats::crs_masks
