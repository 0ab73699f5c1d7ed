#pragma once
// The library preference file "prefs.json": its record and the records it holds.
// Records whose inner form belongs to another command area keep that part as a JSON value.

#include <array>
#include <catalog/filter.hpp>
#include <cstdint>
#include <formats/curve_presets.hpp>
#include <json/error.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {

inline constexpr std::string_view kPrefsFileName = "prefs.json";

enum class SidecarNaming : std::uint8_t { Stem, Full };  // "stem", "full"

struct XmpPrefs {
    bool auto_write = false;  // "autoWrite"
    SidecarNaming naming = SidecarNaming::Stem;
    friend bool operator==(const XmpPrefs&, const XmpPrefs&) = default;
};

struct ExportPreset {
    std::string name;
    json::Value params;
    friend bool operator==(const ExportPreset&, const ExportPreset&) = default;
};

struct MetadataPreset {
    std::string name;
    json::Value fields;
    friend bool operator==(const MetadataPreset&, const MetadataPreset&) = default;
};

struct FilterPreset {
    std::string name;
    catalog::Filter filter;
    friend bool operator==(const FilterPreset&, const FilterPreset&) = default;
};

// The point-curve presets the file keeps, as the ".vmcurve" reader has them.
using formats::curves::CurvePoints;
using formats::curves::CurvePreset;

struct LabelSet {
    std::string name;
    std::array<std::string, 5> names;  // one per colour label
    friend bool operator==(const LabelSet&, const LabelSet&) = default;
};

struct LutProfile {
    std::string id;  // "lut:…"
    std::string name;
    std::string group;
    std::string file;
    friend bool operator==(const LutProfile&, const LutProfile&) = default;
};

struct KeywordSet {
    std::string name;
    std::vector<std::string> keywords;
    friend bool operator==(const KeywordSet&, const KeywordSet&) = default;
};

struct CameraDefault {
    std::string camera;  // make and model as one text
    std::optional<std::string> preset;
    friend bool operator==(const CameraDefault&, const CameraDefault&) = default;
};

struct ImportDefaults {
    std::optional<std::string> raw_preset;
    bool per_camera = false;
    std::vector<CameraDefault> cameras;
    std::optional<std::string> other_preset;
    std::string copyright;
    std::string creator;
    std::optional<std::string> metadata_preset;
    std::optional<std::string> auto_folder;
    bool auto_copy = false;
    std::optional<std::string> auto_album;

    // The id of the develop preset a new photo starts from: `other_preset` for a photo that is not raw;
    // for a raw photo the first camera entry equal to `camera` (ASCII case ignored) when `per_camera`
    // is on, also when it names no preset; else `raw_preset`.
    std::optional<std::string_view> preset_for(bool is_raw, std::string_view camera) const;

    friend bool operator==(const ImportDefaults&, const ImportDefaults&) = default;
};

// One "prefs.json", keys in field order.
struct PrefsFile {
    XmpPrefs xmp;
    std::optional<json::Value> last_export;  // "lastExport" (also read as "last_export")
    std::vector<ExportPreset> export_presets;
    std::vector<MetadataPreset> metadata_presets;
    std::vector<FilterPreset> filter_presets;
    std::vector<CurvePreset> curve_presets;
    std::vector<LabelSet> label_sets;
    std::vector<LutProfile> lut_profiles;
    std::vector<KeywordSet> keyword_sets;
    std::optional<std::string> keyword_set;
    std::vector<std::string> recent_keywords;
    ImportDefaults import;
    std::uint32_t cache_mb = 0;
    std::optional<std::string> smart_previews_dir;
    std::optional<std::uint32_t> forget_local_days;  // null stands for 30
};

// The indented text of the file (two spaces a level, no final newline).
std::string to_text(const PrefsFile& prefs);
// Reads the whole file text (one JSON object and nothing but white space after it); the error
// is the reader's description. A file holding both "lastExport" and "last_export" is refused.
json::Result<PrefsFile> prefs_from_text(std::string_view text);

// The value forms served by commands (keys sorted).
json::Value to_value(const ImportDefaults& defaults);
json::Value to_value(const XmpPrefs& xmp);

}  // namespace vm::engine
