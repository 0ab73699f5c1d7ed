/*
 * Turns Luminar looks, either one property list or a zip collection of them, into presets by
 * translating their effect parameters to camera-raw properties. read_mplumpack unpacks a
 * collection, settles the group name and hands the looks one by one to read_lmp. That function
 * parses the property list and lets Acc walk the layer tree, where target() picks a property for a
 * parameter and combine() or curve() gathers its value. Sums are clamped and written as text after
 * the whole tree is walked, and preset_import::build makes the preset from them. Settings without
 * a counterpart collect in Acc::unmapped and travel with the result or its error.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <cmath>
#include <filesystem>
#include <formats/foreign/file_name.hpp>
#include <formats/group_from_dir.hpp>
#include <formats/plist.hpp>
#include <formats/preset_import.hpp>
#include <formats/preset_luminar.hpp>
#include <formats/zip_reader.hpp>
#include <map>
#include <utility>

#include "foreign/numbers.hpp"

namespace vm::formats::preset_luminar {

namespace {

using preset_import::Imported;

// read_lmp swaps this prefix, when the built id contains it, for the one below, so "user.xmp.abc"
// becomes "user.lmp.abc".
constexpr std::string_view kXmpIdPrefix = "user.xmp.";
constexpr std::string_view kLmpIdPrefix = "user.lmp.";
constexpr std::string_view kDefaultGroup = "Luminar Looks";
constexpr std::string_view kDefaultName = "Look";
constexpr std::string_view kCurveEffect = "MIPLCurveEffect";
// Curve points are stored from 0 to 1 and written from 0 to 255, so 0.5 becomes 127.5.
constexpr double kCurveScale = 255;
// One leading number plus two (x, y) pairs, the least that describes a line.
constexpr std::size_t kCurveMinCount = 5;

// Add sums a parameter over all layers, weighted by layer amount. Set overwrites, so the last
// layer walked wins and its amount is ignored.
enum class Mode : std::uint8_t { Add, Set };

struct Target {
    std::string name;  // camera-raw property without "crs:"
    // The bounds apply to the final total in read_lmp, not to a single layer's share.
    double lo;
    double hi;
    Mode mode;
    double scale = 1;
};

// These effects share one parameter vocabulary, so target() looks their parameters up without
// regard to which of them carries the parameter.
constexpr std::array<std::string_view, 9> kDevelopGroup{
    "MIPLDevelopCommonEffectID", "MIPLExposureEffect",   "MIPLContrastEffect",
    "MIPLVibranceEffect",        "MIPLClarityEffect",    "MIPLWhiteBalanceEffect",
    "MIPLHighlightsEffect",      "MIPLBlackWhiteEffect", "MIPLSaturationEffect",
};

struct DevelopRow {
    std::string_view parameter;
    std::string_view property;
    double scale;
};
// The develop group's parameters with the bounds -100..100 (exposure has its own).
constexpr double kExposureScale = 0.04;
// A slider at 100 gives 100 * 0.04 = 4. Two full layers at that setting sum to 8 and are cut to 5.
constexpr double kExposureLimit = 5;
constexpr double kSliderLimit = 100;
// Temperature values beyond this size count as absolute, smaller ones as a relative shift.
constexpr double kKelvinThreshold = 1000;
constexpr double kKelvinMin = 2000;
constexpr double kKelvinMax = 50000;
constexpr std::array<DevelopRow, 10> kDevelopSliders{{
    {"Contrast", "Contrast2012", 1},
    {"Highlights", "Highlights2012", 1},
    {"Shadows", "Shadows2012", 1},
    {"Whites", "Whites2012", 1},
    {"Blacks", "Blacks2012", 1},
    {"Clarity", "Clarity2012", 1},
    {"Dehaze", "Dehaze", 1},
    {"Vibrance", "Vibrance", 1},
    {"Saturation", "Saturation", 1},
    {"Tint", "IncrementalTint", 1},
}};

// The spelling matters twice: it must match the parameter name after its channel letter, and it is
// appended as it stands to the property name.
constexpr std::array<std::string_view, 8> kColours{"Red",  "Orange", "Yellow", "Green",
                                                   "Aqua", "Blue",   "Purple", "Magenta"};

bool in(std::span<const std::string_view> list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// The parameter table: the camera-raw target of an effect's parameter with its value, if any.
std::optional<Target> target(std::string_view effect, std::string_view parameter, double value) {
    // Template for the plain sliders: bounds of -100 to 100, added across layers, with the name
    // filled in from the matching row.
    const Target slider{"", -kSliderLimit, kSliderLimit, Mode::Add};
    if (in(kDevelopGroup, effect)) {
        if (parameter == "Exposure")
            return Target{"Exposure2012", -kExposureLimit, kExposureLimit, Mode::Add, kExposureScale};
        for (const auto& row : kDevelopSliders) {
            if (parameter == row.parameter) {
                Target t = slider;
                t.name = row.property;
                return t;
            }
        }
        if (parameter == "Temperature") {
            // The size of the number decides its meaning: 5500 replaces any earlier absolute
            // temperature, while 20 is a shift that adds up over layers. The two go to different
            // properties, so a look with several layers can produce both.
            if (std::abs(value) > kKelvinThreshold)
                return Target{"Temperature", kKelvinMin, kKelvinMax, Mode::Set};
            return Target{"IncrementalTemperature", -kSliderLimit, kSliderLimit, Mode::Add};
        }
        // The develop group ends here, so a parameter it doesn't know has no target and the caller
        // reports it.
        return std::nullopt;
    }
    if (effect == "MIPLDehazeEffect" && parameter == "Amount")
        return Target{"Dehaze", -kSliderLimit, kSliderLimit, Mode::Add};
    // Both effects feed the same property as the develop group's "Clarity", so their amounts are
    // summed with it.
    if ((effect == "MIPLStructureEffect" || effect == "MIPLAIStructureEffect") && parameter == "Amount")
        return Target{"Clarity2012", -kSliderLimit, kSliderLimit, Mode::Add};
    if (effect == "MIPLVignetteEffect") {
        if (parameter == "Amount")
            return Target{"PostCropVignetteAmount", -kSliderLimit, kSliderLimit, Mode::Add};
        // A midpoint is a position rather than a strength, so it is set and neither summed nor
        // weighted by the layer amount.
        if (parameter == "Size" || parameter == "Vignette Size")
            return Target{"PostCropVignetteMidpoint", 0, kSliderLimit, Mode::Set};
        return std::nullopt;
    }
    if ((effect == "MIPLGrainEffect" || effect == "MIPLGrainNewEffect") && parameter == "Amount")
        return Target{"GrainAmount", 0, kSliderLimit, Mode::Add};
    // Such a parameter is one channel letter followed by a colour: "hRed" gives HueAdjustmentRed
    // and "sBlue" gives SaturationAdjustmentBlue. The size check leaves at least one character for
    // the colour.
    if ((effect == "MIPLHSLEffect" || effect == "MIPLChannelsEffect") && parameter.size() > 1) {
        const char channel = parameter.front();
        const auto colour = parameter.substr(1);
        if (!in(kColours, colour)) return std::nullopt;
        std::string_view prefix;
        if (channel == 'h')
            prefix = "HueAdjustment";
        else if (channel == 's')
            prefix = "SaturationAdjustment";
        else if (channel == 'l')
            prefix = "LuminanceAdjustment";
        else
            return std::nullopt;
        return Target{fmt::format("{}{}", prefix, colour), -kSliderLimit, kSliderLimit, Mode::Add};
    }
    return std::nullopt;
}

// Shortens an effect identifier for the unmapped list: "MIPLContrastEffect" becomes "Contrast" and
// "MIPLDevelopCommonEffectID" becomes "DevelopCommon".
std::string short_name(std::string_view id) {
    if (id.starts_with("MIPL")) id.remove_prefix(4);
    // At most one ending is cut, and "_v1_Effect" has to be tried before "Effect", or "_v1_" would
    // be left behind.
    for (const std::string_view ending : {"_v1_Effect", "EffectID", "Effect"}) {
        if (id.ends_with(ending)) {
            id.remove_suffix(ending.size());
            break;
        }
    }
    return std::string(id);
}

bool non_empty_dict(const Plist* v) {
    return v != nullptr && v->kind == Plist::Kind::Dict && !v->dict.empty();
}

std::optional<std::string> text_of(const Plist* v) {
    if (v == nullptr || v->kind != Plist::Kind::Text) return std::nullopt;
    return v->text;
}

// Whether a value under a key naming a mask marks the layer as masked.
bool marks_mask(const Plist& v) {
    // A false flag or an empty container means the key is there but no mask is in use. Text,
    // numbers and raw data count as a mask whatever they hold.
    switch (v.kind) {
        case Plist::Kind::Bool:
            return v.flag;
        case Plist::Kind::Dict:
            return !v.dict.empty();
        case Plist::Kind::Array:
            return !v.array.empty();
        case Plist::Kind::Text:
        case Plist::Kind::Number:
        case Plist::Kind::Data:
            return true;
    }
    return false;
}

// A running total for one property, together with the bounds that read_lmp clamps it to.
struct Number {
    double value = 0;
    double lo = 0;
    double hi = 0;
};

// Collects the results of one look over all its layers. It must be new for each look, because
// totals and curves carry over from call to call.
struct Acc {
    std::vector<std::string> unmapped;
    std::map<std::string, Number> numbers;
    // Keyed by property name without "crs:", with points still on the 0 to 1 scale.
    std::map<std::string, std::vector<std::pair<double, double>>> curves;

    // Keeps the order of first appearance and drops repeats, so the same parameter lost in five
    // layers is listed once.
    void report(std::string line) {
        if (std::find(unmapped.begin(), unmapped.end(), line) == unmapped.end())
            unmapped.push_back(std::move(line));
    }

    void combine(const Target& t, double value, double amount) {
        // The entry starts at zero with the target's bounds; a later layer finds it there and
        // keeps its total. No clamping happens here: 80, 60 and -50 must end at 90, whereas
        // clamping at each step would give 100 and then 50.
        auto [it, fresh] = numbers.try_emplace(t.name, Number{0, t.lo, t.hi});
        if (t.mode == Mode::Add)
            it->second.value += value * t.scale * amount;
        else
            it->second.value = value;
    }

    // A curve parameter's points: an odd count of at least 5 numbers, the first skipped, the rest
    // (x, y) pairs inside the unit square with x rising.
    static std::optional<std::vector<std::pair<double, double>>> curve_points(const Plist& data) {
        if (data.kind != Plist::Kind::Array) return std::nullopt;
        std::vector<double> n;
        for (const auto& item : data.array) {
            // A single entry that isn't a number rejects the whole curve, since skipping it would
            // shift the pairs that follow.
            const auto v = item.num();
            if (!v) return std::nullopt;
            n.push_back(*v);
        }
        if (n.size() < kCurveMinCount || n.size() % 2 == 0) return std::nullopt;
        std::vector<std::pair<double, double>> points;
        // With five numbers i takes the values 1 and 3, giving the pairs (n[1], n[2]) and (n[3],
        // n[4]).
        for (std::size_t i = 1; i + 1 < n.size(); i += 2) {
            const double x = n[i], y = n[i + 1];
            // Written as a negated condition so that NaN, which fails every comparison, is
            // rejected as well.
            if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return std::nullopt;
            if (!points.empty() && !(x > points.back().first)) return std::nullopt;
            points.emplace_back(x, y);
        }
        return points;
    }

    void curve(const std::string& effect_short, const std::string& parameter, const Plist& value,
               double amount) {
        // A parameter that is no dictionary, or has no point data, is passed over without a
        // report.
        if (value.kind != Plist::Kind::Dict) return;
        const auto* data = value.get("OptionalData");
        if (data == nullptr) return;
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kChannels{{
            {"RGB", "ToneCurvePV2012"},
            {"Red", "ToneCurvePV2012Red"},
            {"Green", "ToneCurvePV2012Green"},
            {"Blue", "ToneCurvePV2012Blue"},
        }};
        const auto points = curve_points(*data);
        const auto channel = std::find_if(kChannels.begin(), kChannels.end(),
                                          [&](const auto& c) { return c.first == parameter; });
        // The first usable curve for a channel is kept. Two curves can't be summed like sliders,
        // so a later one for the same channel falls through to the report, as do bad points and
        // unknown channels.
        if (points && channel != kChannels.end() && !curves.contains(std::string(channel->second))) {
            std::vector<std::pair<double, double>> moved;
            // Fades the curve towards the straight line y = x by the layer amount: the point (0.5,
            // 0.7) at amount 0.5 moves to (0.5, 0.6), and at amount 1 it stays where it is.
            for (const auto& [x, y] : *points) moved.emplace_back(x, x + (y - x) * amount);
            curves.emplace(std::string(channel->second), std::move(moved));
            return;
        }
        report(fmt::format("{}.{}", effect_short, parameter));
    }

    // Walks the layers in order and calls itself for sublayers. The factor is the product of the
    // enclosing layers' amounts and is 1 at the top.
    void layers(const std::vector<Plist>& list, double factor) {
        for (const auto& layer : list) {
            if (layer.kind != Plist::Kind::Dict) continue;
            // Only an explicit false switches a layer off; a missing or differently typed flag
            // leaves it on. Skipping here skips its sublayers too.
            if (const auto* enabled = layer.get("Enabled");
                enabled != nullptr && enabled->kind == Plist::Kind::Bool && !enabled->flag)
                continue;
            const auto* amount_value = layer.get("Amount");
            // A missing or non-numeric amount means full strength. A layer at 0.5 inside a parent
            // at 0.5 works at 0.25.
            const double amount =
                std::clamp(amount_value != nullptr ? amount_value->num().value_or(1.0) : 1.0, 0.0, 1.0) *
                factor;
            // Stops at zero and also at NaN, which std::clamp lets through.
            if (!(amount > 0)) continue;
            const std::string blend = text_of(layer.get("BlendModeIdentifier")).value_or("Normal");
            bool masked = false;
            for (const auto& [key, value] : layer.dict) {
                // Any key containing "mask", in any letter case, is enough, as the exact key isn't
                // relied on.
                if (base::to_ascii_lower(key).find("mask") != std::string::npos && marks_mask(value))
                    masked = true;
            }
            // The target properties act on the whole picture with no blending, so a masked or
            // specially blended layer can only be reported, not applied.
            const bool applies = base::eq_ignore_ascii_case(blend, "Normal") && !masked;
            // Remembers whether this layer lost a setting, so that the reason is given below only
            // when there is something to explain.
            bool reported = false;
            if (const auto* effects = layer.get("Effects");
                effects != nullptr && effects->kind == Plist::Kind::Array) {
                for (const auto& effect : effects->array) {
                    if (effect.kind != Plist::Kind::Dict || effect.dict.empty()) continue;
                    const auto* params = effect.get("Parameters");
                    if (!non_empty_dict(params)) continue;
                    const std::string id = text_of(effect.get("Identifier")).value_or("?");
                    const std::string shorter = short_name(id);
                    // Curve data bypasses the number handling below, because its values are point
                    // lists.
                    const bool as_curves = id == kCurveEffect && applies;
                    for (const auto& [pname, pvalue] : params->dict) {
                        if (as_curves) {
                            curve(shorter, pname, pvalue, amount);
                            continue;
                        }
                        std::optional<double> v = pvalue.num();
                        // A parameter is either a bare number or a dictionary holding the number
                        // under "Value".
                        if (!v && pvalue.kind == Plist::Kind::Dict) {
                            if (const auto* inner = pvalue.get("Value")) v = inner->num();
                        }
                        // Zero is treated as an untouched slider: neither applied nor reported,
                        // which keeps the unmapped list short.
                        if (!v || *v == 0) continue;
                        const auto t = target(id, pname, *v);
                        if (t && applies) {
                            combine(*t, *v, amount);
                        } else {
                            // Reached when there is no target, and for every non-zero parameter of
                            // a layer that can't be applied, even one with a known target.
                            report(fmt::format("{}.{}", shorter, pname));
                            reported = true;
                        }
                    }
                }
            }
            if (!applies && reported) {
                const std::string name = text_of(layer.get("Identifier")).value_or("layer");
                // When a layer has both a mask and a special blend mode, only the mask is named.
                report(masked ? fmt::format("{}: mask", name)
                              : fmt::format("{}: blend mode {}", name, blend));
            }
            // The combined amount is handed down, so fading a group fades everything inside it.
            if (const auto* sub = layer.get("Sublayers"); sub != nullptr && sub->kind == Plist::Kind::Dict) {
                if (const auto* nested = sub->get("AdjustmentLayers");
                    nested != nullptr && nested->kind == Plist::Kind::Array)
                    layers(nested->array, amount);
            }
        }
    }
};

// Tries the look's own name, then the package folder, then the file name, and last a fixed word. A
// name of blanks counts as missing.
std::string look_name(const Plist& top, std::string_view path) {
    if (const auto n = text_of(top.get("Name"))) {
        const auto t = base::trim(*n);
        if (!t.empty()) return std::string(t);
    }
    const std::filesystem::path p{std::string(path)};
    const auto parent = p.parent_path();
    // A look may be a folder whose data lies in "Contents". For "Foo.lmp/Contents/x.plist" the
    // useful name is "Foo", not "x".
    if (base::eq_ignore_ascii_case(parent.filename().native(), "Contents")) {
        const auto package = parent.parent_path();
        if (foreign::extension_lower(package.native()) == "lmp") {
            if (auto stem = foreign::file_stem(package.native())) return *stem;
        }
    }
    return foreign::file_stem(path).value_or(std::string(kDefaultName));
}

}  // namespace

// The path serves only for naming the look; all content comes from the bytes.
base::expected<Imported, std::string> read_lmp(std::string_view path, std::span<const std::uint8_t> bytes,
                                               std::optional<std::string> group) {
    auto top = parse_plist(bytes);
    if (!top) return base::unexpected(std::move(top.error()));
    const auto* layers = top->get("AdjustmentLayers");
    if (!non_empty_dict(&*top) || layers == nullptr)
        return base::unexpected(std::string("not a Luminar look (no adjustment layers)"));
    Acc acc;
    // A layer entry that isn't an array passes the check above but contributes no settings.
    if (layers->kind == Plist::Kind::Array) acc.layers(layers->array, 1.0);

    meta::XmpProps props;
    // Clamping waits until here because only now is each sum complete.
    for (const auto& [name, n] : acc.numbers) {
        // A sum that is not finite has no text and never reaches settings.
        if (auto t = foreign::number_text(std::clamp(n.value, n.lo, n.hi)))
            props["crs:" + name] = {std::move(*t)};
    }
    for (const auto& [name, points] : acc.curves) {
        std::vector<std::string> texts;
        for (const auto& [x, y] : points) {
            // Continuing the point (0.5, 0.6) from a faded curve, this writes 127.5 and 153 as one
            // "x, y" text.
            const auto xs = foreign::number_text(x * kCurveScale);
            const auto ys = foreign::number_text(y * kCurveScale);
            if (xs && ys) texts.push_back(fmt::format("{}, {}", *xs, *ys));
        }
        props["crs:" + name] = std::move(texts);
    }
    if (const auto uuid = text_of(top->get("uuid"))) {
        const auto t = base::trim(*uuid);
        if (!t.empty()) props["crs:UUID"] = {std::string(t)};
    }
    // Must follow the property loops, since the preset is built from props as filled so far.
    auto built = preset_import::build(props, {}, look_name(*top, path), std::move(group), false);
    if (!built) {
        // The unmapped list separates two failures: a look whose settings can't be carried over,
        // and one that has none.
        if (!acc.unmapped.empty()) {
            return base::unexpected(fmt::format("none of this look's settings have a counterpart here ({})",
                                                fmt::join(acc.unmapped, ", ")));
        }
        return base::unexpected(std::string("this look has no adjustments"));
    }
    auto& id = built->preset.id;
    if (const auto at = id.find(kXmpIdPrefix); at != std::string::npos)
        id.replace(at, kXmpIdPrefix.size(), kLmpIdPrefix);
    // Appended after the lines that build itself may have put there.
    for (auto& line : acc.unmapped) built->unmapped.push_back(std::move(line));
    return std::move(*built);
}

preset_import::ImportResult read_mplumpack(std::string_view path, std::span<const std::uint8_t> bytes) {
    // Only the looks and the collection's information are read.
    const auto is_info = [](std::string_view name) {
        const auto slash = name.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
        return base::eq_ignore_ascii_case(last, "PresetsInfo.plist");
    };
    auto entries = preset_import::read_zip(
        bytes, {.entry_cap = &preset_import::preset_file_limit},
        [&](std::string_view name) { return foreign::extension_lower(name) == "lmp" || is_info(name); });
    if (!entries) return base::unexpected(std::move(entries.error()));
    std::optional<std::string> group;
    const auto info = std::find_if(entries->begin(), entries->end(),
                                   [&](const preset_import::ZipEntry& e) { return is_info(e.name); });
    if (info != entries->end()) {
        if (auto plist = parse_plist(info->bytes); plist && plist->kind == Plist::Kind::Dict) {
            if (const auto g = text_of(plist->get("GroupName"))) {
                const auto t = base::trim(*g);
                if (!t.empty()) group = std::string(t);
            }
        }
    }
    // The collection's own GroupName comes first, then a name derived from the archive's file
    // name, then the fixed default.
    if (!group) {
        if (const auto stem = foreign::file_stem(path)) group = preset_import::group_from_dir(*stem);
    }
    if (!group) group = std::string(kDefaultGroup);

    std::vector<Imported> out;
    std::vector<std::string> errors;
    for (const auto& entry : *entries) {
        if (foreign::extension_lower(entry.name) != "lmp") continue;
        // The group is copied for each look, so all looks of a collection land in the same one.
        // The entry name stands in as the path for naming.
        auto look = read_lmp(entry.name, entry.bytes, group);
        if (look)
            out.push_back(std::move(*look));
        else
            errors.push_back(fmt::format("{}: {}", entry.name, look.error()));
    }
    // One readable look makes the import a success. The failure messages are joined and returned
    // only if none could be read.
    if (!out.empty()) return out;
    if (!errors.empty()) return base::unexpected(fmt::format("{}", fmt::join(errors, "; ")));
    return base::unexpected(std::string("no looks in this collection"));
}

}  // namespace vm::formats::preset_luminar
