/*
 * Converts XMP properties into a settings patch and lists which "crs:" settings were not carried
 * over, and builds presets from XMP text. `to_partial_report` records the keys read while
 * `to_partial` runs, adds the masks from the value tree, then reports the remaining names minus
 * bookkeeping and settings that are never reported. `preset_from_xmp` uses the same conversion
 * without a report, and `has_adjustments` answers from the property names alone.
 */
#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <develop/builtin_looks.hpp>
#include <formats/crs_masks.hpp>
#include <formats/crs_report.hpp>
#include <string>
#include <utility>

#include "foreign/numbers.hpp"
#include "foreign/read_keys.hpp"

namespace vm::formats::crs {

namespace {

using meta::XmpProps;

constexpr std::string_view kNs = "crs:";
constexpr std::string_view kImportedGroup = "Imported Presets";
constexpr std::string_view kXmpIdPrefix = "user.xmp.";

// Descriptions, version and support markers, as-shot values: never adjustments, never reported.
constexpr std::array<std::string_view, 30> kBookkeeping{
    "crs:Version",
    "crs:ProcessVersion",
    "crs:Name",
    "crs:ShortName",
    "crs:Group",
    "crs:UUID",
    "crs:PresetType",
    "crs:SupportsAmount",
    "crs:SupportsColor",
    "crs:SupportsMonochrome",
    "crs:SupportsHighDynamicRange",
    "crs:SupportsNormalDynamicRange",
    "crs:SupportsSceneReferred",
    "crs:SupportsOutputReferred",
    "crs:CameraModelRestriction",
    "crs:Copyright",
    "crs:ContactInfo",
    "crs:HasSettings",
    "crs:AlreadyApplied",
    "crs:RawFileName",
    "crs:HasCrop",
    "crs:Cluster",
    "crs:SupportsAmount2",
    "crs:RequiresRGBTables",
    "crs:SortName",
    "crs:Description",
    "crs:CropConstrainToWarp",
    "crs:OverrideLookVignette",
    "crs:AsShotTemperature",
    "crs:AsShotTint",
};

// Used for membership only, so the order is free, but the names must match the groups that
// `crs_masks::masks` reads.
constexpr std::array<std::string_view, 4> kCorrectionGroups{
    "crs:PaintBasedCorrections",
    "crs:GradientBasedCorrections",
    "crs:MaskGroupBasedCorrections",
    "crs:CircularGradientBasedCorrections",
};

constexpr std::string_view kMaskLinePrefix = "Mask: ";

bool bookkeeping(std::string_view name) {
    return std::find(kBookkeeping.begin(), kBookkeeping.end(), name) != kBookkeeping.end();
}

// The part of a name before its first "/": a structure's fields count as the structure.
std::string_view structure_name(std::string_view name) {
    return name.substr(0, name.find('/'));
}

// An absent property gives false, but one that is present with no texts gives true, since there is
// nothing in it that fails the test.
bool all_texts(const XmpProps& props, std::string_view name, bool (*ok)(std::string_view)) {
    const auto it = props.find(std::string(name));
    if (it == props.end()) return false;
    return std::all_of(it->second.begin(), it->second.end(), [&](const std::string& t) { return ok(t); });
}

// Whether a bare name is one of the never-reported settings (toggles, curve names, automatic modes,
// an HDR mode of 0, point-colour slots that hold nothing).
bool excluded(const XmpProps& props, std::string_view bare) {
    if (bare.starts_with("Enable") || bare.starts_with("ToneCurveName")) return true;
    if (bare == "AutoGrayscaleMix" || bare == "AutoTone") return true;
    if (bare == "HDREditMode") {
        return all_texts(props, "crs:HDREditMode", [](std::string_view t) { return base::trim(t) == "0"; });
    }
    if (bare == "PointColors") {
        return all_texts(props, "crs:PointColors", [](std::string_view t) {
            std::size_t start = 0;
            while (true) {
                const auto comma = t.find(',', start);
                const auto part = base::trim(t.substr(start, comma - start));
                // Empty parts and parts equal to -1 count as an unused slot: "-1, -1," is excluded
                // from the report, while "-1, 0.5" is not, because one used slot is enough to make
                // the setting count.
                if (!part.empty() && foreign::parse_f64(part) != -1.0) return false;
                if (comma == std::string_view::npos) return true;
                start = comma + 1;
            }
        });
    }
    return false;
}

// Looks at the first text only and treats one of white space as absent, so that the callers'
// fallbacks apply to blank names too.
std::optional<std::string> first_trimmed(const XmpProps& props, std::string_view name) {
    const auto it = props.find(std::string(name));
    if (it == props.end() || it->second.empty()) return std::nullopt;
    const auto t = base::trim(it->second.front());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

Report to_partial_report(const XmpProps& props, const meta::XmpValues* values, PhotoKind kind,
                         double aspect) {
    auto& cell = detail::read_keys();
    // The cell has to be set before `to_partial` and taken afterwards: the keys noted in between
    // end up in `read`. The reset ends the recording, so later conversions don't add to it.
    cell.emplace();
    Report report{to_partial(props, kind), {}};
    detail::ReadKeys read = std::move(*cell);
    cell.reset();

    std::vector<std::string> failures;
    if (values != nullptr) {
        auto found = crs_masks::masks(*values, aspect);
        if (!found.masks.empty()) {
            json::Array list(std::make_move_iterator(found.masks.begin()),
                             std::make_move_iterator(found.masks.end()));
            put(report.patch, "masks", json::Value(std::move(list)));
        }
        // The groups are marked as read even when some of their masks failed, because those appear
        // as "Mask: " lines instead. Without a value tree the groups aren't marked here and can
        // show up by name.
        const bool has_groups =
            std::any_of(kCorrectionGroups.begin(), kCorrectionGroups.end(),
                        [&](std::string_view g) { return values->contains(std::string(g)); });
        if (has_groups) {
            for (const auto g : kCorrectionGroups) read.emplace(g);
            failures = std::move(found.failures);
        }
    }

    for (const auto& entry : props) {
        const std::string_view name = entry.first;
        if (!name.starts_with(kNs)) continue;
        const auto cut = structure_name(name);
        if (bookkeeping(cut) || read.contains(cut)) continue;
        const auto bare = cut.substr(kNs.size());
        if (excluded(props, bare)) continue;
        // Compares with the last entry only, which is enough when the fields of one structure
        // follow each other: "crs:Look/A" and then "crs:Look/B" give a single "Look".
        if (!report.unmapped.empty() && report.unmapped.back() == bare) continue;
        report.unmapped.emplace_back(bare);
    }
    // Added after the loop, so mask lines stand behind the plain names and can't disturb the
    // comparison with the last entry.
    for (auto& f : failures) report.unmapped.push_back(std::string(kMaskLinePrefix) + f);
    return report;
}

// False when the settings are flagged as already applied. Otherwise one "crs:" name outside
// bookkeeping is enough, even a toggle that the report would leave out.
bool has_adjustments(const XmpProps& props) {
    if (const auto it = props.find("crs:AlreadyApplied"); it != props.end() && !it->second.empty()) {
        if (base::eq_ignore_ascii_case(it->second.front(), "true")) return false;
    }
    return std::any_of(props.begin(), props.end(), [](const auto& entry) {
        const std::string_view name = entry.first;
        return name.starts_with(kNs) && !bookkeeping(structure_name(name));
    });
}

std::optional<develop::Preset> preset_from_xmp(std::string_view text, std::string_view fallback_name) {
    auto packet = meta::parse_xmp(text);
    if (!packet) return std::nullopt;
    const auto& props = packet->props;
    json::Value partial = to_partial(props, PhotoKind::Undecided);
    // A packet that yields no settings gives no preset, the same result as text that can't be
    // parsed.
    if (!partial.is_object() || partial.as_object().empty()) return std::nullopt;
    develop::Preset preset;
    preset.name = first_trimmed(props, "crs:Name").value_or(std::string(fallback_name));
    preset.group = first_trimmed(props, "crs:Group").value_or(std::string(kImportedGroup));
    // With a UUID the id doesn't depend on the name, so a renamed preset keeps it; lower case
    // makes "AB12" and "ab12" the same id. Without one the id comes from group and name, so both
    // must be filled in before this point, and two presets that share them share the id.
    if (const auto uuid = first_trimmed(props, "crs:UUID")) {
        preset.id = std::string(kXmpIdPrefix) + base::to_ascii_lower(*uuid);
    } else {
        preset.id = std::string(kXmpIdPrefix) + develop::presets::slug(preset.group + "-" + preset.name);
    }
    preset.settings = std::move(partial);
    return preset;
}

}  // namespace vm::formats::crs
