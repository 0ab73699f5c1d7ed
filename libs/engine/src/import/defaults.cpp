#include <base/utf8.hpp>
#include <develop/presets.hpp>
#include <engine/commands/organise/metadata.hpp>
#include <engine/import/defaults.hpp>
#include <engine/session/session.hpp>
#include <engine/store/prefs.hpp>

namespace vm::engine {

std::optional<std::string_view> ImportDefaults::preset_for(bool is_raw, std::string_view camera) const {
    auto view = [](const std::optional<std::string>& id) -> std::optional<std::string_view> {
        if (!id) return std::nullopt;
        return std::string_view(*id);
    };
    if (!is_raw) return view(other_preset);
    // The first matching camera entry decides even when it holds no preset: the result is then
    // none, not the general raw preset.
    if (per_camera && !camera.empty())
        for (const auto& entry : cameras)
            if (base::eq_ignore_ascii_case(entry.camera, camera)) return view(entry.preset);
    return view(raw_preset);
}

namespace import {
namespace {

// Gives the trimmed default to a field that is blank, when the default is not blank itself.
void give(catalog::SparseText& field, const std::string& fallback) {
    const std::string_view given = base::trim(fallback);
    if (base::trim(field).empty() && !given.empty()) field = std::string(given);
}

}  // namespace

void apply_import_defaults(const Session& session, catalog::Photo& photo, DefaultSettings* shared) {
    const ImportDefaults& defaults = session.prefs().import;
    give(photo.meta.copyright, defaults.copyright);
    give(photo.meta.creator, defaults.creator);
    if (defaults.metadata_preset)
        for (const auto& preset : session.prefs().metadata_presets)
            if (base::eq_ignore_ascii_case(preset.name, *defaults.metadata_preset)) {
                cmd::metadata::apply_to(photo.meta, preset.fields);
                break;
            }

    // A raw photo with only a preview is treated like any other picture, so it gets
    // `other_preset`.
    const bool is_raw = photo.kind == catalog::MediaKind::Raw && !photo.preview_only;
    const develop::Preset* chosen = nullptr;
    // An id that matches no preset leaves `chosen` null, and the photo keeps its camera defaults.
    if (auto id = defaults.preset_for(is_raw, photo.meta.camera))
        for (const auto& preset : session.presets())
            if (preset.id == *id) {
                chosen = &preset;
                break;
            }
    DefaultSettings own;
    DefaultSettings::Given given = (shared ? *shared : own).of(photo.camera_defaults(), chosen);
    photo.develop = std::move(given.settings);
    // The look is recorded only when the preset altered the starting settings.
    photo.import_look = given.changed ? photo.develop : nullptr;
}

DefaultSettings::Given DefaultSettings::of(develop::DevelopSettings start, const develop::Preset* preset) {
    // Presets are compared by address, so a shared cache relies on them staying in place and
    // unchanged while it is used.
    for (const Kept& k : kept_)
        if (k.preset == preset && k.start == start) return k.given;
    Given given;
    if (preset) {
        develop::DevelopSettings applied = preset->apply(start, 1.0);
        given.changed = !(applied == start);
        given.settings = catalog::make_settings(std::move(applied));
    } else {
        given.settings = catalog::make_settings(start);
    }
    Kept kept{std::move(start), preset, given};
    if (kept_.size() < kKept) {
        kept_.push_back(std::move(kept));
    } else {
        // Once `kKept` results are held, slots are overwritten in turn, which bounds the search
        // above.
        kept_[next_] = std::move(kept);
        next_ = (next_ + 1) % kKept;
    }
    return given;
}

}  // namespace import
}  // namespace vm::engine
