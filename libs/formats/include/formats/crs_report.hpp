// The camera-raw translation with its report of what has no counterpart, the test for camera-raw
// settings in a packet, and camera-raw XMP presets. This is the one translation of Camera Raw
// properties: sidecars, catalog rows, preset files and Luminar looks all come through here.
#pragma once

#include <develop/presets.hpp>
#include <formats/crs.hpp>
#include <json/value.hpp>
#include <meta/xmp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::formats::crs {

// The mask aspect used when the photo's size is unknown (sidecars, presets); the sidecar merge refits
// radial masks to the real aspect with crs_masks::refit_radials.
inline constexpr double kAssumedAspect = 1.5;

struct Report {
    json::Value patch;                  // partial settings (an object)
    std::vector<std::string> unmapped;  // bare property names, then "Mask: " failure lines
};

// Translates the properties and, when given, the correction groups of the structured values into
// partial settings with masks, and lists every crs: property nothing read. `aspect` is the photo's
// width over its height, for radial masks.
Report to_partial_report(const meta::XmpProps& props, const meta::XmpValues* values, PhotoKind kind,
                         double aspect);

// Whether the packet carries camera-raw develop settings: not when crs:AlreadyApplied is "true" (any
// case), else when any crs: property other than the bookkeeping ones is present.
bool has_adjustments(const meta::XmpProps& props);

// One preset from the text of a camera-raw XMP preset (no masks); nothing when the text does not
// parse or gives no setting. The fallback name is used when crs:Name is absent or blank.
std::optional<develop::Preset> preset_from_xmp(std::string_view text, std::string_view fallback_name);

}  // namespace vm::formats::crs
