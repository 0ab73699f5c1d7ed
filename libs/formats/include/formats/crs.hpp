// Camera Raw settings (the crs: XMP namespace) translated into partial develop settings: a JSON
// patch in the settings' own form holding only the members a property was found for.
#pragma once

#include <cstdint>
#include <json/value.hpp>
#include <meta/xmp.hpp>
#include <optional>
#include <string_view>

namespace vm::formats::crs {

// Whether the photo behind the properties is a raw file; decides between the absolute and the
// incremental white-balance properties. Presets have no photo: Undecided.
enum class PhotoKind : std::uint8_t { NotRaw, Raw, Undecided };

// The partial settings of a property map (qualified name to texts, as parse_xmp gives them).
// Never fails: an absent or unreadable property leaves its member unset.
json::Value to_partial(const meta::XmpProps& props, PhotoKind kind);

// A numeric property: one leading "+" dropped, "a/b" ratios divided; nothing when absent,
// unreadable or not finite.
std::optional<double> num(const meta::XmpProps& props, std::string_view name);
// A flag property: "1" or "true" in any case is true, any other text false; nothing when absent.
std::optional<bool> boolean(const meta::XmpProps& props, std::string_view name);
// A point curve ("x, y" texts, 0..255) as a JSON array of {"x","y"} in 0..1; the straight curve of
// two points with equal x and y texts is the empty array. Nothing when absent, when fewer than two
// points are given or when any point is unreadable (a not-a-number coordinate included).
std::optional<json::Value> curve(const meta::XmpProps& props, std::string_view name);
// Stores a value at a dotted path ("light.exposure"), creating objects on the way; dropped when the
// way runs into a member that is not an object.
void put(json::Value& object, std::string_view path, json::Value value);
// Records a property name in this thread's read-key set while a report has one open.
void note(std::string_view name);

}  // namespace vm::formats::crs
