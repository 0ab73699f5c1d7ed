/*
 * Expands a preset named in export parameters into the full set that the export uses, looking it
 * up among the built-in presets and those in the preferences.
 */
#include <engine/export/presets.hpp>
#include <engine/session/session.hpp>
#include <formats/export/options.hpp>

namespace vm::engine {

std::vector<exports::ListedPreset> Session::all_export_presets() const {
    return exports::list_presets(prefs_.export_presets);
}

base::expected<json::Value, std::string> Session::export_params(const json::Value& params) const {
    const json::Value* name = params.find("preset");
    // Without a preset name in text form the parameters go through unchanged.
    if (name == nullptr || !name->is_string()) return params;
    const std::vector<exports::ListedPreset> listing = all_export_presets();
    const exports::ListedPreset* found = exports::find_preset(listing, name->as_string());
    if (found == nullptr) return base::unexpected(exports::unknown_preset(name->as_string()));
    json::Value out = formats::exports::ExportOptions::known_keys_only(found->preset.params);
    if (out.is_object()) {
        // The caller's own values are set after the preset's and so win: a preset with quality 85
        // and a given quality of 70 yields 70.
        for (const auto& [key, value] : params.as_object())
            if (key != "preset") out.set(key, value);
    }
    return out;
}

}  // namespace vm::engine
