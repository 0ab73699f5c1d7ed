/*
 * Writes presets as the program's own JSON and reads preset files back, either that JSON or a
 * single XMP preset. parse_preset_file chooses the form from the extension and, failing that, the
 * first character; read_json then accepts three JSON shapes. Writing and reading JSON both clear
 * the favorite and builtin flags, so that library state does not travel with a file.
 * export_selection picks presets from a library by id, by group or by default.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <develop/presets_json.hpp>
#include <formats/crs_report.hpp>
#include <formats/foreign/file_name.hpp>
#include <formats/preset_file.hpp>
#include <formats/preset_import.hpp>
#include <json/schema.hpp>
#include <utility>

namespace vm::formats::presets {

namespace {

// The file record: every key required.
struct PresetFileRecord {
    std::string format;
    std::uint32_t version = 0;
    std::vector<develop::Preset> presets;
};

constexpr auto json_schema(std::type_identity<PresetFileRecord>) {
    using namespace json;
    return record<PresetFileRecord>("PresetFile", field<&PresetFileRecord::format>("format").required(),
                                    field<&PresetFileRecord::version>("version").required(),
                                    field<&PresetFileRecord::presets>("presets").required());
}

// The version this program writes; every version is read alike.
constexpr std::uint32_t kPresetFileVersion = 1;

using Presets = base::expected<std::vector<develop::Preset>, std::string>;

base::unexpected<std::string> fail(std::string text) {
    return base::unexpected(std::move(text));
}

// A known extension decides without a look at the content. For others the first character after
// white space does: '<' means XMP, and anything else, including empty text, goes to the JSON
// parser.
bool xmp_form(std::string_view ext, std::string_view text) {
    if (ext == "xmp") return true;
    if (ext == "vmpreset") return false;
    const auto body = base::trim_start(text);
    return !body.empty() && body.front() == '<';
}

Presets read_json(const json::Value& value) {
    if (value.is_array()) {
        auto list = develop::presets_from_json(value);
        if (!list) return fail(list.error().to_string());
        return std::move(*list);
    }
    // A "presets" key alone marks the object as a file record. From then on all record keys are
    // required, and there is no falling back to a single preset.
    if (value.is_object() && value.find("presets") != nullptr) {
        auto file = json::from_value<PresetFileRecord>(value);
        if (!file) return fail(file.error().to_string());
        if (file->format != kPresetFormat)
            return fail(fmt::format("unknown preset format `{}`", file->format));
        return std::move(file->presets);
    }
    // Whatever is left, even a number or a string, is tried as one preset, so the error describes
    // a bad preset.
    auto one = develop::preset_from_json(value);
    if (!one) return fail(one.error().to_string());
    std::vector<develop::Preset> out;
    out.push_back(std::move(*one));
    return out;
}

}  // namespace

std::string to_vmpreset(std::span<const develop::Preset> presets) {
    PresetFileRecord file{std::string(kPresetFormat), kPresetFileVersion, {}};
    file.presets.reserve(presets.size());
    for (const auto& p : presets) {
        develop::Preset copy = p;
        copy.favorite = false;
        copy.builtin = false;
        file.presets.push_back(std::move(copy));
    }
    return json::to_indented(file);
}

std::vector<develop::Preset> export_selection(std::span<const develop::Preset> library,
                                              const std::optional<std::vector<std::string>>& ids,
                                              const std::optional<std::string>& group) {
    std::vector<develop::Preset> out;
    for (const auto& p : library) {
        bool keep = false;
        // A present id list outranks the group, and an empty one selects nothing. Builtin presets
        // are left out only when neither is given. The result follows the library's order, not
        // that of the ids.
        if (ids)
            keep = std::find(ids->begin(), ids->end(), p.id) != ids->end();
        else if (group)
            keep = p.group == *group;
        else
            keep = !p.builtin;
        if (keep) out.push_back(p);
    }
    return out;
}

Presets parse_preset_file(std::string_view path, std::span<const std::uint8_t> bytes) {
    const std::string fallback = foreign::file_stem(path).value_or("Preset");
    const std::string ext = foreign::extension_lower(path);
    const std::string text = foreign::text_without_boms(bytes);
    if (xmp_form(ext, text)) {
        // This branch returns before the defaults below, so the fallback name has to be handed
        // over here.
        auto preset = crs::preset_from_xmp(text, fallback);
        if (!preset) return fail("no develop settings in this XMP file");
        std::vector<develop::Preset> out;
        out.push_back(std::move(*preset));
        return out;
    }
    auto value = json::parse(text);
    if (!value) return fail(fmt::format("not a preset file: {}", value.error().to_string()));
    auto presets = read_json(*value);
    if (!presets) return presets;
    for (auto& p : *presets) {
        // One preset without a settings object rejects the whole file. The check precedes the name
        // default, so the message shows the name as the file has it.
        if (!p.settings.is_object()) return fail(fmt::format("preset `{}` has no settings object", p.name));
        p.favorite = false;
        p.builtin = false;
        // Two unnamed presets in "Look.vmpreset" both end up named "Look".
        if (base::trim(p.name).empty()) p.name = fallback;
        // own_file in the preset importer takes this group to mean that none was given and may
        // replace it, so both places must use the same constant.
        if (base::trim(p.group).empty()) p.group = std::string(preset_import::kImportedGroup);
    }
    return presets;
}

}  // namespace vm::formats::presets
