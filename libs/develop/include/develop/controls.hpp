// The named develop controls: one fixed table row per slider, through which callers find, read,
// write (with clamping) and format a develop setting by its key.
//
// Table keys such as "light.exposure" name one field of the settings. Per-item keys such as
// "pointColor.2.hueShift" or "redEye.0.darken" name a field of one entry of the point-colour or
// red-eye list; their row is the template "pointColor.hueShift" whatever the index.
#pragma once

#include <array>
#include <cstdint>
#include <develop/settings.hpp>
#include <json/error.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::json {
class Value;
}

namespace vm::develop {

// How a slider's track is drawn.
struct Track {
    enum class Kind : std::uint8_t { Plain, Centered, Temp, Tint, Gradient, Hue, Sat, Lum, Rainbow };

    Kind kind = Kind::Plain;
    std::string_view from;  // Gradient: "#rrggbb" at the low end
    std::string_view to;    // Gradient: "#rrggbb" at the high end
    std::uint8_t band = 0;  // Hue, Sat, Lum: 0 red, 1 orange, ... 7 magenta

    static constexpr Track plain() { return {Kind::Plain, {}, {}, 0}; }
    static constexpr Track centered() { return {Kind::Centered, {}, {}, 0}; }
    static constexpr Track temp() { return {Kind::Temp, {}, {}, 0}; }
    static constexpr Track tint() { return {Kind::Tint, {}, {}, 0}; }
    static constexpr Track rainbow() { return {Kind::Rainbow, {}, {}, 0}; }
    static constexpr Track gradient(std::string_view f, std::string_view t) {
        return {Kind::Gradient, f, t, 0};
    }
    static constexpr Track hue(std::uint8_t b) { return {Kind::Hue, {}, {}, b}; }
    static constexpr Track sat(std::uint8_t b) { return {Kind::Sat, {}, {}, b}; }
    static constexpr Track lum(std::uint8_t b) { return {Kind::Lum, {}, {}, b}; }

    friend bool operator==(const Track&, const Track&) = default;
};

// One row of the control table. Rows are static data: hold plain references to them.
struct ControlSpec {
    std::string_view id;
    std::string_view label;
    Section section = Section::Light;
    double min = 0.0;
    double max = 0.0;
    double default_value = 0.0;  // neutral value, also stored in place of a non-finite value
    double step = 1.0;           // slider increment; writing does not snap to it
    std::uint8_t decimals = 0;
    Track track;

    // Display text: fixed-point with `decimals` digits (exact rounding, ties to even), "+" in
    // front of a positive value when the range reaches below zero, "NaN" for NaN.
    std::string format(double value) const;
};

namespace controls {

inline constexpr std::size_t kControlCount = 115;
inline constexpr std::size_t kIndexedControlCount = 10;

// The fixed sliders, in panel order.
extern const std::array<ControlSpec, kControlCount> CONTROLS;
// The templates of the per-item controls (point-colour entries, then red-eye fixes).
extern const std::array<ControlSpec, kIndexedControlCount> INDEXED_CONTROLS;

// The row of a table key or of a per-item key (any index), or null.
const ControlSpec* find(std::string_view key);

// The value a key names in these settings (as stored, not clamped), or nothing.
std::optional<double> get(const DevelopSettings& settings, std::string_view key);

// Writes one field: a finite value clamped to the row's range, a non-finite one replaced by the
// row's default. False (settings unchanged) when the key names no field of these settings.
bool set(DevelopSettings& settings, std::string_view key, double value);

struct IndexedKey {
    std::string_view list;  // "pointColor", "redEye", ... (a slice of the key)
    std::uint64_t index = 0;
    std::string_view field;  // everything after the second point (a slice of the key)
};

// Splits "list.index.field"; the index is unsigned decimal with an optional "+" and leading zeros.
std::optional<IndexedKey> split_indexed(std::string_view key);

// The field of an existing list item named by a per-item key, or null.
double* indexed_field(DevelopSettings& settings, std::string_view key);
const double* indexed_field(const DevelopSettings& settings, std::string_view key);

// Every per-item key naming a field of these settings with its template row: template order
// first, item index second ("pointColor.0.hueShift", "pointColor.1.hueShift", ...).
std::vector<std::pair<std::string, const ControlSpec*>> indexed_instances(const DevelopSettings& settings);

// Writes every control of a section back to its default through `set`; for the point-colour and
// red-eye sections that is every field of every entry that has a per-item control.
void reset_rows(DevelopSettings& settings, Section section);

// ---- JSON value trees ----

// The section's name ("light", "bwMix", "pointColor", ...).
std::string_view section_name(Section section);

// A row as a value tree: "id", "label", "section", "min", "max", "default", "step", "decimals",
// "track" (bounds as floating-point numbers, "decimals" as an integer).
json::Value to_json(const ControlSpec& spec);
// {"kind": ...} plus "from"/"to" for a gradient and "band" for hue, sat and lum.
json::Value to_json(const Track& track);
json::Value to_json(Section section);

// Reads a section from its name or from a one-key object {"name": null}.
json::Result<Section> section_from_json(const json::Value& value);

// The develop control list served to control clients: every table row of the section (all rows
// without a filter), then every per-item instance of the settings in that section, each
// description with its current "value" (null when the key names nothing) and, for an instance,
// the instance key as "id".
json::Value describe(const DevelopSettings& settings, std::optional<Section> filter);

}  // namespace controls
}  // namespace vm::develop
