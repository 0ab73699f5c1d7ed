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
    if (!v) return std::optional<std::string>();
    return preset_ref(presets, *v);
}

std::string trimmed_text(const json::Value& obj, std::string_view key) {
    const json::Value* v = obj.find(key);
    if (!v || !v->is_string()) return {};
    return std::string(base::trim(v->as_string()));
}

// The import keys, applied to `d` in their order. The first refusal ends it.
Expected<void> apply_import(Session& s, const json::Value& in, ImportDefaults& d) {
    if (in.find("rawPreset")) {
        auto r = ref_at(s.presets(), in, "rawPreset");
        if (!r) return base::unexpected(r.error());
        d.raw_preset = *r;
    }
    if (in.find("otherPreset")) {
        auto r = ref_at(s.presets(), in, "otherPreset");
        if (!r) return base::unexpected(r.error());
        d.other_preset = *r;
    }
    if (const json::Value* v = in.find("perCamera"); v && v->is_bool()) d.per_camera = v->as_bool();
    if (const json::Value* v = in.find("copyright"); v && v->is_string())
        d.copyright = base::trim(v->as_string());
    if (const json::Value* v = in.find("creator"); v && v->is_string())
        d.creator = base::trim(v->as_string());
    if (const json::Value* v = in.find("metadataPreset")) {
        if (v->is_null()) {
            d.metadata_preset.reset();
        } else if (v->is_string()) {
            const std::string& name = v->as_string();
            if (name.empty() || name == "none") {
                d.metadata_preset.reset();
            } else {
                bool found = std::any_of(
                    s.prefs().metadata_presets.begin(), s.prefs().metadata_presets.end(),
                    [&](const MetadataPreset& p) { return base::eq_ignore_ascii_case(p.name, name); });
                if (!found)
                    return base::unexpected(
                        refuse(fmt::format("unknown metadata preset `{}` (see metadata.presets)", name)));
                d.metadata_preset = name;
            }
        }
    }
    if (const json::Value* v = in.find("cameras"); v && v->is_array()) {
        d.cameras.clear();
        for (const auto& e : v->as_array()) {
            std::string camera = trimmed_text(e, "camera");
            if (camera.empty())
                return base::unexpected(refuse("each camera default needs `camera` (make + model)"));
            auto preset = ref_at(s.presets(), e, "preset");
            if (!preset) return base::unexpected(preset.error());
            d.cameras.push_back({std::move(camera), std::move(*preset)});
        }
    }
    return {};
}

// A whole number of 0 or more written without fraction or exponent, limited to `max`.
std::optional<std::uint32_t> whole(const json::Value& v, std::uint32_t max) {
    if (v.kind() != json::Kind::U64) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v.as_u64(), max));
}

}  // namespace

Expected<std::optional<std::string>> preset_ref(const std::vector<vm::develop::Preset>& presets,
                                                const json::Value& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string())
        return base::unexpected(
            refuse(fmt::format("preset must be a preset id or \"default\", not {}", json::to_string(value))));
    const std::string& id = value.as_string();
    if (id.empty() || id == "default") return std::optional<std::string>();
    bool found =
        std::any_of(presets.begin(), presets.end(), [&](const vm::develop::Preset& p) { return p.id == id; });
    if (!found) return base::unexpected(refuse(fmt::format("unknown preset `{}` (see preset.list)", id)));
    return std::optional<std::string>(id);
}

CommandResult prefs(Session& s, const json::Value& params) {
    ImportDefaults d = s.prefs().import;
    bool write = false;
    if (const json::Value* in = params.find("import")) {
        write = true;
        if (auto r = apply_import(s, *in, d); !r) return base::unexpected(r.error());
    }
    if (const json::Value* cam = params.find("camera")) {
        std::string camera = trimmed_text(*cam, "camera");
        if (camera.empty()) return base::unexpected(refuse("`camera.camera` (make + model) is required"));
        auto preset = ref_at(s.presets(), *cam, "preset");
        if (!preset) return base::unexpected(preset.error());
        std::erase_if(d.cameras,
                      [&](const CameraDefault& c) { return base::eq_ignore_ascii_case(c.camera, camera); });
        const json::Value* remove = cam->find("remove");
        if (!(remove && remove->is_bool() && remove->as_bool()))
            d.cameras.push_back({camera, std::move(*preset)});
        write = true;
    }
    std::optional<std::uint32_t> forget_days;
    if (const json::Value* days = params.find("forgetLocalDays")) {
        forget_days = whole(*days, kForgetLocalDaysMax);
        if (!forget_days)
            return base::unexpected(refuse("forgetLocalDays must be a whole number of days (0 = never)"));
    }
    std::optional<std::uint32_t> cache_mb;
    if (const json::Value* mb = params.find("cacheMb")) {
        cache_mb = whole(*mb, kCacheMbMax);
        if (!cache_mb) return base::unexpected(refuse("cacheMb must be a number of megabytes"));
    }
    // Every value is checked before one write takes them all.
    if (write || forget_days || cache_mb) {
        auto saved = s.edit_prefs([&](PrefsFile& p) {
            p.import = std::move(d);
            if (forget_days) p.forget_local_days = *forget_days;
            if (cache_mb) p.cache_mb = *cache_mb;
        });
        if (!saved) return base::unexpected(saved.error());
    }

    json::Value out = json::Value::object();
    out.set("cacheMb", s.prefs().cache_mb == 0 ? kCacheMbShownForDefault : s.prefs().cache_mb);
    out.set("forgetLocalDays", s.forget_local_days());
    out.set("import", to_value(s.prefs().import));
    out.set("persistent", s.has_library());
    out.set("xmp", to_value(s.prefs().xmp));
    return out;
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
