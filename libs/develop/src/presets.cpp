#include <algorithm>
#include <array>
#include <cmath>
#include <develop/controls.hpp>
#include <develop/presets.hpp>
#include <develop/presets_json.hpp>
#include <develop/schema.hpp>
#include <limits>

namespace vm::develop {
namespace {

constexpr std::array<SettingsGroup, kSettingsGroupCount> kAllGroups = [] {
    std::array<SettingsGroup, kSettingsGroupCount> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<SettingsGroup>(i);
    return a;
}();

constexpr std::array<SettingsGroup, 16> kDefaultCopy{
    SettingsGroup::Profile,    SettingsGroup::Treatment,    SettingsGroup::WhiteBalance,
    SettingsGroup::Light,      SettingsGroup::ToneCurve,    SettingsGroup::Color,
    SettingsGroup::ColorMixer, SettingsGroup::ColorGrading, SettingsGroup::Effects,
    SettingsGroup::Vignette,   SettingsGroup::Grain,        SettingsGroup::Detail,
    SettingsGroup::Optics,     SettingsGroup::Geometry,     SettingsGroup::LensBlur,
    SettingsGroup::Calibration};

// Top-level keys of each group, by group number; a group covers at most three keys.
struct GroupKeys {
    std::array<std::string_view, 3> keys;
    std::size_t count;
};
constexpr std::array<GroupKeys, kSettingsGroupCount> kGroupKeys{{
    {{"profile"}, 1},
    {{"treatment"}, 1},
    {{"wb"}, 1},
    {{"light"}, 1},
    {{"curve"}, 1},
    {{"color"}, 1},
    {{"mixer", "bw_mix", "point_colors"}, 3},
    {{"grading"}, 1},
    {{"effects"}, 1},
    {{"vignette"}, 1},
    {{"grain"}, 1},
    {{"detail", "enhance"}, 2},
    {{"optics"}, 1},
    {{"geometry"}, 1},
    {{"crop", "orientation"}, 2},
    {{"masks"}, 1},
    {{"spots"}, 1},
    {{"red_eye"}, 1},
    {{"lens_blur"}, 1},
    {{"calibration"}, 1},
}};

}  // namespace

std::span<const SettingsGroup> all_settings_groups() {
    return kAllGroups;
}
std::span<const SettingsGroup> default_copy_groups() {
    return kDefaultCopy;
}

std::span<const std::string_view> settings_keys(SettingsGroup group) {
    const GroupKeys& g = kGroupKeys[static_cast<std::size_t>(group)];
    return std::span<const std::string_view>(g.keys.data(), g.count);
}

std::string_view group_name(SettingsGroup group) {
    return json::Enum<SettingsGroup>::name(group);
}

// ---- patches ----

namespace presets {

json::Value extract_groups(const DevelopSettings& settings, std::span<const SettingsGroup> groups) {
    const json::Value tree = develop::to_json(settings);
    json::Value patch = json::Value::object();
    for (SettingsGroup g : groups)
        for (std::string_view key : settings_keys(g))
            if (const json::Value* v = tree.find(key)) patch.set(std::string(key), *v);
    return patch;
}

json::Value scale_patch(const json::Value& base, const json::Value& patch, double strength) {
    if (base.is_number() && patch.is_number()) {
        // An integer field (the grain seed, a count) cannot take a blended fraction: the settings
        // reader would refuse it and the whole patch would be lost. It switches like a text.
        if (base.is_integer() && patch.is_integer()) return strength >= 0.5 ? patch : base;
        const double b = base.number_as_f64();
        const double p = patch.number_as_f64();
        const double r = strength * (p - b) + b;
        return std::isfinite(r) ? json::Value(r) : json::Value();
    }
    if (base.is_object() && patch.is_object()) {
        static const json::Value kNull;
        json::Value out = json::Value::object();
        for (const auto& [key, value] : patch.as_object()) {
            const json::Value* b = base.find(key);
            out.set(key, scale_patch(b ? *b : kNull, value, strength));
        }
        return out;
    }
    return strength >= 0.5 ? patch : base;
}

DevelopSettings apply_partial(const DevelopSettings& settings, const json::Value& patch, double strength) {
    json::Value tree = develop::to_json(settings);
    if (std::abs(strength - 1.0) < 1e-9) {
        deep_merge(tree, patch);
    } else {
        const json::Value scaled = scale_patch(tree, patch, strength);
        deep_merge(tree, scaled);
    }
    auto read = json::from_value<DevelopSettings>(std::move(tree), json::Road::Tree);
    DevelopSettings out = read ? std::move(*read) : settings;
    for (const ControlSpec& spec : controls::CONTROLS)
        controls::set(out, spec.id, *controls::get(out, spec.id));
    return out;
}

}  // namespace presets

// ---- presets ----

Preset Preset::from_settings(std::string id, std::string name, std::string group,
                             const DevelopSettings& settings, std::span<const SettingsGroup> groups) {
    return Preset{
        std::move(id), std::move(name), std::move(group), presets::extract_groups(settings, groups), false,
        false};
}

DevelopSettings Preset::apply(const DevelopSettings& current, double strength) const {
    const json::Value* masks = settings.find("masks");
    if (!masks || !masks->is_array() || masks->as_array().empty())
        return presets::apply_partial(current, settings, strength);

    json::Value rest = settings;
    rest.as_object().erase("masks");
    DevelopSettings out = presets::apply_partial(current, rest, strength);
    for (const json::Value& element : masks->as_array()) {
        auto mask = json::from_value<Mask>(element, json::Road::Tree);
        if (!mask) continue;
        const bool present = std::any_of(out.masks.begin(), out.masks.end(), [&](const Mask& m) {
            return m.name == mask->name && m.components == mask->components;
        });
        if (present) continue;
        mask->id = out.next_mask_id();
        // Written so that a NaN product (a NaN strength) becomes 0 rather than being stored.
        double amount = mask->adjust.amount * strength;
        if (!(amount >= 0.0)) amount = 0.0;
        if (amount > 200.0) amount = 200.0;
        mask->adjust.amount = amount;
        out.masks.push_back(std::move(*mask));
    }
    return out;
}

// ---- JSON value trees ----

json::Value to_json(SettingsGroup group) {
    return json::to_value(group);
}

json::Value to_json(std::span<const SettingsGroup> groups) {
    json::Value list = json::Value::array();
    for (SettingsGroup g : groups) list.push_back(to_json(g));
    return list;
}

json::Result<SettingsGroup> settings_group_from_json(const json::Value& value) {
    return json::from_value<SettingsGroup>(value, json::Road::Tree);
}

json::Result<std::vector<SettingsGroup>> settings_groups_from_json(const json::Value& value) {
    return json::from_value<std::vector<SettingsGroup>>(value, json::Road::Tree);
}

json::Result<Preset> preset_from_json(const json::Value& value) {
    return json::from_value<Preset>(value, json::Road::Tree);
}

json::Result<std::vector<Preset>> presets_from_json(const json::Value& value) {
    return json::from_value<std::vector<Preset>>(value, json::Road::Tree);
}

json::Value to_json(const Preset& preset) {
    return json::to_value(preset);
}

}  // namespace vm::develop
