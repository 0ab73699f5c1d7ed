/*
 * Reads and changes the library preferences: import defaults, presets per camera, thumbnail cache
 * size and the days after which Local photos are forgotten. A JSON call goes through `edit_read`,
 * which turns it into a `PrefsEdit` or refuses it; a typed call brings its own `PrefsEdit`, and
 * `form_of` writes that back as JSON. Both end in `changed_prefs`, which repeats the checks, since
 * a typed call has not been through `edit_read`. Changes are collected on a copy of the import
 * defaults and stored by one `edit_prefs` call, so a refused value leaves the stored preferences
 * as they were. A call that gives no known key writes nothing and just reports.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <engine/commands/library/prefs.hpp>
#include <engine/session/session.hpp>

namespace vm::engine::cmd::prefs {

namespace {

constexpr std::string_view kHelp =
    "{import?: {rawPreset?: presetId|\"default\", otherPreset?: presetId|\"default\", perCamera?: bool, "
    "cameras?: "
    "[{camera: \"Make Model\", preset: presetId|null}], copyright?: text, creator?: text (given to imported "
    "photos "
    "without one)}, camera?: {camera, preset?, remove?: bool}, cacheMb?: n (0 = default), forgetLocalDays?: "
    "n "
    "(forget untouched Local photos of folders not browsed for n days; 0 = never)} \u2014 develop defaults "
    "applied on "
    "import (raws / other images / per camera) and the thumbnail cache size, saved with the library \u2192 "
    "{xmp, "
    "import, cacheMb, forgetLocalDays, persistent}";

EngineError refuse(std::string message) {
    return bad(kName, std::move(message));
}

// The preset reference under `key`; a missing key means none.
Expected<std::optional<std::string>> ref_at(const std::vector<vm::develop::Preset>& presets,
                                            const json::Value& obj, std::string_view key) {
    const json::Value* v = obj.find(key);
    // An absent key and an explicit null give the same result here. A caller that must tell "leave
    // it" from "set none" has to test for the key first, as `import_read` does.
    if (!v) return std::optional<std::string>();
    return preset_ref(presets, *v);
}

// A missing key, a value that is not a string and a string of blanks all come back as "". The
// callers refuse an empty camera name, so `camera: 5` gets the same message as no camera at all.
std::string trimmed_text(const json::Value& obj, std::string_view key) {
    const json::Value* v = obj.find(key);
    if (!v || !v->is_string()) return {};
    return std::string(base::trim(v->as_string()));
}

// A preset id given as a text: "" and "default" mean none; another text must name a preset.
Expected<std::optional<std::string>> preset_named(const std::vector<vm::develop::Preset>& presets,
                                                  const std::optional<std::string>& id) {
    // "default" is matched exactly, so "Default" is looked up as a preset id and refused unless a
    // preset has that id.
    if (!id || id->empty() || *id == "default") return std::optional<std::string>();
    bool found = std::any_of(presets.begin(), presets.end(),
                             [&](const vm::develop::Preset& p) { return p.id == *id; });
    if (!found) return base::unexpected(refuse(fmt::format("unknown preset `{}` (see preset.list)", *id)));
    return id;
}

// A metadata preset's name: "" and "none" mean none; another name must be one of the library's, in any
// case, and is kept as given.
Expected<std::optional<std::string>> metadata_named(const Session& s, const std::string& name) {
    if (name.empty() || name == "none") return std::optional<std::string>();
    bool found =
        std::any_of(s.prefs().metadata_presets.begin(), s.prefs().metadata_presets.end(),
                    [&](const MetadataPreset& p) { return base::eq_ignore_ascii_case(p.name, name); });
    if (!found)
        return base::unexpected(
            refuse(fmt::format("unknown metadata preset `{}` (see metadata.presets)", name)));
    // The spelling of the call is returned, not that of the preset found: with a preset called
    // "Studio", "studio" is accepted and kept as "studio". Whatever looks the name up later has to
    // ignore ASCII case as well.
    return std::optional<std::string>(name);
}

// Checks one entry of a camera list and returns a cleaned copy, with the name trimmed and "" or
// "default" turned into no preset. An entry without a preset is valid and stays in the list.
Expected<CameraDefault> camera_default(const std::vector<vm::develop::Preset>& presets,
                                       const CameraDefault& given) {
    std::string camera(base::trim(given.camera));
    if (camera.empty()) return base::unexpected(refuse("each camera default needs `camera` (make + model)"));
    auto preset = preset_named(presets, given.preset);
    if (!preset) return base::unexpected(preset.error());
    return CameraDefault{std::move(camera), std::move(*preset)};
}

// The import keys, applied to `d` in their order. The first refusal ends it.
Expected<void> apply_import(Session& s, const ImportEdit& in, ImportDefaults& d) {
    // A value that is given but resolves to none, such as "default", clears the stored preset; one
    // that is not given leaves it alone. A refusal further down leaves `d` partly changed, so the
    // caller must pass a copy it can throw away.
    if (in.raw_preset) {
        auto r = preset_named(s.presets(), *in.raw_preset);
        if (!r) return base::unexpected(r.error());
        d.raw_preset = *r;
    }
    if (in.other_preset) {
        auto r = preset_named(s.presets(), *in.other_preset);
        if (!r) return base::unexpected(r.error());
        d.other_preset = *r;
    }
    if (in.per_camera) d.per_camera = *in.per_camera;
    // Blanks alone trim to "", which replaces the stored text and so clears it.
    if (in.copyright) d.copyright = base::trim(*in.copyright);
    if (in.creator) d.creator = base::trim(*in.creator);
    if (in.metadata_preset) {
        auto r = metadata_named(s, *in.metadata_preset);
        if (!r) return base::unexpected(r.error());
        d.metadata_preset = *r;
    }
    if (in.cameras) {
        // The given list replaces the stored one as a whole; an empty list removes every camera
        // default. To change a single camera and keep the others, the call uses `camera` instead.
        d.cameras.clear();
        for (const CameraDefault& given : *in.cameras) {
            auto entry = camera_default(s.presets(), given);
            if (!entry) return base::unexpected(entry.error());
            d.cameras.push_back(std::move(*entry));
        }
    }
    return {};
}

// A whole number of 0 or more written without fraction or exponent.
std::optional<std::uint64_t> whole(const json::Value& v) {
    if (v.kind() != json::Kind::U64) return std::nullopt;
    return v.as_u64();
}

// Too large a value is lowered to `max`, not refused. The comparison is made in 64 bits before the
// cast: 4294967297 gives `max`, where casting first would have wrapped it to 1.
std::uint32_t held(std::uint64_t value, std::uint32_t max) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, max));
}

// The "import" keys as the call reads them, each checked in its order; keys of another type are left out.
Expected<ImportEdit> import_read(Session& s, const json::Value& in) {
    ImportEdit e;
    // The key is tested before `ref_at` because that returns none for a missing key too, and none
    // would then count as a request to clear the preset.
    if (in.find("rawPreset")) {
        auto r = ref_at(s.presets(), in, "rawPreset");
        if (!r) return base::unexpected(r.error());
        e.raw_preset = *r;
    }
    if (in.find("otherPreset")) {
        auto r = ref_at(s.presets(), in, "otherPreset");
        if (!r) return base::unexpected(r.error());
        e.other_preset = *r;
    }
    if (const json::Value* v = in.find("perCamera"); v && v->is_bool()) e.per_camera = v->as_bool();
    if (const json::Value* v = in.find("copyright"); v && v->is_string()) e.copyright = v->as_string();
    if (const json::Value* v = in.find("creator"); v && v->is_string()) e.creator = v->as_string();
    if (const json::Value* v = in.find("metadataPreset")) {
        if (v->is_null()) {
            // "" is what `metadata_named` reads as none, so null clears the metadata preset when
            // the edit is applied.
            e.metadata_preset = std::string();
        } else if (v->is_string()) {
            // Only the refusal matters here; the text is stored as given and resolved again by
            // `apply_import`. Checking now keeps an unknown name ahead of refusals from `cameras`
            // and the later keys.
            if (auto r = metadata_named(s, v->as_string()); !r) return base::unexpected(r.error());
            e.metadata_preset = v->as_string();
        }
    }
    if (const json::Value* v = in.find("cameras"); v && v->is_array()) {
        // The list is made before the loop so that `[]` arrives as an empty list, which clears the
        // camera defaults, and not as a list that was never given.
        e.cameras.emplace();
        for (const auto& entry : v->as_array()) {
            std::string camera = trimmed_text(entry, "camera");
            if (camera.empty())
                return base::unexpected(refuse("each camera default needs `camera` (make + model)"));
            auto preset = ref_at(s.presets(), entry, "preset");
            if (!preset) return base::unexpected(preset.error());
            e.cameras->push_back({std::move(camera), std::move(*preset)});
        }
    }
    return e;
}

// The parameters as the call reads them: every refusal the command gives, in its order, so that the
// call's own checks then pass.
Expected<PrefsEdit> edit_read(Session& s, const json::Value& params) {
    PrefsEdit call;
    if (const json::Value* in = params.find("import")) {
        auto e = import_read(s, *in);
        if (!e) return base::unexpected(e.error());
        call.import = std::move(*e);
    }
    if (const json::Value* cam = params.find("camera")) {
        CameraEdit c{.camera = trimmed_text(*cam, "camera")};
        if (c.camera.empty()) return base::unexpected(refuse("`camera.camera` (make + model) is required"));
        // The preset is checked even when `remove` is true, so a removal that names an unknown
        // preset is refused.
        auto preset = ref_at(s.presets(), *cam, "preset");
        if (!preset) return base::unexpected(preset.error());
        c.preset = std::move(*preset);
        const json::Value* remove = cam->find("remove");
        // Only a literal true removes; any other type counts as false and the entry is set
        // instead.
        c.remove = remove && remove->is_bool() && remove->as_bool();
        call.camera = std::move(c);
    }
    if (const json::Value* days = params.find("forgetLocalDays")) {
        // Unlike the import keys, a value of the wrong kind is refused here, not skipped: null, -1
        // and 7.5 all leave this empty and end the call.
        call.forget_local_days = whole(*days);
        if (!call.forget_local_days)
            return base::unexpected(refuse("forgetLocalDays must be a whole number of days (0 = never)"));
    }
    if (const json::Value* mb = params.find("cacheMb")) {
        call.cache_mb = whole(*mb);
        if (!call.cache_mb) return base::unexpected(refuse("cacheMb must be a number of megabytes"));
    }
    return call;
}

// Applies an edit and returns the resulting preferences. The import keys come before `camera`, so
// one call can replace the whole camera list and then add to it or remove from it.
CommandResult changed_prefs(Session& s, const PrefsEdit& call) {
    ImportDefaults d = s.prefs().import;
    if (call.import)
        if (auto r = apply_import(s, *call.import, d); !r) return base::unexpected(r.error());
    if (call.camera) {
        const std::string camera(base::trim(call.camera->camera));
        if (camera.empty()) return base::unexpected(refuse("`camera.camera` (make + model) is required"));
        auto preset = preset_named(s.presets(), call.camera->preset);
        if (!preset) return base::unexpected(preset.error());
        // Each entry for this camera goes, in any ASCII case, before the new one is appended. A
        // changed camera therefore moves to the end of the list and takes the spelling of the
        // call; removing one that is not listed is no error.
        std::erase_if(d.cameras,
                      [&](const CameraDefault& c) { return base::eq_ignore_ascii_case(c.camera, camera); });
        if (!call.camera->remove) d.cameras.push_back({camera, std::move(*preset)});
    }
    // Every value is checked before one write takes them all.
    if (call.import || call.camera || call.forget_local_days || call.cache_mb) {
        // The import defaults are assigned even when only the days or the cache size were given;
        // `d` is then an unchanged copy, so nothing in them changes.
        auto saved = s.edit_prefs([&](PrefsFile& p) {
            p.import = std::move(d);
            if (call.forget_local_days)
                p.forget_local_days = held(*call.forget_local_days, kForgetLocalDaysMax);
            if (call.cache_mb) p.cache_mb = held(*call.cache_mb, kCacheMbMax);
        });
        if (!saved) return base::unexpected(saved.error());
    }

    json::Value out = json::Value::object();
    // The reply is read from the session after the write, not from the call, so a value that was
    // capped shows as stored. A cache size of 0 stands for the default and is shown as the size
    // used for it.
    out.set("cacheMb", s.prefs().cache_mb == 0 ? kCacheMbShownForDefault : s.prefs().cache_mb);
    out.set("forgetLocalDays", s.forget_local_days());
    out.set("import", to_value(s.prefs().import));
    out.set("persistent", s.has_library());
    out.set("xmp", to_value(s.prefs().xmp));
    return out;
}

json::Value id_or_null(const std::optional<std::string>& id) {
    return id ? json::Value(*id) : json::Value();
}

// The parameters of `call` in the JSON form the command reads.
json::Value form_of(const PrefsEdit& call) {
    // Keys that were not given are left out, not written as null, because the reader takes a null
    // preset as a request to clear it. Values go in as the call gave them, before trimming and
    // capping.
    json::Value form = json::Value::object();
    if (const auto& in = call.import) {
        json::Value v = json::Value::object();
        if (in->raw_preset) v.set("rawPreset", id_or_null(*in->raw_preset));
        if (in->other_preset) v.set("otherPreset", id_or_null(*in->other_preset));
        if (in->per_camera) v.set("perCamera", *in->per_camera);
        if (in->copyright) v.set("copyright", *in->copyright);
        if (in->creator) v.set("creator", *in->creator);
        if (in->metadata_preset) v.set("metadataPreset", *in->metadata_preset);
        if (in->cameras) {
            json::Value list = json::Value::array();
            for (const CameraDefault& c : *in->cameras) {
                json::Value entry = json::Value::object();
                entry.set("camera", c.camera);
                entry.set("preset", id_or_null(c.preset));
                list.push_back(std::move(entry));
            }
            v.set("cameras", std::move(list));
        }
        form.set("import", std::move(v));
    }
    if (const auto& cam = call.camera) {
        json::Value v = json::Value::object();
        v.set("camera", cam->camera);
        if (cam->remove) v.set("remove", true);
        // A removal without a preset omits the key. When an entry is set, null is written out to
        // show that the camera gets no preset.
        if (!cam->remove || cam->preset) v.set("preset", id_or_null(cam->preset));
        form.set("camera", std::move(v));
    }
    if (call.forget_local_days) form.set("forgetLocalDays", *call.forget_local_days);
    if (call.cache_mb) form.set("cacheMb", *call.cache_mb);
    return form;
}

}  // namespace

Expected<std::optional<std::string>> preset_ref(const std::vector<vm::develop::Preset>& presets,
                                                const json::Value& value) {
    // Null, "" and "default" all end as none; the last two are handled by `preset_named`. Other
    // JSON types are refused with the value quoted in the message.
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string())
        return base::unexpected(
            refuse(fmt::format("preset must be a preset id or \"default\", not {}", json::to_string(value))));
    return preset_named(presets, value.as_string());
}

CommandResult prefs(Session& s, const json::Value& params) {
    auto call = edit_read(s, params);
    if (!call) return base::unexpected(call.error());
    return changed_prefs(s, *call);
}

// Typed entry point for callers inside the program: the work is done from `call` itself, while the
// JSON form goes along with the command name. The lambda holds `call` by reference, so it must
// stay alive until the run ends.
CommandResult set_prefs(Session& s, const PrefsEdit& call) {
    return run_typed(s, kName, form_of(call),
                     [&call](Session& session) { return changed_prefs(session, call); });
}

std::vector<CommandSpec> specs() {
    return {{.name = kName,
             .title = "Library Preferences",
             .menu = {},
             .params = kHelp,
             .available = &always,
             .run = &prefs,
             .shortcut = std::nullopt,
             .journal = true}};
}

}  // namespace vm::engine::cmd::prefs
