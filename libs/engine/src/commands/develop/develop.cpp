// The develop area's table and the frame its handlers share.

#include <algorithm>
#include <develop/controls.hpp>
#include <engine/commands/develop/develop.hpp>
#include <pipeline/plan.hpp>
#include <tuple>

#include "develop_handlers.hpp"

namespace vm::engine::cmd::develop {

// Each row ties a command name to its handler and to the test that says when it is available.
// Ending or cancelling an interaction is available at all times, though beginning one needs an
// active photo, so an open interaction can still be closed once no photo is active. Rows whose
// `id` names a profile or preset set `id_keys`; versions and history steps go by `index` instead.
// The designated initialisers must follow the member order of CommandSpec, or the table does not
// compile. No two rows here share a shortcut.
std::vector<CommandSpec> specs() {
    // Every record is journalled.
    std::vector<CommandSpec> out = {
        {.name = "develop.set",
         .title = "Set Develop Values",
         .params = "{control?: controlId, value?: number, values?: {controlId: number}, ids?: [photo]} — see "
                   "develop.controls",
         .available = &has_active,
         .run = &set},
        {.name = "develop.adjust",
         .title = "Nudge Develop Value",
         .params = "{control, delta}",
         .available = &has_active,
         .run = &adjust},
        {.name = "develop.merge",
         .title = "Apply Settings JSON",
         .params = "{settings: partial DevelopSettings JSON, label?}",
         .available = &has_active,
         .run = &merge},
        {.name = "develop.reset",
         .title = "Reset Edits",
         .menu = {"Photo"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &reset,
         .shortcut = "Cmd+Shift+R"},
        {.name = "develop.resetSection",
         .title = "Reset Section",
         .params = "{section: light|curve|color|mixer|grading|effects|vignette|grain|detail|optics|geometry}",
         .available = &has_active,
         .run = &reset_section},
        {.name = "develop.resetControl",
         .title = "Reset Control",
         .params = "{control}",
         .available = &has_active,
         .run = &reset_control},
        {.name = "develop.sectionEnabled",
         .title = "Toggle Section",
         .params = "{section: string, enabled: bool}",
         .available = &has_active,
         .run = &section_enabled},
        {.name = "develop.autoBwMix",
         .title = "Auto B&W Mix",
         .params = "{} — sets the black & white mix from the photo's colours (and switches to B&W)",
         .available = &has_active,
         .run = &auto_bw_mix},
        {.name = "develop.auto",
         .title = "Auto Settings",
         .menu = {"Photo"},
         .params = "{}",
         .available = &has_active,
         .run = &auto_tone,
         .shortcut = "Shift+A"},
        {.name = "develop.wb",
         .title = "White Balance",
         .params =
             "{mode: asShot|auto|daylight|cloudy|shade|tungsten|fluorescent|flash|custom, temp?, tint?}",
         .available = &has_active,
         .run = &wb},
        {.name = "develop.wbPick",
         .title = "White Balance Selector",
         .params = "{x, y} normalized image coords of a neutral point",
         .available = &has_active,
         .run = &wb_pick,
         .shortcut = "W"},
        {.name = "develop.treatment",
         .title = "Black & White",
         .menu = {"Photo"},
         .params = "{bw?: bool} (toggles when omitted)",
         .available = &has_active,
         .run = &treatment,
         .shortcut = "V"},
        {.name = "develop.profile",
         .title = "Set Profile",
         .params = "{id: profile id (see profiles.list), amount?: 0..200}",
         .available = &has_active,
         .run = &profile,
         .id_keys = kOwnIdKeys},
        {.name = "profile.favorite",
         .title = "Favorite Profile",
         .params = "{id, favorite?: bool} (toggles when omitted)",
         .available = &always,
         .run = &profile_favorite,
         .id_keys = kOwnIdKeys},
        {.name = "develop.curve",
         .title = "Set Point Curve",
         .params = "{channel: master|red|green|blue, points: [[x,y],...] in 0..1}",
         .available = &has_active,
         .run = &curve},
        {.name = "crop.set",
         .title = "Set Crop",
         .params = "{rect?: [x0,y0,x1,y1] normalized in the straightened frame, angle?: degrees}",
         .available = &has_active,
         .run = &crop_set},
        {.name = "crop.drag",
         .title = "Drag Crop Handle",
         .params = "{handle: topLeft|topRight|bottomRight|bottomLeft|top|right|bottom|left|move | 0..8, "
                   "from: [x,y], to: [x,y] (normalized, straightened frame), start?: [x0,y0,x1,y1] (default: "
                   "the current crop)} — drags a crop handle; stops at the image edge, keeps the opposite "
                   "edges, honours the aspect lock",
         .available = &has_active,
         .run = &crop_drag},
        {.name = "crop.straighten",
         .title = "Straighten",
         .params = "{angle: degrees -45..45} — keeps the largest crop of the current aspect",
         .available = &has_active,
         .run = &crop_straighten},
        {.name = "crop.autoStraighten",
         .title = "Auto Straighten",
         .params = "{} — level the horizon (or plumb lines) with the crop angle",
         .available = &has_active,
         .run = &crop_auto_straighten},
        {.name = "crop.aspect",
         .title = "Crop Aspect",
         .params =
             "{aspect: \"original\"|\"free\"|\"current\" (lock the crop's present shape)|\"toggle\" (lock ↔ "
             "free)|\"1x1\"|\"4x5\"|\"8.5x11\"|\"5x7\"|\"2x3\"|\"4x3\"|\"16x9\"|\"16x10\"|[w,h]}",
         .available = &has_active,
         .run = &crop_aspect},
        {.name = "crop.rotateAspect",
         .title = "Rotate Crop Aspect",
         .params = "{}",
         .available = &has_active,
         .run = &crop_rotate_aspect,
         .shortcut = "X"},
        {.name = "crop.reset",
         .title = "Reset Crop",
         .params = "{}",
         .available = &has_active,
         .run = &crop_reset,
         .shortcut = "Cmd+Alt+R"},
        {.name = "geometry.upright",
         .title = "Upright",
         .params = "{mode: off|auto|guided|level|vertical|full} — analyses the photo (line segments → "
                   "vanishing points) and stores the correction; run again to update after lens changes",
         .available = &has_active,
         .run = &upright},
        {.name = "geometry.guides",
         .title = "Guided Upright Guides",
         .params = "{guides: [[x0,y0,x1,y1], …] (≤ 4, normalized coords of the lens-corrected image), add?: "
                   "bool (append one guide, dropping the oldest beyond 4)} — switches Upright to Guided",
         .available = &has_active,
         .run = &guides},
        {.name = "develop.copy",
         .title = "Copy Edit Settings",
         .menu = {"Edit"},
         .params = "{groups?: [settingsGroup]} (default: all but crop, masks, remove)",
         .available = &has_active,
         .run = &copy,
         .shortcut = "Cmd+C"},
        {.name = "develop.pastePrevious",
         .title = "Paste Settings from Previous",
         .menu = {"Edit"},
         .params = "{ids?, groups?: [settingsGroup] (default: the copy groups)} — from the photo that was "
                   "active before this one",
         .available = &has_active,
         .run = &paste_previous,
         .shortcut = "Cmd+Alt+V"},
        {.name = "develop.paste",
         .title = "Paste Edit Settings",
         .menu = {"Edit"},
         .params = "{ids?, groups?: [settingsGroup] (paste only these of the copied groups)}",
         .available = &has_clipboard,
         .run = &paste,
         .shortcut = "Cmd+V"},
        {.name = "develop.sync",
         .title = "Sync Settings",
         .params = "{groups?} — copy the active photo's settings to all selected photos",
         .available = &has_selection,
         .run = &sync},
        {.name = "develop.quickAdjust",
         .title = "Quick Develop",
         .params = "{control: develop control id, delta, ids?} — add `delta` to the control on every target "
                   "photo (each from its own value; Quick Develop) in one undo step → {changed}",
         .available = &has_selection,
         .run = &quick_adjust},
        {.name = "develop.matchExposure",
         .title = "Match Total Exposures",
         .menu = {"Photo"},
         .params = "{ids?} — set each selected photo's Exposure so its total exposure (shutter × ISO ÷ "
                   "aperture², plus the slider) equals the active photo's; photos without exposure data are "
                   "skipped → {changed, skipped}",
         .available = &has_selection,
         .run = &match_exposure},
        {.name = "develop.autoSync",
         .title = "Auto Sync",
         .menu = {"Edit"},
         .params = "{on?: bool} (toggles when omitted) — edits to the active photo also change the other "
                   "selected photos (only the settings that changed; not spot removal / red eye) → {on}",
         .available = &always,
         .run = &auto_sync,
         .shortcut = "Cmd+Alt+Shift+A"},
        {.name = "preset.apply",
         .title = "Apply Preset",
         .params = "{id: presetId, amount?: 0..200 (percent), ids?}",
         .available = &has_selection,
         .run = &preset_apply,
         .id_keys = kOwnIdKeys},
        {.name = "preset.create",
         .title = "Create Preset",
         .menu = {"Photo"},
         .params = "{name, group?, groups?: [settingsGroup]}",
         .available = &has_active,
         .run = &preset_create},
        {.name = "preset.delete",
         .title = "Delete Preset",
         .params = "{id}",
         .available = &always,
         .run = &preset_delete,
         .id_keys = kOwnIdKeys},
        {.name = "preset.favorite",
         .title = "Favorite Preset",
         .params = "{id, favorite?: bool}",
         .available = &always,
         .run = &preset_favorite,
         .id_keys = kOwnIdKeys},
        {.name = "preset.rename",
         .title = "Rename Preset",
         .params = "{id, name}",
         .available = &always,
         .run = &preset_rename,
         .id_keys = kOwnIdKeys},
        {.name = "preset.move",
         .title = "Move Preset to Group",
         .params = "{id, group}",
         .available = &always,
         .run = &preset_move,
         .id_keys = kOwnIdKeys},
        {.name = "preset.update",
         .title = "Update Preset with Current Settings",
         .params = "{id, groups?: [settingsGroup] (default: the groups the preset already sets)} — from the "
                   "active photo",
         .available = &has_active,
         .run = &preset_update,
         .id_keys = kOwnIdKeys},
        {.name = "version.create",
         .title = "Create Version",
         .menu = {"Photo"},
         .params = "{name?}",
         .available = &has_active,
         .run = &version_create,
         .shortcut = "Cmd+Shift+S"},
        {.name = "version.restore",
         .title = "Restore Version",
         .params = "{index}",
         .available = &has_active,
         .run = &version_restore},
        {.name = "version.delete",
         .title = "Delete Version",
         .params = "{index}",
         .available = &has_active,
         .run = &version_delete},
        {.name = "version.rename",
         .title = "Rename Version",
         .params = "{index, name}",
         .available = &has_active,
         .run = &version_rename},
        {.name = "version.update",
         .title = "Update Version with Current Settings",
         .params = "{index}",
         .available = &has_active,
         .run = &version_update},
        {.name = "history.clear",
         .title = "Clear History",
         .params = "{} — keeps the current settings as the only step",
         .available = &has_active,
         .run = &history_clear},
        {.name = "history.restore",
         .title = "Go to History Step",
         .params = "{index}",
         .available = &has_active,
         .run = &history_restore},
        {.name = "develop.beginInteraction",
         .title = "Begin Interaction",
         .params = "{label}",
         .available = &has_active,
         .run = &begin_interaction},
        {.name = "develop.endInteraction",
         .title = "End Interaction",
         .params = "{}",
         .available = &always,
         .run = &end_interaction},
        {.name = "develop.cancelInteraction",
         .title = "Cancel Interaction",
         .params = "{}",
         .available = &always,
         .run = &cancel_interaction},
    };
    // The table is built anew on each call and returned by value, so the caller owns its list and
    // may change or extend it freely.
    return out;
}

// Reads an array of numbers as a whole or not at all: [0, 0.5, 1] gives three values, while [0,
// "0.5"] gives nullopt. An empty array is valid and gives an empty vector, so callers that need a
// fixed count, such as the two of a point or the four of a rectangle, must check the size
// themselves.
std::optional<std::vector<double>> numbers(const json::Value& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<double> out;
    out.reserve(value.as_array().size());
    for (const auto& e : value.as_array()) {
        // One wrong element rejects the entire array. Skipping it would shift the later values
        // into the wrong positions.
        if (!e.is_number()) return std::nullopt;
        // Integers and fractions both end up as doubles, so [0, 1] and [0.0, 1.0] read the same.
        // Ranges are not checked here.
        out.push_back(e.number_as_f64());
    }
    return out;
}

// Gives nullopt when `groups` is absent, is not an array or holds anything that is not a known
// group, and the caller cannot tell these cases apart. An empty array is different: it gives an
// empty list, meaning that no group was chosen. Which groups apply by default is left to the
// caller.
std::optional<std::vector<dev::SettingsGroup>> groups_param(const json::Value& params) {
    const json::Value* v = params.find("groups");
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<dev::SettingsGroup> out;
    for (const auto& e : v->as_array()) {
        if (!e.is_string()) return std::nullopt;
        auto g = dev::settings_group_from_json(e);
        // An unknown name fails the whole list, so a command does not go ahead with only a part of
        // the groups it was given.
        if (!g) return std::nullopt;
        // Order and repeats are kept as sent; a group named twice appears twice in the result.
        out.push_back(*g);
    }
    return out;
}

// Finds the active photo in two steps, first the id and then its record, and gives the same error
// whether no photo is active or the catalog has no record for the id. The pointer is to a const
// record: handlers work on a copy of its settings and store the result through the session. Keep
// the pointer for as long as references into the record are used.
Expected<std::shared_ptr<const catalog::Photo>> active_photo(const Session& s, std::string_view command) {
    if (auto id = s.active())
        if (auto p = s.catalog().photo(*id)) return p;
    return base::unexpected(bad(command, "no active photo"));
}

// Returns a copy, so a handler can change it freely while the photo's own record stays as it is
// until something is committed. A photo without develop settings gives default-constructed ones,
// which is not the same source as the import defaults used for the before side.
dev::DevelopSettings settings_of(const catalog::Photo& photo) {
    return photo.develop ? *photo.develop : dev::DevelopSettings{};
}

// The result has three states: true, false and not given. Commands that toggle when their flag is
// omitted depend on the third. Test it with has_value() or value_or(), because an optional holding
// false still counts as true in a plain `if`.
std::optional<bool> bool_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    // Nothing is converted: 0, 1 and "true" are treated as not given.
    if (!v || !v->is_bool()) return std::nullopt;
    return v->as_bool();
}

// Wraps the operations in one batch and commits it once under one label, so that, for example, a
// change to three photos is a single commit and not three. The order of the operations is kept. An
// empty list is not caught here and goes on to the session as an empty batch. The session's error
// comes back unchanged.
Expected<void> commit_batch(Session& s, std::string_view label, std::vector<catalog::Op> ops) {
    catalog::Op::Batch batch;
    // The parameter is taken by value and moved from, so a caller that moves its vector in avoids
    // a copy of the operations.
    batch.ops = std::move(ops);
    return s.commit(label, catalog::Op{std::move(batch)});
}

// The match is exact and covers just these two control ids. apply_pairs relies on it both to fill
// in the as-shot values and to switch the mode, so a further control that sets white balance by
// number would have to be added here to get the same treatment.
bool is_wb_key(std::string_view key) {
    return key == "wb.temp" || key == "wb.tint";
}

// The values come from the photo's source information, not from its develop settings. Temperature
// is first and tint second, the order in which apply_pairs unpacks them.
std::pair<double, double> as_shot(Session& s, catalog::PhotoId id) {
    const auto info = s.source_info(id);
    return {info.as_shot_temp, info.as_shot_tint};
}

// Changes only the settings object passed in; nothing is committed, so storing the result is up to
// the caller. The session and photo id serve only to look up the as-shot white balance. An empty
// list leaves everything as it was, the white balance mode included.
void apply_pairs(Session& s, catalog::PhotoId id, dev::DevelopSettings& settings,
                 const std::vector<std::pair<std::string, double>>& pairs) {
    // The whole list is searched before anything is written, because the as-shot values must be in
    // place before the first white balance value goes over them.
    const bool touches_wb =
        std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return is_wb_key(p.first); });
    // In as-shot mode the stored numbers need not match the photo, so both are filled in first.
    // Say the as-shot values are 5200 and 8 and the list holds only wb.temp = 6000: the settings
    // become 5200 and 8, then 6000 and 8, in custom mode. Without this step the tint would be
    // whatever number was stored before. In other modes the stored numbers are kept as the
    // starting point.
    if (settings.wb.mode == dev::WbMode::AsShot && touches_wb)
        std::tie(settings.wb.temp, settings.wb.tint) = as_shot(s, id);
    // Pairs are applied in list order, so when a key occurs twice the later value stands.
    for (const auto& [key, value] : pairs) {
        dev::controls::set(settings, key, value);
        // A temperature or tint set by number ends the as-shot mode or any named one; otherwise
        // the mode would still claim a white balance that the numbers no longer follow. Other
        // controls leave the mode alone.
        if (is_wb_key(key)) settings.wb.mode = dev::WbMode::Custom;
    }
}

}  // namespace vm::engine::cmd::develop
