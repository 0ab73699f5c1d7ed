#pragma once
// Point-curve presets: the clean-up of point lists, the three built-in presets, matching a tone curve
// against a preset, and the ".vmcurve" file (a tolerant reader, an exact writer). The session's list
// of presets is in engine/commands/color/curves.hpp; the library's preference file keeps them.

#include <array>
#include <base/expected.hpp>
#include <geom/types.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::develop {
struct ToneCurve;
}

namespace vm::formats::curves {

// A point of a point curve: input level x, output level y, both 0..1.
using CurvePoints = std::vector<std::array<double, 2>>;

// A named set of the four point curves.
struct CurvePreset {
    std::string name;
    CurvePoints master, red, green, blue;
    bool builtin = false;  // written only when set
    friend bool operator==(const CurvePreset&, const CurvePreset&) = default;
};

// ".vmcurve" files are read whole up to this size.
inline constexpr std::uint64_t kCurveFileMaxBytes = std::uint64_t{16} << 20;

// Drops non-finite points, clamps into 0..1, sorts stably by x, drops points within 1e-6 in x of the
// point kept before; fewer than two points, or all on the diagonal, give the empty list.
CurvePoints normalize(const CurvePoints& points);
CurvePoints from_points(const std::vector<geom::Point>& points);
std::vector<geom::Point> to_points(const CurvePoints& points);

// "Linear", "Medium Contrast", "Strong Contrast", made afresh.
std::vector<CurvePreset> builtin_presets();
// Whether `name` equals a built-in name, ignoring ASCII case.
bool is_builtin_name(std::string_view name);

// A preset named `name` from the four normalised point lists of the tone curve.
CurvePreset from_curve(std::string name, const vm::develop::ToneCurve& curve);
// The tone curve's four point lists replaced by the preset's, normalised; the rest stays.
void apply(const CurvePreset& preset, vm::develop::ToneCurve& curve);
// All four channels have as many normalised points, each within 1e-6 in x and y.
bool matches(const CurvePreset& preset, const vm::develop::ToneCurve& curve);

// The JSON value of a preset: "name", the four lists, "builtin" only when set.
json::Value to_value(const CurvePreset& preset);
// The presets of a ".vmcurve" file: {"presets": [...]}, a bare array of presets or one preset;
// presets with a blank name are dropped. Errors: "not a curve preset file[: {}]", "no curve presets
// in the file".
base::expected<std::vector<CurvePreset>, std::string> parse_file(std::string_view bytes);
// The file text: {"format", "presets", "version"} indented by two spaces, "builtin" left out.
std::string to_file(const std::vector<CurvePreset>& presets);

}  // namespace vm::formats::curves
