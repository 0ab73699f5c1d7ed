// The develop area's table and the frame its handlers share.

#include <algorithm>
#include <develop/controls.hpp>
#include <engine/commands/develop.hpp>
#include <pipeline/plan.hpp>
#include <tuple>

#include "develop_handlers.hpp"

namespace vm::engine::cmd::develop {

std::vector<CommandSpec> specs() {
    // Every record is journalled.
    std::vector<CommandSpec> out = {
        {"develop.set",
         "Set Develop Values",
         {},
         "{control?: controlId, value?: number, values?: {controlId: number}, ids?: [photo]} — see "
         "develop.controls",
         &has_active,
         &set,
         std::nullopt},
        {"develop.adjust", "Nudge Develop Value", {}, "{control, delta}", &has_active, &adjust, std::nullopt},
        {"develop.merge",
         "Apply Settings JSON",
         {},
         "{settings: partial DevelopSettings JSON, label?}",
         &has_active,
         &merge,
         std::nullopt},
        {"develop.reset", "Reset Edits", {"Photo"}, "{ids?}", &has_selection, &reset, "Cmd+Shift+R"},
        {"develop.resetSection",
         "Reset Section",
         {},
         "{section: light|curve|color|mixer|grading|effects|vignette|grain|detail|optics|geometry}",
         &has_active,
         &reset_section,
         std::nullopt},
        {"develop.resetControl", "Reset Control", {}, "{control}", &has_active, &reset_control, std::nullopt},
        {"develop.sectionEnabled",
         "Toggle Section",
         {},
         "{section: string, enabled: bool}",
         &has_active,
         &section_enabled,
         std::nullopt},
        {"develop.autoBwMix",
         "Auto B&W Mix",
         {},
         "{} — sets the black & white mix from the photo's colours (and switches to B&W)",
         &has_active,
         &auto_bw_mix,
         std::nullopt},
        {"develop.auto", "Auto Settings", {"Photo"}, "{}", &has_active, &auto_tone, "Shift+A"},
        {"develop.wb",
         "White Balance",
         {},
         "{mode: asShot|auto|daylight|cloudy|shade|tungsten|fluorescent|flash|custom, temp?, tint?}",
         &has_active,
         &wb,
         std::nullopt},
        {"develop.wbPick",
         "White Balance Selector",
         {},
         "{x, y} normalized image coords of a neutral point",
         &has_active,
         &wb_pick,
         "W"},
        {"develop.treatment",
         "Black & White",
         {"Photo"},
         "{bw?: bool} (toggles when omitted)",
         &has_active,
         &treatment,
         "V"},
        {"develop.profile",
         "Set Profile",
         {},
         "{id: profile id (see profiles.list), amount?: 0..200}",
         &has_active,
         &profile,
         std::nullopt},
        {"profile.favorite",
         "Favorite Profile",
         {},
         "{id, favorite?: bool} (toggles when omitted)",
         &always,
         &profile_favorite,
         std::nullopt},
        {"develop.curve",
         "Set Point Curve",
         {},
         "{channel: master|red|green|blue, points: [[x,y],...] in 0..1}",
         &has_active,
         &curve,
         std::nullopt},
        {"crop.set",
         "Set Crop",
         {},
         "{rect?: [x0,y0,x1,y1] normalized in the straightened frame, angle?: degrees}",
         &has_active,
         &crop_set,
         std::nullopt},
        {"crop.drag",
         "Drag Crop Handle",
         {},
         "{handle: topLeft|topRight|bottomRight|bottomLeft|top|right|bottom|left|move | 0..8, from: [x,y], "
         "to: [x,y] (normalized, straightened frame), start?: [x0,y0,x1,y1] (default: the current crop)} — "
         "drags a crop handle; stops at the image edge, keeps the opposite edges, honours the aspect lock",
         &has_active,
         &crop_drag,
         std::nullopt},
        {"crop.straighten",
         "Straighten",
         {},
         "{angle: degrees -45..45} — keeps the largest crop of the current aspect",
         &has_active,
         &crop_straighten,
         std::nullopt},
        {"crop.autoStraighten",
         "Auto Straighten",
         {},
         "{} — level the horizon (or plumb lines) with the crop angle",
         &has_active,
         &crop_auto_straighten,
         std::nullopt},
        {"crop.aspect",
         "Crop Aspect",
         {},
         "{aspect: \"original\"|\"free\"|\"current\" (lock the crop's present shape)|\"toggle\" (lock ↔ "
         "free)|\"1x1\"|\"4x5\"|\"8.5x11\"|\"5x7\"|\"2x3\"|\"4x3\"|\"16x9\"|\"16x10\"|[w,h]}",
         &has_active,
         &crop_aspect,
         std::nullopt},
        {"crop.rotateAspect", "Rotate Crop Aspect", {}, "{}", &has_active, &crop_rotate_aspect, "X"},
        {"crop.reset", "Reset Crop", {}, "{}", &has_active, &crop_reset, "Cmd+Alt+R"},
        {"geometry.upright",
         "Upright",
         {},
         "{mode: off|auto|guided|level|vertical|full} — analyses the photo (line segments → vanishing "
         "points) and stores the correction; run again to update after lens changes",
         &has_active,
         &upright,
         std::nullopt},
        {"geometry.guides",
         "Guided Upright Guides",
         {},
         "{guides: [[x0,y0,x1,y1], …] (≤ 4, normalized coords of the lens-corrected image), add?: bool "
         "(append one guide, dropping the oldest beyond 4)} — switches Upright to Guided",
         &has_active,
         &guides,
         std::nullopt},
        {"develop.copy",
         "Copy Edit Settings",
         {"Edit"},
         "{groups?: [settingsGroup]} (default: all but crop, masks, remove)",
         &has_active,
         &copy,
         "Cmd+C"},
        {"develop.pastePrevious",
         "Paste Settings from Previous",
         {"Edit"},
         "{ids?, groups?: [settingsGroup] (default: the copy groups)} — from the photo that was active "
         "before this one",
         &has_active,
         &paste_previous,
         "Cmd+Alt+V"},
        {"develop.paste",
         "Paste Edit Settings",
         {"Edit"},
         "{ids?, groups?: [settingsGroup] (paste only these of the copied groups)}",
         &has_clipboard,
         &paste,
         "Cmd+V"},
        {"develop.sync",
         "Sync Settings",
         {},
         "{groups?} — copy the active photo's settings to all selected photos",
         &has_selection,
         &sync,
         std::nullopt},
        {"develop.quickAdjust",
         "Quick Develop",
         {},
         "{control: develop control id, delta, ids?} — add `delta` to the control on every target photo "
         "(each from its own value; Quick Develop) in one undo step → {changed}",
         &has_selection,
         &quick_adjust,
         std::nullopt},
        {"develop.matchExposure",
         "Match Total Exposures",
         {"Photo"},
         "{ids?} — set each selected photo's Exposure so its total exposure (shutter × ISO ÷ aperture², plus "
         "the slider) equals the active photo's; photos without exposure data are skipped → {changed, "
         "skipped}",
         &has_selection,
         &match_exposure,
         std::nullopt},
        {"develop.autoSync",
         "Auto Sync",
         {"Edit"},
         "{on?: bool} (toggles when omitted) — edits to the active photo also change the other selected "
         "photos (only the settings that changed; not spot removal / red eye) → {on}",
         &always,
         &auto_sync,
         "Cmd+Alt+Shift+A"},
        {"preset.apply",
         "Apply Preset",
         {},
         "{id: presetId, amount?: 0..200 (percent), ids?}",
         &has_selection,
         &preset_apply,
         std::nullopt},
        {"preset.create",
         "Create Preset",
         {"Photo"},
         "{name, group?, groups?: [settingsGroup]}",
         &has_active,
         &preset_create,
         std::nullopt},
        {"preset.delete", "Delete Preset", {}, "{id}", &always, &preset_delete, std::nullopt},
        {"preset.favorite",
         "Favorite Preset",
         {},
         "{id, favorite?: bool}",
         &always,
         &preset_favorite,
         std::nullopt},
        {"preset.rename", "Rename Preset", {}, "{id, name}", &always, &preset_rename, std::nullopt},
        {"preset.move", "Move Preset to Group", {}, "{id, group}", &always, &preset_move, std::nullopt},
        {"preset.update",
         "Update Preset with Current Settings",
         {},
         "{id, groups?: [settingsGroup] (default: the groups the preset already sets)} — from the active "
         "photo",
         &has_active,
         &preset_update,
         std::nullopt},
        {"version.create",
         "Create Version",
         {"Photo"},
         "{name?}",
         &has_active,
         &version_create,
         "Cmd+Shift+S"},
        {"version.restore", "Restore Version", {}, "{index}", &has_active, &version_restore, std::nullopt},
        {"version.delete", "Delete Version", {}, "{index}", &has_active, &version_delete, std::nullopt},
        {"version.rename", "Rename Version", {}, "{index, name}", &has_active, &version_rename, std::nullopt},
        {"version.update",
         "Update Version with Current Settings",
         {},
         "{index}",
         &has_active,
         &version_update,
         std::nullopt},
        {"history.clear",
         "Clear History",
         {},
         "{} — keeps the current settings as the only step",
         &has_active,
         &history_clear,
         std::nullopt},
        {"history.restore", "Go to History Step", {}, "{index}", &has_active, &history_restore, std::nullopt},
        {"develop.beginInteraction",
         "Begin Interaction",
         {},
         "{label}",
         &has_active,
         &begin_interaction,
         std::nullopt},
        {"develop.endInteraction", "End Interaction", {}, "{}", &always, &end_interaction, std::nullopt},
        {"develop.cancelInteraction",
         "Cancel Interaction",
         {},
         "{}",
         &always,
         &cancel_interaction,
         std::nullopt},
    };
    return out;
}

std::optional<std::vector<double>> numbers(const json::Value& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<double> out;
    out.reserve(value.as_array().size());
    for (const auto& e : value.as_array()) {
        if (!e.is_number()) return std::nullopt;
        out.push_back(e.number_as_f64());
    }
    return out;
}

std::optional<std::vector<dev::SettingsGroup>> groups_param(const json::Value& params) {
    const json::Value* v = params.find("groups");
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<dev::SettingsGroup> out;
    for (const auto& e : v->as_array()) {
        if (!e.is_string()) return std::nullopt;
        auto g = dev::settings_group_from_json(e);
        if (!g) return std::nullopt;
        out.push_back(*g);
    }
    return out;
}

Expected<std::shared_ptr<const catalog::Photo>> active_photo(const Session& s, std::string_view command) {
    if (auto id = s.active())
        if (auto p = s.catalog().photo(*id)) return p;
    return base::unexpected(bad(command, "no active photo"));
}

dev::DevelopSettings settings_of(const catalog::Photo& photo) {
    return photo.develop ? *photo.develop : dev::DevelopSettings{};
}

std::optional<bool> bool_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (!v || !v->is_bool()) return std::nullopt;
    return v->as_bool();
}

Expected<void> commit_batch(Session& s, std::string_view label, std::vector<catalog::Op> ops) {
    catalog::Op::Batch batch;
    batch.ops = std::move(ops);
    return s.commit(label, catalog::Op{std::move(batch)});
}

bool is_wb_key(std::string_view key) {
    return key == "wb.temp" || key == "wb.tint";
}

std::pair<double, double> as_shot(Session& s, catalog::PhotoId id) {
    const auto info = s.source_info(id);
    return {info.as_shot_temp, info.as_shot_tint};
}

void apply_pairs(Session& s, catalog::PhotoId id, dev::DevelopSettings& settings,
                 const std::vector<std::pair<std::string, double>>& pairs) {
    const bool touches_wb =
        std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return is_wb_key(p.first); });
    if (settings.wb.mode == dev::WbMode::AsShot && touches_wb)
        std::tie(settings.wb.temp, settings.wb.tint) = as_shot(s, id);
    for (const auto& [key, value] : pairs) {
        dev::controls::set(settings, key, value);
        if (is_wb_key(key)) settings.wb.mode = dev::WbMode::Custom;
    }
}

}  // namespace vm::engine::cmd::develop
