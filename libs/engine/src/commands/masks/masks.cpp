// The masks area's table and the frame its handlers share.

#include <fmt/format.h>

#include <engine/commands/masks/masks.hpp>

#include "masks_handlers.hpp"
#include "session/edit_state.hpp"

namespace vm::engine::cmd::masks {

// Builds the table that ties each mask, spot, red-eye and segmentation command to its handler, and
// gives the handlers shared ways to read JSON parameters, choose a mask and store an edit.
// masks_edit is the write path: it copies the active photo's develop settings, finds the mask by
// id, lets the caller's step change the copy, stores the result and only then sets the selection.
// The parameter readers answer a value of the wrong JSON kind with an empty result, not an error,
// so each handler picks its own default or message. Nothing is kept here between calls; photo and
// selection come from the Session.
std::vector<CommandSpec> specs() {
    // Every record is journalled except the four "segment." records; none has a menu or a shortcut.
    constexpr bool kNotJournalled = false;
    // Designated initializers must follow the order in which CommandSpec declares its fields, and
    // a field left out keeps its default. Records whose `id` names a mask set `.id_keys`; spot and
    // red-eye records address their target by `index` and leave it out. The model's status,
    // download and cancel use `always`, because they concern the model and not a photo; the other
    // records are gated by `has_active`.
    std::vector<CommandSpec> out = {
        {.name = "mask.add",
         .title = "Create New Mask",
         .params =
             "{kind: brush|linear|radial|sky|subject|background|luminanceRange|colorRange|object|prompt, "
             "...shape params (start/end, center/rx/ry/angle/feather, lo/hi…; object: points/exclude "
             "[[x,y],…]; prompt: text; object/prompt: seg? a stored segmentation, no model needed), name?} — "
             "AI kinds need the SAM 3 model; in the app a prompt returns {pending} and the mask appears when "
             "found",
         .available = &has_active,
         .run = &add},
        {.name = "mask.addComponent",
         .title = "Add/Subtract/Intersect Mask",
         .params = "{id?: maskId, op: add|subtract|intersect, kind, ...shape params}",
         .available = &has_active,
         .run = &add_component,
         .id_keys = kOwnIdKeys},
        {.name = "mask.brushStroke",
         .title = "Brush Stroke",
         .params = "{id?: maskId, points: [[x,y],…] normalized, size?: fraction of long edge (0.03), "
                   "feather?, flow?, density?, erase?: bool, autoMask?: bool}",
         .available = &has_active,
         .run = &brush_stroke,
         .id_keys = kOwnIdKeys},
        {.name = "mask.update",
         .title = "Update Mask Shape",
         .params = "{id?, component?: index (0), shape: MaskShape JSON}",
         .available = &has_active,
         .run = &update,
         .id_keys = kOwnIdKeys},
        {.name = "mask.sampleColor",
         .title = "Sample Mask Color",
         .params = "{x, y: normalized image point, add?: bool (⇧: add to the samples, max 5), id?, "
                   "component?} — the colour range of the selected mask (its first colour-range component) "
                   "samples the colour there → {samples}",
         .available = &has_active,
         .run = &sample_color,
         .id_keys = kOwnIdKeys},
        {.name = "mask.objectPoint",
         .title = "Add Object Click",
         .params = "{x, y: normalized image point, exclude?: bool (⌥-click: leave this part out), id?: "
                   "maskId} — a click on the selected mask's Object selection (its last Object component); "
                   "SAM 3 re-segments the object → {include, exclude}",
         .available = &has_active,
         .run = &object_point,
         .id_keys = kOwnIdKeys},
        {.name = "mask.refineDetail",
         .title = "Refine AI Mask Detail",
         .params = "{id?: maskId, component?} — a zoomed-in SAM 3 pass over an Object/Describe selection "
                   "(default: the mask's last one): the photo around it is analyzed again at a higher "
                   "resolution, in the background; the mask updates when it's done → {started}",
         .available = &has_active,
         .run = &refine_detail,
         .id_keys = kOwnIdKeys},
        {.name = "segment.prepare",
         .title = "Prepare AI Masks",
         .params = "{} — load SAM 3 and analyze the active photo in the background, so Object clicks are "
                   "instant → {busy}",
         .available = &has_active,
         .run = &segment_prepare,
         .journal = kNotJournalled},
        {.name = "segment.model.status",
         .title = "AI Mask Model Status",
         .params = "{} — whether this build has AI masks, whether the SAM 3 model is installed (and where), "
                   "loaded, busy, and the download's progress → {available, installed, dir, loaded, busy, "
                   "analyzing, sizeBytes, license, licenseUrl, mirrors, download: {running, done, total, "
                   "file, error, finished}}",
         .available = &always,
         .run = &model_status,
         .journal = kNotJournalled},
        {.name = "segment.model.download",
         .title = "Download AI Mask Model",
         .params = "{acknowledged: true} — download the SAM 3 model (about 3.4 GB, Meta's SAM License, not "
                   "Kestrane Ruzidav's) in the background, from the configured mirrors; only after the user "
                   "agreed to it. Watch segment.model.status; segment.model.cancel stops it (it resumes "
                   "later) → {started, installed, downloading}",
         .available = &always,
         .run = &model_download,
         .journal = kNotJournalled},
        {.name = "segment.model.cancel",
         .title = "Cancel AI Mask Model Download",
         .params = "{} — stop the SAM 3 download (what has arrived is kept, and a new download resumes from "
                   "it) → {cancelled}",
         .available = &always,
         .run = &model_cancel,
         .journal = kNotJournalled},
        {.name = "mask.refine",
         .title = "Refine Mask Edges",
         .params = "{id?, value: 0..100} — the mask's edges snap to the photo's (guided filter; rendered on "
                   "the CPU)",
         .available = &has_active,
         .run = &refine,
         .id_keys = kOwnIdKeys},
        {.name = "mask.adjust",
         .title = "Set Mask Adjustments",
         .params = "{id?, values: {exposure, contrast, highlights, shadows, whites, blacks, temp, tint, "
                   "texture, clarity, dehaze, hue, saturation, sharpness, noise, moire, defringe, color_hue, "
                   "color_sat, amount}}",
         .available = &has_active,
         .run = &adjust,
         .id_keys = kOwnIdKeys},
        {.name = "mask.select",
         .title = "Select Mask",
         .params = "{id|null}",
         .available = &has_active,
         .run = &select,
         .id_keys = kOwnIdKeys},
        {.name = "mask.delete",
         .title = "Delete Mask",
         .params = "{id?}",
         .available = &has_active,
         .run = &remove,
         .id_keys = kOwnIdKeys},
        {.name = "mask.deleteAll",
         .title = "Delete All Masks",
         .params = "{}",
         .available = &has_active,
         .run = &remove_all},
        {.name = "mask.rename",
         .title = "Rename Mask",
         .params = "{id?, name}",
         .available = &has_active,
         .run = &rename,
         .id_keys = kOwnIdKeys},
        {.name = "mask.invert",
         .title = "Invert Mask",
         .params = "{id?}",
         .available = &has_active,
         .run = &invert,
         .id_keys = kOwnIdKeys},
        {.name = "mask.visible",
         .title = "Show/Hide Mask",
         .params = "{id?, visible?: bool}",
         .available = &has_active,
         .run = &visible,
         .id_keys = kOwnIdKeys},
        {.name = "mask.duplicate",
         .title = "Duplicate Mask",
         .params = "{id?, invert?: bool (Duplicate and Invert)} — the copy goes right after the original and "
                   "is selected",
         .available = &has_active,
         .run = &duplicate,
         .id_keys = kOwnIdKeys},
        {.name = "mask.component",
         .title = "Edit Mask Component",
         .params = "{id?, component: index, action: invert|duplicate|delete|rename|op, name? (rename; empty "
                   "clears), op?: add|subtract|intersect} — one component of a mask (deleting the last one "
                   "deletes the mask)",
         .available = &has_active,
         .run = &component,
         .id_keys = kOwnIdKeys},
        {.name = "mask.move",
         .title = "Move Mask",
         .params = "{id?, to?: index (0 = top), delta?: ±n} — reorder the masks list",
         .available = &has_active,
         .run = &move,
         .id_keys = kOwnIdKeys},
        {.name = "spot.findDust",
         .title = "Find Dust Spots",
         .params =
             "{sensitivity?: 0..100 (50), add?: bool (true)} — find sensor-dust spots (small soft dark spots "
             "on smooth areas) and add a heal spot on each (one undo step) → {spots: [{x, y, size}], added}",
         .available = &has_active,
         .run = &find_dust},
        {.name = "spot.add",
         .title = "Add Remove Spot",
         .params = "{mode?: remove|heal|clone, points: [[x,y],…], size?: fraction of long edge, feather?, "
                   "opacity?, source?: [dx,dy] (default: the best match nearby)} — selects the new spot; "
                   "returns {index}",
         .available = &has_active,
         .run = &spot_add},
        {.name = "spot.select",
         .title = "Select Spot",
         .params = "{index|null}",
         .available = &has_active,
         .run = &spot_select},
        {.name = "spot.update",
         .title = "Edit Spot",
         .params = "{index? (the selected spot), move?: [dx,dy] (the target, normalized), source?: [dx,dy] "
                   "(offset from the target), moveSource?: [dx,dy], size?, feather?, opacity?, mode?}",
         .available = &has_active,
         .run = &spot_update},
        {.name = "spot.refreshSource",
         .title = "Refresh Source",
         .params = "{index? (the selected spot)} — picks the next-best source away from the current one",
         .available = &has_active,
         .run = &spot_refresh_source},
        {.name = "spot.delete",
         .title = "Delete Spot",
         .params = "{index? (the selected spot)}",
         .available = &has_active,
         .run = &spot_delete},
        {.name = "redeye.add",
         .title = "Add Red Eye Correction",
         .params = "{center: [x,y] normalized, rx, ry: radii as fractions of the long edge, pet?: bool, "
                   "pupilSize?: 0..100, darken?: 0..100} — the pupil inside is found automatically; returns "
                   "{index}",
         .available = &has_active,
         .run = &redeye_add},
        {.name = "redeye.catchlight",
         .title = "Pet Eye Catchlight",
         .params = "{index, on?: bool (default true), offset?: [dx, dy] from the pupil centre in pupil radii "
                   "(default [-0.35, -0.35])}",
         .available = &has_active,
         .run = &redeye_catchlight},
        {.name = "redeye.delete",
         .title = "Delete Red Eye Correction",
         .params = "{index}",
         .available = &has_active,
         .run = &redeye_delete},
    };
    return out;
}

// Reads `id` through index_param, so an `id` of another JSON kind, such as the string "3", counts
// as not given and the command falls back to the selected mask instead of failing.
Expected<std::uint64_t> mask_id(const json::Value& params, std::optional<std::uint32_t> selected,
                                std::string_view command) {
    return mask_id(index_param(params, "id"), selected, command);
}

// The given id wins over the selection: given 7 with mask 2 selected yields 7, nothing given
// yields 2, and neither yields an error. The id isn't checked against the photo's masks here;
// callers do that with find_mask.
Expected<std::uint64_t> mask_id(std::optional<std::uint64_t> given, std::optional<std::uint32_t> selected,
                                std::string_view command) {
    if (given) return *given;
    if (selected) return *selected;
    return base::unexpected(bad(command, "no mask selected (give `id`)"));
}

// Turns an id into a position in `settings.masks`, taking the first match. The position holds only
// for this settings object and until its list changes, so keep the id across edits and look the
// position up again.
std::optional<std::size_t> find_mask(const dev::DevelopSettings& settings, std::uint64_t id) {
    for (std::size_t i = 0; i < settings.masks.size(); ++i)
        if (settings.masks[i].id == id) return i;
    return std::nullopt;
}

// The reply carries `activeMask` even with no selection, as null, so a client can tell "nothing
// selected" from a reply that doesn't report the selection.
json::Value active_reply(std::optional<std::uint32_t> selection) {
    json::Value out = json::Value::object();
    out.set("activeMask", selection ? json::Value(*selection) : json::Value());
    return out;
}

// Runs one edit as copy, change, store, select. `edit` receives the copied settings, the mask's
// position in them and the selection to keep; it may change the last through its reference, for
// instance after removing the selected mask. Every failure returns before the selection is
// touched.
CommandResult masks_edit(Session& s, std::string_view command, std::uint64_t id, std::string_view label,
                         const EditStep& edit) {
    const auto active = s.active();
    const auto photo = active ? s.catalog().photo(*active) : nullptr;
    if (!photo) return base::unexpected(bad(command, "no active photo"));
    // A photo without stored develop settings starts from defaults. The work is done on a copy
    // because the photo's own settings must stay as they are until set_develop accepts the new
    // ones.
    dev::DevelopSettings copy = photo->develop ? *photo->develop : dev::DevelopSettings{};
    // Starts as the current selection, so an edit that ignores this argument leaves the same mask
    // selected.
    std::optional<std::uint32_t> keep = s.active_mask();
    const auto at = find_mask(copy, id);
    if (!at) return base::unexpected(bad(command, fmt::format("no mask {}", id)));
    // An error from the step drops the copy, including anything the step had already changed in
    // it, so a half-finished edit is never stored.
    if (auto r = edit(copy, *at, keep); !r) return base::unexpected(r.error());
    if (auto r = s.set_develop(photo->id, std::move(copy), label); !r) return base::unexpected(r.error());
    // Must follow set_develop: the selection may name a mask that exists only in the new settings,
    // and a failed store has to leave the old selection in place.
    EditState{s}.set_active_mask(keep);
    return active_reply(keep);
}

// Accepts any JSON number, whole or fractional, and hands it back as a double without a range
// check; limits are the caller's job. A missing key and a value of another kind look the same to
// the caller.
std::optional<double> number(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->number_as_f64();
}

// Only a real JSON boolean counts: 1 or "true" gives an empty result, which a caller's `value_or`
// then turns into its default.
std::optional<bool> flag(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (!v || !v->is_bool()) return std::nullopt;
    return v->as_bool();
}

namespace {
// Reads the first two array elements as x and y and ignores the rest, so [0.2, 0.3, 9] gives (0.2,
// 0.3), while [0.2] or ["a", 0.3] gives nothing. The size test has to come before the element
// access. Coordinates aren't limited to 0..1, which lets the same reader serve offsets with
// negative parts.
std::optional<geom::Point> point_of(const json::Value& v) {
    if (!v.is_array() || v.as_array().size() < 2) return std::nullopt;
    const auto& a = v.as_array();
    if (!a[0].is_number() || !a[1].is_number()) return std::nullopt;
    return geom::Point{a[0].number_as_f64(), a[1].number_as_f64()};
}
}  // namespace

// An absent key and a malformed pair both come back empty, so a caller that must tell them apart
// has to look the key up itself.
std::optional<geom::Point> pair(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v ? point_of(*v) : std::nullopt;
}

// Takes only values held as unsigned integers, so a negative or fractional number is refused
// rather than wrapped or rounded into some other index. Whether the index lies within a list is
// left to the caller.
std::optional<std::uint64_t> index_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (!v || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

// Malformed entries are skipped and the order of the rest is kept: [[0.1, 0.2], ["a", 1], [0.3,
// 0.4]] gives two points. The result can therefore be shorter than the input, and its indices
// needn't match the input's. A value that isn't an array gives an empty list.
std::vector<geom::Point> points(const json::Value& value) {
    std::vector<geom::Point> out;
    if (!value.is_array()) return out;
    for (const auto& e : value.as_array())
        if (auto p = point_of(e)) out.push_back(*p);
    return out;
}

// The inverse of the pair reader: a point becomes [x, y], in the order point_of expects.
json::Value point_form(geom::Point p) {
    json::Value a = json::Value::array();
    a.push_back(p.x);
    a.push_back(p.y);
    return a;
}

// Searches the whole form for a null at any depth, including the form itself; {"a": [1, null]} is
// true, while {} and [] are false. Object keys aren't examined, only their values.
bool holds_null(const json::Value& form) {
    // An explicit stack replaces recursion, so deep nesting uses heap memory instead of call
    // stack. It holds pointers into `form`, which stay valid because the form isn't changed during
    // the walk.
    std::vector<const json::Value*> todo{&form};
    while (!todo.empty()) {
        const json::Value* v = todo.back();
        todo.pop_back();
        // Stops at the first null found; the order of the walk doesn't matter to a yes-or-no
        // answer.
        if (v->is_null()) return true;
        if (v->is_array())
            for (const auto& e : v->as_array()) todo.push_back(&e);
        else if (v->is_object())
            for (const auto& [k, e] : v->as_object()) todo.push_back(&e);
    }
    return false;
}

}  // namespace vm::engine::cmd::masks
