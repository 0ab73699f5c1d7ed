// "file.importPresets" and "file.exportPresets": the preset and profile files the user chooses go to the
// profile and preset importers, and chosen presets go out to one native preset file, each with its toast.
// "file.importCurvePresets" and "file.exportCurvePresets" do the same for the point-curve presets.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/panels/presets/preset_file_commands.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/availability.hpp>
#include <ui/shell/commands/params.hpp>
#include <ui/shell/pick.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>
#include <utility>
#include <variant>
#include <vector>

namespace vm::ui::panels::presets {
namespace {

using shell::commands::app_enabled;
using shell::commands::app_handler;
using shell::commands::curve_presets;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::text_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;
using shell::commands::user_presets;

// These four names are passed to the file picker as the command that asked, and have to agree with
// the ids in `kPresetFileRows`.
constexpr std::string_view kImport = "file.importPresets";
constexpr std::string_view kExport = "file.exportPresets";
constexpr std::string_view kImportCurves = "file.importCurvePresets";
constexpr std::string_view kExportCurves = "file.exportCurvePresets";
constexpr std::string_view kCurveFilter = "Point Curve Presets";
constexpr std::string_view kCurveExtension = "vmcurve";
constexpr std::string_view kCurveFileName = "Point Curves.vmcurve";
constexpr std::string_view kNoDialog = "no file dialog on this platform";
// Also serves as a marker: `file_import_presets` compares its finished message with this text to
// see whether anything was imported or failed.
constexpr std::string_view kNoNewPresets = "No new presets";
// Used both for the dialog's filter and for the file name proposed from a group, so the two agree.
constexpr std::string_view kPresetExtension = "vmpreset";
constexpr std::string_view kDefaultFileName = "Kestrane Ruzidav Presets.vmpreset";
// The unmapped setting names a toast lists before it shortens the rest to "…".
constexpr std::size_t kUnmappedShown = 3;

// Also used for "profile" and "file". Zero takes the plural: "0 presets", "1 preset", "2 presets".
std::string_view plural_presets(std::size_t n) {
    return n == 1 ? "" : "s";
}

// A missing key or a value that is not an array counts as 0, so callers can read importer answers
// without checking their shape first.
std::size_t list_size(const json::Value& v, std::string_view key) {
    const json::Value* list = v.find(key);
    return list != nullptr && list->is_array() ? list->as_array().size() : 0;
}

// Only the path is lowered, so `suffix` has to be given in lower case: "Look.CUBE" matches
// ".cube". ASCII letters alone are folded.
bool ends_with_lower(std::string_view path, std::string_view suffix) {
    const std::string lower = base::to_ascii_lower(path);
    // The length test comes first because the subtraction on the next line would wrap around for a
    // path shorter than the suffix.
    return lower.size() >= suffix.size() &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The error_code overload reports a failed lookup as false instead of throwing, so a path that
// does not exist is simply not a folder.
bool is_folder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Builds {"paths": [...]}, the shape in which the import commands of this file also take their own
// files.
json::Value paths_value(const std::vector<std::string>& paths) {
    json::Value list = json::Value::array();
    for (const auto& p : paths) list.push_back(p);
    json::Value params = json::Value::object();
    params.set("paths", std::move(list));
    return params;
}

// Gathers the "unmapped" names of all imported entries into one ending for the toast. With
// ["Grain", "Clarity"] and ["Clarity", "Dehaze", "Tint"] the distinct names are Clarity, Dehaze,
// Grain and Tint, and the text ends in "Clarity, Dehaze, Grain…". Without names it is empty, so
// the caller can append it unconditionally.
std::string unmapped_tail(const json::Value& answer) {
    std::vector<std::string> names;
    // Each level is checked for its kind, so an entry without the list, or with other values in
    // it, is passed over.
    if (const json::Value* imported = answer.find("imported"); imported != nullptr && imported->is_array())
        for (const json::Value& entry : imported->as_array())
            if (const json::Value* list = entry.find("unmapped"); list != nullptr && list->is_array())
                for (const json::Value& name : list->as_array())
                    if (name.is_string()) names.push_back(name.as_string());
    // std::unique removes only neighbouring duplicates, so the names have to be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.empty()) return {};
    // The smaller of the two keeps `begin() + shown` inside the vector when there are fewer than
    // three names.
    const std::size_t shown = std::min(names.size(), kUnmappedShown);
    const std::string list = fmt::format("{}", fmt::join(names.begin(), names.begin() + shown, ", "));
    const std::string_view more = names.size() > kUnmappedShown ? "…" : "";
    return kit::i18n::format(" — not carried over: {}{}", list, more);
}

// Words the importer's answer from its "imported" and "failed" lists. Two imported and one failed
// give "Imported 2 presets, 1 file not readable"; none imported and one failed still give
// "Imported 0 presets, 1 file not readable". Only when both are empty does it return the marker
// text.
std::string preset_message(const json::Value& answer) {
    const std::size_t n = list_size(answer, "imported");
    const std::size_t m = list_size(answer, "failed");
    if (n == 0 && m == 0) return std::string(kNoNewPresets);
    std::string message;
    if (m == 0)
        message = kit::i18n::format("Imported {} preset{}", n, plural_presets(n));
    else
        message = kit::i18n::format("Imported {} preset{}, {} file{} not readable", n, plural_presets(n), m,
                                    plural_presets(m));
    return message + unmapped_tail(answer);
}

// The text elements of "paths"; otherwise the files chosen in a dialog for `request`. None: the
// command's answer (null while the dialog is open, an error without one).
std::variant<std::vector<std::string>, UiAnswer> chosen_files(shell::VelmoraApp& app,
                                                              std::string_view command,
                                                              const json::Value& params,
                                                              shell::PickRequest request) {
    std::vector<std::string> paths;
    const json::Value* given = params.find("paths");
    // An array decides the matter even when it is empty: no dialog is opened, and the importers
    // then answer null for want of files.
    if (given != nullptr && given->is_array()) {
        for (const json::Value& p : given->as_array())
            if (p.is_string()) paths.push_back(p.as_string());
        return paths;
    }
    // The picker gets the command, its parameters and the key "paths", the same key that is read
    // above.
    auto outcome = shell::pick::ask(app, command, params, "paths", std::move(request));
    // This outcome is an error for the caller, while an unanswered dialog below counts as a
    // finished command with a null answer.
    if (std::holds_alternative<shell::pick::NoAnswer>(outcome))
        return UiAnswer{Failed{std::string(kNoDialog)}};
    auto* answered = std::get_if<shell::pick::Answered>(&outcome);
    if (answered == nullptr) return UiAnswer{Done{json::Value()}};
    return std::move(answered->paths);
}

// The "path" text; otherwise the save location chosen in a dialog for `request`, as `chosen_files`.
std::variant<std::string, UiAnswer> chosen_target(shell::VelmoraApp& app, std::string_view command,
                                                  const json::Value& params, shell::PickRequest request) {
    // A given path skips the dialog, so a caller that names its target is not asked for one.
    if (auto path = text_param(params, "path")) return std::move(*path);
    auto outcome = shell::pick::ask(app, command, params, "path", std::move(request));
    if (std::holds_alternative<shell::pick::NoAnswer>(outcome))
        return UiAnswer{Failed{std::string(kNoDialog)}};
    auto* answered = std::get_if<shell::pick::Answered>(&outcome);
    // An answer without a path is treated like an open dialog; `front()` on an empty vector would
    // be undefined.
    if (answered == nullptr || answered->paths.empty()) return UiAnswer{Done{json::Value()}};
    return std::move(answered->paths.front());
}

// The exported count as JSON writes it, and its plural suffix: empty only for the integer 1.
std::pair<std::string, std::string_view> exported_count(const json::Value& answer) {
    const json::Value* count = answer.find("count");
    // A missing count is written as "null", so the toast can still be worded.
    const std::string shown = count != nullptr ? json::to_string(*count) : std::string("null");
    // The kind is tested before `as_u64` is read. A count of 1 gives "1" and no suffix, 3 gives
    // "3" and "s", and a 1 stored as another number kind keeps the "s".
    const bool one = count != nullptr && count->kind() == json::Kind::U64 && count->as_u64() == 1;
    return {shown, one ? "" : "s"};
}

// Sorts the chosen files between two importers, runs the profile importer first and then the
// preset importer. The command's answer is that of the preset importer; profiles are reported only
// by their toast.
UiAnswer file_import_presets(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    auto chosen = chosen_files(
        app, kImport, params,
        shell::PickRequest{std::string(kit::i18n::tr("Import Presets")),
                           std::pair{std::string(kit::i18n::tr("Presets & Profiles")),
                                     std::vector<std::string>{"vmpreset", "xmp", "lrtemplate", "zip", "dng",
                                                              "lmp", "mplumpack", "cube"}},
                           std::nullopt, shell::PickKind::Files});
    // Either the dialog gave no files yet or there is no dialog; that answer is passed on and
    // nothing is imported.
    if (auto* answer = std::get_if<UiAnswer>(&chosen)) return std::move(*answer);
    const auto& paths = std::get<std::vector<std::string>>(chosen);
    // Nothing to import ends quietly, with a null answer and no toast.
    if (paths.empty()) return Done{json::Value()};

    engine::Session& session = app.session();
    std::vector<std::string> profile_sources, preset_sources;
    for (const auto& p : paths) {
        const bool cube = ends_with_lower(p, ".cube");
        // Archives and folders can hold both kinds, so they go to both importers, while a cube
        // file goes to the profile importer alone. For "a.cube", "b.zip" and "c.xmp" the profile
        // sources are a and b, and the preset sources b and c.
        if (cube || ends_with_lower(p, ".zip") || is_folder(p)) profile_sources.push_back(p);
        if (!cube) preset_sources.push_back(p);
    }
    std::size_t profiles = 0;
    // The count stays 0 when there are no profile sources, and the profile toast below is shown
    // only for more than 0.
    if (!profile_sources.empty())
        if (auto r = session.execute("profile.import", paths_value(profile_sources)))
            profiles = list_size(*r, "imported");
    base::expected<json::Value, std::string> presets = [&]() -> base::expected<json::Value, std::string> {
        // With only cube files there is nothing for the preset importer, so an empty answer with
        // "failed", "imported" and "skipped" stands in and the code below needs no special case.
        if (preset_sources.empty()) {
            json::Value none = json::Value::object();
            none.set("failed", json::Value::array());
            none.set("imported", json::Value::array());
            none.set("skipped", std::uint64_t{0});
            return none;
        }
        auto r = session.execute("preset.import", paths_value(preset_sources));
        // The error is turned into text here because the lambda's result type carries a string.
        if (!r) return base::unexpected(r.error().to_string());
        return std::move(*r);
    }();
    // Comes before the check of the preset result, so imported profiles are announced even when
    // the preset import fails.
    if (profiles > 0)
        app.toast_for(kit::i18n::format("Imported {} profile{} (Profile browser ▸ their groups)", profiles,
                                        plural_presets(profiles)),
                      shell::kConfirmToastSeconds);
    if (!presets) return Failed{std::move(presets.error())};
    const std::string message = preset_message(*presets);
    app.toast_for(message, shell::kConfirmToastSeconds);
    // Sets the presets flag of the UI state when the message reports an import or a failed file;
    // files that brought nothing new leave it as it was.
    if (message != kNoNewPresets) app.state().presets = true;
    return Done{std::move(*presets)};
}

// Chooses a target, passes the selection on to the session's export and reports the count it
// answers.
UiAnswer file_export_presets(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    const auto group = text_param(params, "group");
    // The group "Portraits" proposes "Portraits.vmpreset"; without a group the general file name
    // is used.
    const std::string proposed =
        group ? fmt::format("{}.{}", *group, kPresetExtension) : std::string(kDefaultFileName);
    auto chosen =
        chosen_target(app, kExport, params,
                      shell::PickRequest{std::string(kit::i18n::tr("Export Presets")),
                                         std::pair{std::string(kit::i18n::tr("Kestrane Ruzidav Preset")),
                                                   std::vector<std::string>{std::string(kPresetExtension)}},
                                         proposed, shell::PickKind::Save});
    if (auto* answer = std::get_if<UiAnswer>(&chosen)) return std::move(*answer);
    json::Value p = json::Value::object();
    p.set("path", std::get<std::string>(std::move(chosen)));
    // The selection is sent only as far as the caller gave it: "group" as text, "ids" unchanged,
    // and neither key when absent.
    if (group) p.set("group", *group);
    if (const json::Value* ids = params.find("ids")) p.set("ids", *ids);
    auto r = app.session().execute("preset.export", std::move(p));
    if (!r) return Failed{r.error().to_string()};
    // The count comes from the export's answer, not from the request.
    const auto [shown, suffix] = exported_count(*r);
    app.toast_for(kit::i18n::format("Exported {} preset{}", shown, suffix), shell::kConfirmToastSeconds);
    return Done{std::move(*r)};
}

// Follows the preset import, but with one importer and therefore no sorting of the files. The
// message always names the imported count, so an import that brings nothing reads "Imported 0
// point curve presets".
UiAnswer file_import_curve_presets(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    auto chosen = chosen_files(
        app, kImportCurves, params,
        shell::PickRequest{std::string(kit::i18n::tr("Import Point Curve Presets")),
                           std::pair{std::string(kit::i18n::tr(kCurveFilter)),
                                     std::vector<std::string>{std::string(kCurveExtension), "json"}},
                           std::nullopt, shell::PickKind::Files});
    if (auto* answer = std::get_if<UiAnswer>(&chosen)) return std::move(*answer);
    const auto& paths = std::get<std::vector<std::string>>(chosen);
    // An empty "paths" array ends here, before the importer is called.
    if (paths.empty()) return Done{json::Value()};
    auto r = app.session().execute("curve.importPresets", paths_value(paths));
    if (!r) return Failed{r.error().to_string()};
    const std::size_t n = list_size(*r, "imported");
    const std::size_t m = list_size(*r, "failed");
    std::string message = kit::i18n::format("Imported {} point curve preset{}", n, plural_presets(n));
    // The part about failures is a separate text joined on: two imported and one failed give
    // "Imported 2 point curve presets, 1 file not readable".
    if (m > 0) message += kit::i18n::format(", {} file{} not readable", m, plural_presets(m));
    app.toast_for(std::move(message), shell::kConfirmToastSeconds);
    return Done{std::move(*r)};
}

// Works like the preset export, except that the proposed file name is fixed and the selection is
// made by "names".
UiAnswer file_export_curve_presets(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    auto chosen =
        chosen_target(app, kExportCurves, params,
                      shell::PickRequest{std::string(kit::i18n::tr("Export Point Curve Presets")),
                                         std::pair{std::string(kit::i18n::tr(kCurveFilter)),
                                                   std::vector<std::string>{std::string(kCurveExtension)}},
                                         std::string(kCurveFileName), shell::PickKind::Save});
    if (auto* answer = std::get_if<UiAnswer>(&chosen)) return std::move(*answer);
    json::Value p = json::Value::object();
    p.set("path", std::get<std::string>(std::move(chosen)));
    // Passed on unchanged, and only when the caller gave it.
    if (const json::Value* names = params.find("names")) p.set("names", *names);
    auto r = app.session().execute("curve.exportPresets", std::move(p));
    if (!r) return Failed{r.error().to_string()};
    const auto [shown, suffix] = exported_count(*r);
    app.toast_for(kit::i18n::format("Exported {} point curve preset{}", shown, suffix),
                  shell::kConfirmToastSeconds);
    return Done{std::move(*r)};
}

// The ids of a row that lists presets under "ids".
constexpr engine::IdKey kPresetListKeys[] = {{"ids", engine::Names::own}};

// Binds each command id to its handler. The ids are also the strings the preset menus run, so a
// changed id has to be changed there too. The two export rows carry a condition for being enabled;
// the import rows have none. Only the general preset commands name a menu.
constexpr UiCommandRow kPresetFileRows[] = {
    {.id = "file.importPresets",
     .label = "Import Profiles & Presets…",
     .menu = "File",
     .run = app_handler<&file_import_presets>},
    {.id = "file.exportPresets",
     .label = "Export Presets…",
     .menu = "File",
     .run = app_handler<&file_export_presets>,
     .enabled = app_enabled<&user_presets>,
     .id_keys = kPresetListKeys},
    {.id = "file.importCurvePresets",
     .label = "Import Point Curve Presets…",
     .run = app_handler<&file_import_curve_presets>},
    {.id = "file.exportCurvePresets",
     .label = "Export Point Curve Presets…",
     .run = app_handler<&file_export_curve_presets>,
     .enabled = app_enabled<&curve_presets>},
};

}  // namespace

// The table has static storage, so an area that refers to its rows stays valid after this returns.
shell::commands::Area preset_file_area() {
    return {.rows = kPresetFileRows};
}

}  // namespace vm::ui::panels::presets
