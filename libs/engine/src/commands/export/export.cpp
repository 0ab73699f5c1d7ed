/*
 * Lists, stores and deletes named export presets, and tests whether a path may be written to. User
 * presets live in the preferences: saving and deleting change them through `edit_prefs` and then
 * answer with the new listing. Names are trimmed and compared without regard to ASCII case, so two
 * spellings of one name mean the same preset. A built-in name is refused on saving, and deleting
 * looks only at the user's presets.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <engine/commands/export/export.hpp>
#include <engine/export/presets.hpp>
#include <engine/session/session.hpp>
#include <formats/export/options.hpp>

namespace vm::engine::cmd::exports {

namespace {

using engine::exports::ListedPreset;
using formats::exports::ExportOptions;

// Each of these names serves both the command table and the error texts, so the two can't drift
// apart.
constexpr std::string_view kSaveName = "export.savePreset";
constexpr std::string_view kDeleteName = "export.deletePreset";
constexpr std::string_view kCheckName = "export.checkTarget";
// The keys of one export that a stored preset never keeps.
constexpr std::array<std::string_view, 4> kPerExportKeys{"preset", "path", "ids", "dir"};

// Changes only A to Z, whatever the locale. The bytes of a non-ASCII UTF-8 character pass through
// untouched.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "Web" and "WEB" are the same name, but "É" and "é" are not, since their bytes must match
// exactly.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view s) {
    return base::trim(s);
}

// Built from the session at each call, so `save` and `remove`, which call it after their edit,
// return the changed list.
json::Value listing_json(const Session& s) {
    json::Value out = json::Value::array();
    for (const ListedPreset& p : s.all_export_presets()) out.push_back(engine::exports::listed_json(p));
    return out;
}

CommandResult list(Session& s, const json::Value&) {
    return listing_json(s);
}

// Only asks the session about the path and writes nothing. Success echoes the path, and a refusal
// carries the session's reason.
CommandResult check_target(Session& s, const json::Value& p) {
    const json::Value* path = p.find("path");
    if (path == nullptr || !path->is_string()) return base::unexpected(bad(kCheckName, "missing `path`"));
    if (auto checked = s.check_write_target(path->as_string()); !checked)
        return base::unexpected(bad(kCheckName, checked.error()));
    json::Value out = json::Value::object();
    out.set("path", *path);
    return out;
}

}  // namespace

CommandResult save(Session& s, const json::Value& p) {
    const json::Value* name_value = p.find("name");
    // A name that is missing, not a string or blank ends up as the same empty view. Otherwise the
    // view points into `p`, so a string is made of it where it is stored.
    const std::string_view name =
        name_value != nullptr && name_value->is_string() ? trim(name_value->as_string()) : std::string_view();
    if (name.empty()) return base::unexpected(bad(kSaveName, "missing `name`"));
    // Compared without case, so a built-in preset can't be shadowed by another spelling of its
    // name.
    for (const auto& builtin : engine::exports::builtin_presets())
        if (same_name(builtin.name, name))
            return base::unexpected(
                bad(kSaveName, fmt::format("`{}` is a built-in preset; choose another name", name)));
    json::Value params;
    // Given `params` win over those of the last export. `params` of the wrong type is an error and
    // does not fall back to the last export, which would store something the caller did not ask
    // for.
    if (const json::Value* given = p.find("params")) {
        if (!given->is_object())
            return base::unexpected(bad(kSaveName, "`params` must be an object of app.export params"));
        params = *given;
    } else if (s.prefs().last_export) {
        params = *s.prefs().last_export;
    } else {
        return base::unexpected(bad(kSaveName, "no `params` and no previous export to save"));
    }
    // `params` is a copy, so the remembered last export keeps these keys. They are removed before
    // the check below, so what is validated is exactly what is stored.
    if (params.is_object())
        for (std::string_view key : kPerExportKeys) params.as_object().erase(key);
    if (auto checked = ExportOptions::validate(params); !checked)
        return base::unexpected(bad(kSaveName, checked.error()));
    auto saved = s.edit_prefs([&](PrefsFile& prefs) {
        auto& user = prefs.export_presets;
        auto existing =
            std::ranges::find_if(user, [&](const ExportPreset& e) { return same_name(e.name, name); });
        // An existing preset keeps its place in the list but takes the new spelling: saving "WEB"
        // over "Web" renames it as well. Only one branch runs, so `params` is moved once.
        if (existing != user.end()) {
            existing->name = std::string(name);
            existing->params = std::move(params);
        } else {
            user.push_back({std::string(name), std::move(params)});
        }
    });
    if (!saved) return base::unexpected(saved.error());
    return listing_json(s);
}

CommandResult remove(Session& s, const json::Value& p) {
    const json::Value* name_value = p.find("name");
    if (name_value == nullptr || !name_value->is_string())
        return base::unexpected(bad(kDeleteName, "missing `name`"));
    const std::string_view name = trim(name_value->as_string());
    // The lambda returns a result so that "not found" leaves `edit_prefs` as an error and no
    // listing is sent.
    auto saved = s.edit_prefs([&](PrefsFile& prefs) -> Expected<void> {
        // `erase_if` returns the number removed, and zero means no user preset has the name. A
        // built-in name ends here too. The message quotes the name as given, untrimmed.
        if (std::erase_if(prefs.export_presets,
                          [&](const ExportPreset& e) { return same_name(e.name, name); }) == 0)
            return base::unexpected(
                bad(kDeleteName, fmt::format("no user export preset `{}`", name_value->as_string())));
        return {};
    });
    if (!saved) return base::unexpected(saved.error());
    return listing_json(s);
}

std::vector<CommandSpec> specs() {
    constexpr std::string_view kListHelp =
        "{} → [{name, builtin, params}] (use with app.export {preset: name, …overrides})";
    constexpr std::string_view kSaveHelp =
        "{name, params?: app.export params (default: the last export's)} — adds or replaces a user preset, "
        "saved "
        "with the library → presets";
    constexpr std::string_view kDeleteHelp = "{name} — removes a user preset → presets";
    constexpr std::string_view kCheckHelp =
        "{path} — fails when writing `path` would replace a photo's original (or its XMP sidecar) in the "
        "library; "
        "front ends call it before saving a render or screenshot to a user-given path → {path}";
    // The path check changes nothing, so it is the one command here marked to stay out of the
    // journal.
    constexpr bool kNoJournal = false;
    return {
        {.name = "export.presets",
         .title = "Export Presets",
         .params = kListHelp,
         .available = always,
         .run = &list},
        {.name = kSaveName,
         .title = "Save Export Preset",
         .params = kSaveHelp,
         .available = always,
         .run = &save},
        {.name = kDeleteName,
         .title = "Delete Export Preset",
         .params = kDeleteHelp,
         .available = always,
         .run = &remove},
        {.name = kCheckName,
         .title = "Check Output Path",
         .params = kCheckHelp,
         .available = always,
         .run = &check_target,
         .journal = kNoJournal},
    };
}

}  // namespace vm::engine::cmd::exports
