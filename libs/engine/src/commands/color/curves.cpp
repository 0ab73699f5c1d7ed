// The curve area's seven commands.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/safe_file.hpp>
#include <engine/commands/color/curves.hpp>
#include <engine/read_capped.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <formats/curve_presets.hpp>

#include "../develop/develop_handlers.hpp"
#include "../presets/preset_target.hpp"

namespace vm::engine::cmd::curves {

using formats::curves::builtin_presets;
using formats::curves::from_curve;
using formats::curves::is_builtin_name;
using formats::curves::kCurveFileMaxBytes;
using formats::curves::matches;
using formats::curves::parse_file;
using formats::curves::to_file;

namespace {

namespace fs = std::filesystem;

// Each handler passes its own id to `bad()` for its errors, and `specs()` registers the handler
// under the same constant, so an error names the command that was run. "curve.presets" is a plain
// literal in `specs()` because its handler reports no error of its own.
constexpr std::string_view kReset = "curve.reset";
constexpr std::string_view kApply = "curve.applyPreset";
constexpr std::string_view kSave = "curve.savePreset";
constexpr std::string_view kDelete = "curve.deletePreset";
constexpr std::string_view kImport = "curve.importPresets";
constexpr std::string_view kExport = "curve.exportPresets";
// Held without the dot; `export_presets` adds the dot when it appends the extension.
constexpr std::string_view kExtension = "vmcurve";

// Saving, applying, deleting and exporting compare preset names through this one test, so a name
// that one of them finds is found by the others too.
bool same_name(std::string_view a, std::string_view b) {
    return base::eq_ignore_ascii_case(a, b);
}

// A missing, non-string or blank name gives the same error. The result is trimmed, so " Soft "
// looks up and saves as "Soft".
Expected<std::string> name_param(const json::Value& params, std::string_view command) {
    const json::Value* v = params.find("name");
    if (v && v->is_string()) {
        std::string_view name = base::trim(v->as_string());
        if (!name.empty()) return std::string(name);
    }
    return base::unexpected(bad(command, "missing `name`"));
}

using develop::active_photo;
using develop::settings_of;

// Puts `preset` in place of the user preset of the same name (ASCII case ignored), else at the end.
void put_user_preset(std::vector<CurvePreset>& list, CurvePreset preset) {
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const CurvePreset& p) { return same_name(p.name, preset.name); });
    // Replacing in place keeps the preset's position in the list, and the new spelling wins:
    // "soft" saved over "Soft" leaves one entry, "soft", at the old index. The move has to come
    // after the search, whose lambda reads `preset.name`.
    if (same != list.end())
        *same = std::move(preset);
    else
        list.push_back(std::move(preset));
}

// Works on a copy of the photo's settings and hands it over in one `set_develop` call at the end.
// An unknown channel returns before that call, so the photo is left as it was.
CommandResult reset(Session& s, const json::Value& params) {
    auto photo = active_photo(s, kReset);
    if (!photo) return base::unexpected(photo.error());
    const std::string channel = str_param(params, "channel").value_or("all");
    vm::develop::DevelopSettings next = settings_of(**photo);
    vm::develop::ToneCurve& c = next.curve;
    // A default-constructed curve supplies the neutral values, so this code need not repeat them
    // and follows any change to the type's defaults.
    const vm::develop::ToneCurve fresh{};
    // Resets the seven region and split values only; the four point lists stay as they are.
    const auto parametric = [&] {
        c.highlights = fresh.highlights;
        c.lights = fresh.lights;
        c.darks = fresh.darks;
        c.shadows = fresh.shadows;
        c.split_shadows = fresh.split_shadows;
        c.split_mid = fresh.split_mid;
        c.split_highlights = fresh.split_highlights;
    };
    // Assigning the whole struct also covers any curve field that the narrower branches below
    // don't name.
    if (channel == "all") {
        c = fresh;
    } else if (channel == "point") {
        // An empty point list stands for a linear channel. `save_preset` relies on the same
        // meaning when it refuses a curve whose four lists are all empty.
        c.master.clear();
        c.red.clear();
        c.green.clear();
        c.blue.clear();
    } else if (channel == "parametric") {
        parametric();
    } else if (channel == "master" || channel == "rgb" || channel == "luma") {
        // "master", "rgb" and "luma" all clear the same list. The label and the reply keep the
        // word the caller sent.
        c.master.clear();
    } else if (channel == "red") {
        c.red.clear();
    } else if (channel == "green") {
        c.green.clear();
    } else if (channel == "blue") {
        c.blue.clear();
    } else {
        return base::unexpected(
            bad(kReset,
                fmt::format("unknown channel `{}` (one of all, point, parametric, master, red, green, blue)",
                            channel)));
    }
    // With "red" the label reads "Reset Tone Curve (red)"; "all", which is also the default, gets
    // the plain text.
    const std::string label =
        channel == "all" ? std::string("Reset Tone Curve") : fmt::format("Reset Tone Curve ({})", channel);
    if (auto r = s.set_develop((*photo)->id, std::move(next), label); !r) return base::unexpected(r.error());
    json::Value out = json::Value::object();
    out.set("channel", channel);
    return out;
}

CommandResult presets(Session& s, const json::Value&) {
    return list(s);
}

// The preset is looked up before the photo, so an unknown name is reported even when there is no
// active photo.
CommandResult apply_preset(Session& s, const json::Value& params) {
    auto name = name_param(params, kApply);
    if (!name) return base::unexpected(name.error());
    // `found` points into this local copy and is read until the reply is built, so the vector must
    // stay alive for the whole function.
    const std::vector<CurvePreset> all = all_presets(s);
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const CurvePreset& p) { return same_name(p.name, *name); });
    if (found == all.end()) return base::unexpected(bad(kApply, fmt::format("no curve preset `{}`", *name)));
    auto photo = active_photo(s, kApply);
    if (!photo) return base::unexpected(photo.error());
    // Starting from the photo's current settings keeps everything that the preset doesn't touch.
    vm::develop::DevelopSettings next = settings_of(**photo);
    apply(*found, next.curve);
    if (auto r = s.set_develop((*photo)->id, std::move(next), fmt::format("Point Curve: {}", found->name));
        !r)
        return base::unexpected(r.error());
    json::Value out = json::Value::object();
    // Replies with the stored spelling, which may differ in case from the one asked for.
    out.set("name", found->name);
    return out;
}

CommandResult save_preset(Session& s, const json::Value& params) {
    auto name = name_param(params, kSave);
    if (!name) return base::unexpected(name.error());
    // Lookups go through `all_presets`, which puts built-ins first, so a user preset with a
    // built-in's name would be hidden behind it.
    if (is_builtin_name(*name))
        return base::unexpected(
            bad(kSave, fmt::format("`{}` is a built-in preset: choose another name", *name)));
    auto photo = active_photo(s, kSave);
    if (!photo) return base::unexpected(photo.error());
    CurvePreset preset = from_curve(*name, settings_of(**photo).curve);
    // One shaped channel is enough to save; only four empty lists are refused. A photo with
    // nothing but parametric changes is refused as well, since those values are not part of this
    // check.
    if (preset.master.empty() && preset.red.empty() && preset.green.empty() && preset.blue.empty())
        return base::unexpected(bad(kSave, "the point curve is linear: shape it first"));
    // The preset is moved into the preferences here and must not be read afterwards.
    if (auto r = s.edit_prefs([&](PrefsFile& p) { put_user_preset(p.curve_presets, std::move(preset)); }); !r)
        return base::unexpected(r.error());
    // Replying with the full list gives the caller the new presets and the current match without a
    // second command.
    return list(s);
}

CommandResult delete_preset(Session& s, const json::Value& params) {
    auto name = name_param(params, kDelete);
    if (!name) return base::unexpected(name.error());
    if (is_builtin_name(*name)) return base::unexpected(bad(kDelete, "built-in presets can't be deleted"));
    // The return type is spelled out because the lambda returns both an error and `{}`, from which
    // no common type could be deduced.
    auto saved = s.edit_prefs([&](PrefsFile& p) -> Expected<void> {
        // Removes every user preset of that name, not just the first; a count of zero means the
        // name is unknown and becomes the command's error.
        if (std::erase_if(p.curve_presets, [&](const CurvePreset& c) { return same_name(c.name, *name); }) ==
            0)
            return base::unexpected(bad(kDelete, fmt::format("no curve preset `{}`", *name)));
        return {};
    });
    if (!saved) return base::unexpected(saved.error());
    return list(s);
}

// A file that can't be read or parsed becomes a row in `failed` and the others still go on.
// Presets are collected first and stored in a single preferences edit.
CommandResult import_presets(Session& s, const json::Value& params) {
    std::vector<std::string> files;
    // `paths` and `path` may be given together; `path` is then read last. Entries of `paths` that
    // are not strings are skipped.
    if (const json::Value* paths = params.find("paths"); paths && paths->is_array())
        for (const json::Value& p : paths->as_array())
            if (p.is_string()) files.push_back(p.as_string());
    if (auto path = str_param(params, "path")) files.push_back(std::move(*path));
    if (files.empty()) return base::unexpected(bad(kImport, "missing `path` / `paths`"));
    json::Array imported, failed;
    std::vector<CurvePreset> read_presets;
    for (const std::string& file : files) {
        const auto fail = [&](std::string error) {
            json::Value row = json::Value::array();
            row.push_back(file);
            row.push_back(std::move(error));
            failed.push_back(std::move(row));
        };
        auto bytes = read_capped(file, kCurveFileMaxBytes);
        if (!bytes) {
            fail(bytes.error());
            continue;
        }
        auto read = parse_file(*bytes);
        if (!read) {
            fail(read.error());
            continue;
        }
        for (CurvePreset& p : *read) {
            // `name_param` trims the names it looks up, so a preset stored with outer blanks could
            // not be applied or deleted by name.
            p.name = std::string(base::trim(p.name));
            // Whatever the file says, an imported preset belongs to the user.
            p.builtin = false;
            // Built-in names are reserved here too, but the preset is renamed instead of refused:
            // a reserved name X is stored as "X (imported)".
            if (is_builtin_name(p.name)) p.name = fmt::format("{} (imported)", p.name);
            // The name has to be recorded before the next line moves the preset away.
            imported.push_back(json::Value(p.name));
            read_presets.push_back(std::move(p));
        }
    }
    // When no preset was read, the preferences are not touched and the command still succeeds,
    // with the reasons in `failed`.
    if (!read_presets.empty()) {
        auto saved = s.edit_prefs([&](PrefsFile& prefs) {
            // Stored in reading order, so if two files hold the same name the later one replaces
            // the earlier, while `imported` lists the name twice.
            for (CurvePreset& p : read_presets) put_user_preset(prefs.curve_presets, std::move(p));
        });
        if (!saved) return base::unexpected(saved.error());
    }
    json::Value out = json::Value::object();
    out.set("failed", std::move(failed));
    out.set("imported", std::move(imported));
    return out;
}

CommandResult export_presets(Session& s, const json::Value& params) {
    auto text = str_param(params, "path");
    if (!text || base::trim(*text).empty()) return base::unexpected(bad(kExport, "missing `path`"));
    fs::path path = *text;
    // "looks" becomes "looks.vmcurve", while "looks.json" keeps the extension it was given.
    if (!path.has_extension()) path += fmt::format(".{}", kExtension);
    // The target is checked in its final form, extension included, before any folder is created.
    if (auto ok = check_preset_target(s, *text, path); !ok)
        return base::unexpected(EngineError::message(ok.error()));
    std::vector<CurvePreset> chosen;
    // With `names`, built-ins can be exported too. The outer loop runs over the presets, so the
    // file follows list order, not the order of `names`, and names that match nothing are passed
    // over. Without an array, only the user's own presets are taken.
    if (const json::Value* names = params.find("names"); names && names->is_array()) {
        for (const CurvePreset& p : all_presets(s)) {
            const bool wanted = std::any_of(
                names->as_array().begin(), names->as_array().end(),
                [&](const json::Value& n) { return n.is_string() && same_name(n.as_string(), p.name); });
            if (wanted) chosen.push_back(p);
        }
    } else {
        chosen = s.prefs().curve_presets;
    }
    if (chosen.empty())
        return base::unexpected(bad(kExport, "no curve presets to export (save one first, or pass names)"));
    // A bare file name has no parent folder to create. Folders that already exist are no error.
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return base::unexpected(EngineError::message(
                fmt::format("{}: {}", base::utf8_lossy(path.parent_path().native()), ec.message())));
    }
    if (auto w = catalog::safe_file::write_atomic(path, to_file(chosen)); !w)
        return base::unexpected(
            EngineError::message(fmt::format("{}: {}", base::utf8_lossy(path.native()), w.error().message)));
    json::Value out = json::Value::object();
    out.set("count", chosen.size());
    // The path as written, so the caller sees an extension that was added.
    out.set("path", base::utf8_lossy(path.native()));
    return out;
}

}  // namespace

// Built-ins come first, and the first-match searches in `apply_preset` and `matching_preset`
// depend on that order. The result is a fresh copy, so callers may hold on to it while the
// preferences change.
std::vector<CurvePreset> all_presets(const Session& s) {
    std::vector<CurvePreset> out = builtin_presets();
    out.insert(out.end(), s.prefs().curve_presets.begin(), s.prefs().curve_presets.end());
    return out;
}

// If a built-in and a user preset have the same curves, the built-in's name is returned.
std::optional<std::string> matching_preset(const Session& s, const vm::develop::ToneCurve& curve) {
    for (const CurvePreset& p : all_presets(s))
        if (matches(p, curve)) return p.name;
    return std::nullopt;
}

json::Value list(const Session& s) {
    json::Array presets;
    for (const CurvePreset& p : all_presets(s)) presets.push_back(to_value(p));
    // Stays null when no photo is active, the catalog doesn't return it, or its curve matches no
    // preset.
    json::Value current;
    if (auto id = s.active())
        if (auto photo = s.catalog().photo(*id))
            if (auto name = matching_preset(s, settings_of(*photo).curve))
                current = json::Value(std::move(*name));
    json::Value out = json::Value::object();
    out.set("current", std::move(current));
    out.set("presets", std::move(presets));
    return out;
}

// `has_active` goes with the commands that read or change the active photo, `always` with those
// that need only presets and files.
std::vector<CommandSpec> specs() {
    return {
        unlisted_spec(
            kReset, "Reset Tone Curve",
            "{channel?: all|point|parametric|master|red|green|blue (default all)} \u2014 the active photo's "
            "tone "
            "curve (or one channel) back to linear",
            &has_active, &reset, true),
        unlisted_spec(
            "curve.presets", "Point Curve Presets",
            "{} \u2192 {presets: [{name, master, red, green, blue: [[x,y],...], builtin?}], current: name "
            "of the "
            "preset the active photo's point curves match, or null}",
            &always, &presets, false),
        unlisted_spec(
            kApply, "Apply Point Curve Preset",
            "{name} \u2014 sets the active photo's point curves (all four channels; the parametric curve "
            "stays)",
            &has_active, &apply_preset, true),
        unlisted_spec(
            kSave, "Save Point Curve Preset",
            "{name} \u2014 the active photo's point curves under a name (replaces a user preset of that "
            "name; "
            "built-in names are reserved), saved with the library",
            &has_active, &save_preset, true),
        unlisted_spec(kDelete, "Delete Point Curve Preset",
                      "{name} \u2014 a user preset (built-ins can't be deleted)", &always, &delete_preset,
                      true),
        unlisted_spec(
            kImport, "Import Point Curve Presets",
            "{path | paths: [file]} \u2014 .vmcurve JSON files ({format, version, presets: [...]}, an array "
            "of "
            "presets, or one preset); same-named user presets are replaced \u2192 {imported: [name], failed: "
            "[[file, error]]}",
            &always, &import_presets, true),
        unlisted_spec(
            kExport, "Export Point Curve Presets",
            "{path, names?: [name] (default: every user preset)} \u2014 writes a .vmcurve JSON file \u2192 "
            "{path, count}",
            &always, &export_presets, true),
    };
}

}  // namespace vm::engine::cmd::curves
