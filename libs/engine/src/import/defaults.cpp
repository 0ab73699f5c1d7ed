#include <base/utf8.hpp>
#include <engine/commands/metadata.hpp>
#include <engine/import/defaults.hpp>
#include <engine/prefs.hpp>
#include <engine/session.hpp>

namespace vm::engine {

std::optional<std::string_view> ImportDefaults::preset_for(bool is_raw, std::string_view camera) const {
    auto view = [](const std::optional<std::string>& id) -> std::optional<std::string_view> {
        if (!id) return std::nullopt;
        return std::string_view(*id);
    };
    if (!is_raw) return view(other_preset);
    if (per_camera && !camera.empty())
        for (const auto& entry : cameras)
            if (base::eq_ignore_ascii_case(entry.camera, camera)) return view(entry.preset);
    return view(raw_preset);
}

namespace import {
namespace {

// Gives the trimmed default to a field that is blank, when the default is not blank itself.
void give(std::string& field, const std::string& fallback) {
    const std::string_view given = base::trim(fallback);
    if (base::trim(field).empty() && !given.empty()) field = std::string(given);
}

}  // namespace

void apply_import_defaults(const Session& session, catalog::Photo& photo) {
    const ImportDefaults& defaults = session.prefs.import;
    give(photo.meta.copyright, defaults.copyright);
    give(photo.meta.creator, defaults.creator);
    if (defaults.metadata_preset)
        for (const auto& preset : session.prefs.metadata_presets)
            if (base::eq_ignore_ascii_case(preset.name, *defaults.metadata_preset)) {
                cmd::metadata::apply_to(photo.meta, preset.fields);
                break;
            }

    develop::DevelopSettings start = photo.camera_defaults();
    const bool is_raw = photo.kind == catalog::MediaKind::Raw && !photo.preview_only;
    const develop::Preset* chosen = nullptr;
    if (auto id = defaults.preset_for(is_raw, photo.meta.camera))
        for (const auto& preset : session.presets)
            if (preset.id == *id) {
                chosen = &preset;
                break;
            }
    if (!chosen) {
        photo.develop = catalog::make_settings(std::move(start));
        photo.import_look = nullptr;
        return;
    }
    develop::DevelopSettings applied = chosen->apply(start, 1.0);
    const bool changed = !(applied == start);
    photo.develop = catalog::make_settings(std::move(applied));
    photo.import_look = changed ? photo.develop : nullptr;
}

}  // namespace import
}  // namespace vm::engine
