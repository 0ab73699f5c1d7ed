// The develop preset commands: apply, create, update, and the edits of the preset list.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <develop/json.hpp>
#include <engine/commands/develop/develop.hpp>
#include <engine/session/presets_state.hpp>

#include "../../session/settings_results.hpp"
#include "develop_handlers.hpp"
#include "session/preferences.hpp"

namespace vm::engine::cmd::develop {

namespace {

// Applies a stored preset to the targeted photos and edits the session's preset list. Applying
// goes through the catalog: an op is gathered for each photo that yields one, and all of them are
// committed as one batch under one label. The list commands check their parameters first, change
// the list through Preferences, then call save_presets. A failed save is therefore reported after
// the change has been handed over. Rename, move and update share the check in user_preset, which
// turns built-in presets away before anything is touched.
constexpr double kAmountDefault = 100.0;
constexpr double kPresetsAmountMax = 200.0;
constexpr double kPercent = 100.0;
constexpr std::string_view kUserGroup = "User Presets";

// The result points into the session's own list, so it must not be kept across a call that adds or
// removes presets. Null means that no preset has this id.
const dev::Preset* find_preset(const Session& s, std::string_view id) {
    auto it = std::find_if(s.presets().begin(), s.presets().end(),
                           [&](const dev::Preset& p) { return p.id == id; });
    return it == s.presets().end() ? nullptr : &*it;
}

// The name lowered (ASCII letters) with every blank made a "-".
std::string id_slug(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        // Only the bytes A to Z change, so the bytes of a multi-byte UTF-8 character pass through
        // untouched: "Warm Look" becomes "warm-look".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ') c = '-';
    }
    return out;
}

// The user preset that rename, move and update change.
Expected<const dev::Preset*> user_preset(const Session& s, const json::Value& params,
                                         std::string_view command) {
    // The errors come in a fixed order: missing id, unknown id, built-in preset. On success the
    // pointer is not null and still refers to the session's list.
    auto id = str_param(params, "id");
    if (!id) return base::unexpected(bad(command, "missing id"));
    const dev::Preset* p = find_preset(s, *id);
    if (!p) return base::unexpected(bad(command, fmt::format("unknown preset `{}`", *id)));
    if (p->builtin) return base::unexpected(bad(command, "built-in presets can't be changed"));
    return p;
}

// A string parameter that is not empty once trimmed, trimmed.
std::optional<std::string> trimmed_param(const json::Value& params, std::string_view key) {
    auto text = str_param(params, key);
    if (!text) return std::nullopt;
    const std::string_view t = base::trim_ascii(*text);
    if (t.empty()) return std::nullopt;
    // The trimmed view looks into `text`, which ends with this function, so the result has to be a
    // copy.
    return std::string(t);
}

}  // namespace

CommandResult preset_apply(Session& s, const json::Value& params) {
    constexpr std::string_view name = "preset.apply";
    auto id = str_param(params, "id");
    if (!id) return base::unexpected(bad(name, "missing id"));
    const dev::Preset* preset = find_preset(s, *id);
    if (!preset) return base::unexpected(bad(name, fmt::format("unknown preset `{}`", *id)));
    double amount = kAmountDefault;
    // An amount that is absent or not a number leaves the default of 100, which is the preset at
    // full strength.
    if (const json::Value* a = params.find("amount"); a && a->is_number()) amount = a->number_as_f64();
    // The percentage is held to 0..200 before it becomes a factor: 150 gives 1.5, 250 gives 2.0
    // and -20 gives 0.
    const double strength = std::clamp(amount, 0.0, kPresetsAmountMax) / kPercent;
    const std::string label = fmt::format("Preset: {}", preset->name);
    std::vector<catalog::Op> ops;
    // Lives across the whole loop and is handed only a photo's settings. The lambda below must
    // therefore depend on nothing but `before` and values that are the same for each target.
    SettingsResults applied;
    for (auto target : targets_without_id(s, params)) {
        auto photo = s.catalog().photo(target);
        // A target the catalog does not hold is passed over, and the rest still get the preset.
        if (!photo) continue;
        const auto& next = applied.of(photo->develop, [&](const dev::DevelopSettings& before) {
            return preset->apply(before, strength);
        });
        // A photo for which develop_op gives nothing adds no op to the batch.
        if (auto op = s.develop_op(target, next, label)) ops.push_back(std::move(*op));
    }
    if (auto r = commit_batch(s, label, std::move(ops)); !r) return base::unexpected(r.error());
    return json::Value();
}

CommandResult preset_create(Session& s, const json::Value& params) {
    constexpr std::string_view name = "preset.create";
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    auto title = str_param(params, "name");
    if (!title) return base::unexpected(bad(name, "missing name"));
    const std::string group = str_param(params, "group").value_or(std::string(kUserGroup));
    // Without a list of groups the preset covers the default copy groups, the same fallback that
    // sync uses.
    const auto groups = groups_param(params).value_or(std::vector<dev::SettingsGroup>(
        dev::default_copy_groups().begin(), dev::default_copy_groups().end()));
    // The count repeats after a deletion: a repeated id is made unique.
    const std::string id =
        free_preset_id(s.presets(), fmt::format("user.{}.{}", s.presets().size(), id_slug(*title)));
    // With three presets in the list and the name "Warm Look", the id asked for is
    // "user.3.warm-look". The settings are those of the active photo at this moment.
    Preferences{s}.add_preset(dev::Preset::from_settings(id, *title, group, settings_of(**photo), groups));
    if (auto saved = s.save_presets(); !saved) return base::unexpected(saved.error());
    json::Value out = json::Value::object();
    // The caller needs the final id to address the new preset, as it can differ from the one built
    // from the count and name.
    out.set("id", id);
    return out;
}

CommandResult preset_delete(Session& s, const json::Value& params) {
    constexpr std::string_view name = "preset.delete";
    auto id = str_param(params, "id");
    if (!id) return base::unexpected(bad(name, "missing id"));
    auto it = std::find_if(s.presets().begin(), s.presets().end(),
                           [&](const dev::Preset& p) { return p.id == *id; });
    if (it == s.presets().end()) return base::unexpected(bad(name, "unknown preset"));
    if (it->builtin) return base::unexpected(bad(name, "built-in presets can't be deleted"));
    // `it` points at the entry being removed and must not be used from here on.
    Preferences{s}.remove_preset(*id);
    if (auto saved = s.save_presets(); !saved) return base::unexpected(saved.error());
    return json::Value();
}

CommandResult preset_favorite(Session& s, const json::Value& params) {
    constexpr std::string_view name = "preset.favorite";
    auto id = str_param(params, "id");
    if (!id) return base::unexpected(bad(name, "missing id"));
    const dev::Preset* p = find_preset(s, *id);
    if (!p) return base::unexpected(bad(name, "unknown preset"));
    // Without a JSON boolean the flag flips, so a call with just the id works as a toggle.
    // Built-in presets can be favourites too, which is why user_preset is not used here.
    const bool favorite = bool_param(params, "favorite").value_or(!p->favorite);
    Preferences{s}.set_preset_favorite(*id, favorite);
    if (auto saved = s.save_presets(); !saved) return base::unexpected(saved.error());
    return json::Value();
}

CommandResult preset_rename(Session& s, const json::Value& params) {
    constexpr std::string_view name = "preset.rename";
    // The name is checked before the id, so a call that lacks both is answered with "missing
    // name".
    auto title = trimmed_param(params, "name");
    if (!title) return base::unexpected(bad(name, "missing name"));
    auto p = user_preset(s, params, name);
    if (!p) return base::unexpected(p.error());
    Preferences{s}.rename_preset((*p)->id, std::move(*title));
    if (auto saved = s.save_presets(); !saved) return base::unexpected(saved.error());
    return json::Value();
}

CommandResult preset_move(Session& s, const json::Value& params) {
    constexpr std::string_view name = "preset.move";
    // A group of blanks alone counts as missing, so a preset can't be moved into a group without a
    // visible name.
    auto group = trimmed_param(params, "group");
    if (!group) return base::unexpected(bad(name, "missing group"));
    auto p = user_preset(s, params, name);
    if (!p) return base::unexpected(p.error());
    Preferences{s}.set_preset_group((*p)->id, std::move(*group));
    if (auto saved = s.save_presets(); !saved) return base::unexpected(saved.error());
    return json::Value();
}

CommandResult preset_update(Session& s, const json::Value& params) {
    constexpr std::string_view name = "preset.update";
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    // Kept optional, because a missing list has its own meaning below: refresh what the preset
    // already stores.
    const auto groups = groups_param(params);
    auto p = user_preset(s, params, name);
    if (!p) return base::unexpected(p.error());
    const dev::DevelopSettings current = settings_of(**photo);
    json::Value patch = json::Value::object();
    if (groups) {
        // Listed groups replace the preset's content entirely; what it stored outside them is gone
        // afterwards.
        patch = dev::presets::extract_groups(current, *groups);
    } else if ((*p)->settings.is_object()) {
        // Without groups the preset keeps its top-level keys and takes their values from the
        // photo. A nested object is replaced as a whole, and a key that the photo's JSON lacks is
        // dropped.
        const json::Value whole = dev::to_json(current);
        for (const auto& [key, value] : (*p)->settings.as_object())
            if (const json::Value* v = whole.find(key)) patch.set(key, *v);
    }
    // The patch is finished before this call, since the loop above reads the very settings that
    // are replaced here. A preset whose settings are not an object ends up with an empty one.
    Preferences{s}.set_preset_settings((*p)->id, std::move(patch));
    if (auto saved = s.save_presets(); !saved) return base::unexpected(saved.error());
    return json::Value();
}

}  // namespace vm::engine::cmd::develop
