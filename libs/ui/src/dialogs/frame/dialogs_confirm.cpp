/*
 * Turns a confirmed dialog into the work it stands for. A visitor picks the arm for the dialog's
 * kind, which usually builds a JSON parameter object and runs one named command; longer cases have
 * helpers above it. The command's result goes back to the caller, which decides from it whether
 * the dialog closes. Kinds that only show information answer a null success. Album creation also
 * leaves a request in the sidebar's state to reveal the new album.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <catalog/rules.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <formats/export/options.hpp>
#include <ui/dialogs/cull/cull.hpp>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/left/sidebar_state.hpp>

namespace vm::ui::dialogs {
namespace {

using Answer = base::expected<json::Value, std::string>;

// Used when the name field is blank, both for a smart album built from rules and for one built
// from the filter.
constexpr std::string_view kSmartAlbumName = "Smart Album";
constexpr std::string_view kPresetName = "My Preset";
constexpr std::string_view kPresetGroup = "User Presets";
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kSecondsPerHour = 3'600;
constexpr std::int64_t kSecondsPerMinute = 60;

// Joins several lambdas into one callable for `std::visit`, with every call operator visible to
// overload resolution. A dialog kind that matches no arm does not compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets the compiler deduce the lambda types from the braces, as they cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

json::Value object() {
    return json::Value::object();
}

// An empty list gives an empty array, not null.
json::Value texts(const std::vector<std::string>& list) {
    json::Value out = json::Value::array();
    for (const auto& text : list) out.push_back(json::Value(text));
    return out;
}

json::Value album_or_null(const std::optional<catalog::AlbumId>& id) {
    return id ? json::Value(id->value) : json::Value();
}

std::string trimmed(std::string_view text) {
    return std::string(base::trim(text));
}

// Unlike `held_or`, this returns the trimmed text: " Trip " becomes "Trip" here but keeps its
// spaces there. Both give the fallback for blank text.
std::string trimmed_or(std::string_view text, std::string_view fallback) {
    const std::string t = trimmed(text);
    return t.empty() ? std::string(fallback) : t;
}

// The text as held, or `fallback` when it is blank.
std::string held_or(std::string_view text, std::string_view fallback) {
    return trimmed(text).empty() ? std::string(fallback) : std::string(text);
}

// Nests the rules one level down, so a command receives {"rules": {"ruleSet": ...}}.
json::Value rules_param(const catalog::RuleSet& rules) {
    json::Value v = object();
    v.set("ruleSet", catalog::to_value(rules));
    return v;
}

// A successful result's numeric "id" is the album the sidebar reveals; any other success reveals none.
Answer revealing(VelmoraApp& app, Answer result) {
    // A failed command leaves an earlier reveal request as it was.
    if (result) {
        const json::Value* id = result->find("id");
        views::left::sidebar_state(app).album_to_reveal =
            id != nullptr && id->kind() == json::Kind::U64
                ? std::optional<catalog::AlbumId>(catalog::AlbumId(id->as_u64()))
                : std::nullopt;
    }
    return result;
}

// "album.create", revealing the new album.
Answer create_album(VelmoraApp& app, const dialog::NewAlbum& d) {
    json::Value p = object();
    p.set("name", d.name);
    p.set("folder", d.folder);
    // The selected photos are added to a new album but not to a new folder, so this is the
    // opposite of the folder flag.
    p.set("addSelected", !d.folder);
    p.set("parent", album_or_null(d.parent));
    auto result = app.run("album.create", std::move(p));
    return revealing(app, std::move(result));
}

// Completes the parameters the prompt was opened with by adding the typed text under its key. The
// stored parameters are copied, so the dialog can be confirmed again after a refusal; anything but
// an object is replaced by an empty one.
Answer prompt(VelmoraApp& app, const dialog::Prompt& d) {
    json::Value p = d.params.is_object() ? d.params : object();
    p.set(d.key, trimmed(d.value));
    return app.run(d.command, std::move(p));
}

// The mode decides which single parameter is sent: "set" sends a time, "shift" a number of
// seconds, and any other mode the zone hours.
Answer capture_time(VelmoraApp& app, const dialog::CaptureTime& d) {
    json::Value p = object();
    if (d.mode == "set") {
        p.set("time", d.time);
    } else if (d.mode == "shift") {
        // The parts are widened to 64 bits before they are multiplied, so large entries do not
        // overflow an int. One day, 2 hours and 30 minutes give 86400 + 7200 + 1800 = 95400.
        const std::int64_t shift = std::int64_t{d.days} * kSecondsPerDay +
                                   std::int64_t{d.hours} * kSecondsPerHour +
                                   std::int64_t{d.minutes} * kSecondsPerMinute;
        p.set("shift", json::Value(shift));
    } else {
        p.set("hours", json::Value(static_cast<double>(d.zone_hours)));
    }
    return app.run("photo.setCaptureTime", std::move(p));
}

Answer label_names(VelmoraApp& app, const dialog::LabelNames& d) {
    json::Value names = object();
    for (std::size_t i = 0; i < catalog::kLabelWords.size(); ++i) {
        // The dialog may hold fewer names than there are label words. A missing or blank name is
        // sent as null under its word, so each word is present in the object.
        const std::string name = i < d.names.size() ? trimmed(d.names[i]) : std::string();
        names.set(std::string(catalog::kLabelWords[i]), name.empty() ? json::Value() : json::Value(name));
    }
    json::Value p = object();
    p.set("names", std::move(names));
    auto result = app.run("label.setNames", std::move(p));
    const std::string set_name = trimmed(d.set_name);
    // The set is saved only after the names were accepted and only if it has a name. From then on
    // the answer is that of the save, so an error there is returned although the names have
    // already been applied.
    if (!result || set_name.empty()) return result;
    json::Value save = object();
    save.set("name", set_name);
    return app.run("label.saveSet", std::move(save));
}

// Creates an album when none is being edited; otherwise renames it if needed and then replaces its
// rules.
Answer smart_album(VelmoraApp& app, const dialog::SmartAlbum& d) {
    const std::string name = trimmed_or(d.name, kSmartAlbumName);
    if (!d.editing) {
        json::Value p = object();
        p.set("name", name);
        p.set("rules", rules_param(d.rules));
        p.set("parent", album_or_null(d.parent));
        return created_in(app, std::move(p));
    }
    const catalog::Album* album = app.session().catalog().album(*d.editing);
    // An unchanged name skips the rename. So does an album no longer in the catalog, which leaves
    // `album.setRules` to answer for the id.
    if (album != nullptr && album->name != name) {
        json::Value rename = object();
        rename.set("id", d.editing->value);
        rename.set("name", name);
        // Renaming comes first, and a refusal returns at once, so the rules stay untouched when
        // the name is rejected.
        if (auto renamed = app.run("album.rename", std::move(rename)); !renamed) return renamed;
    }
    json::Value p = object();
    p.set("id", d.editing->value);
    p.set("replace", true);
    p.set("rules", rules_param(d.rules));
    return app.run("album.setRules", std::move(p));
}

// Serves two stages of the same dialog. Without the model, confirming starts the download; once it
// is installed, confirming starts the pending masking request, or simply succeeds when there is
// none.
Answer sam_download(VelmoraApp& app, const dialog::SamDownload& d) {
    if (!engine::segment::facade(app.session()).installed()) {
        json::Value p = object();
        p.set("acknowledged", true);
        auto result = app.run("segment.model.download", std::move(p));
        // The watch flag is set only once the download command has succeeded, so a refused
        // download is not watched.
        if (result) app.state().samDownloadWatch = true;
        return result;
    }
    if (d.pending) return panels::masking::begin_ai(app, d.pending->first, d.pending->second);
    return json::Value();
}

Answer groups_command(VelmoraApp& app, std::string_view command, const std::vector<std::string>& groups) {
    json::Value p = object();
    p.set("groups", texts(groups));
    return app.run(command, std::move(p));
}

}  // namespace

// True only when the model is not installed, no download is running and there are no mirrors to
// fetch it from.
bool sam_by_hand(engine::Session& session) {
    const auto& segmenter = engine::segment::facade(session);
    if (segmenter.installed() || segmenter.download_status().running) return false;
    return segmenter.mirrors().empty();
}

// Merges the dialog's separate size and limit fields into a copy of the options, overwriting the
// resize and limit already there. Full size drops the resize whatever its values, and a limit of 0
// means none: full size with a limit of 500 gives no resize and `limit_kb` 500.
formats::exports::ExportOptions export_dialog_options(const formats::exports::ExportOptions& options,
                                                      bool full_size, const formats::exports::Resize& resize,
                                                      std::uint32_t limit_kb) {
    formats::exports::ExportOptions copy = options;
    copy.resize = full_size ? std::nullopt : std::optional<formats::exports::Resize>(resize);
    copy.limit_kb = limit_kb != 0 ? std::optional<std::uint32_t>(limit_kb) : std::nullopt;
    return copy;
}

// Goes through `export_dialog_options`, so the JSON form follows the same size and limit rules as
// the export run on confirm.
json::Value export_dialog_params(const formats::exports::ExportOptions& options, bool full_size,
                                 const formats::exports::Resize& resize, std::uint32_t limit_kb) {
    return formats::exports::ExportOptions::to_json(
        export_dialog_options(options, full_size, resize, limit_kb));
}

void prompt(VelmoraApp& app, std::string title, std::string hint, std::string text, std::string command,
            json::Value params, std::string key) {
    // The fields are filled by position, and here the key comes before the parameters, the reverse
    // of this function's arguments. Several neighbours are strings, so a swapped pair would still
    // compile.
    open_dialog(app.state(), Dialog{dialog::Prompt{std::move(title), std::move(hint), std::move(text),
                                                   std::move(command), std::move(key), std::move(params)}});
}

// Shared by both smart album dialogs, so each reveals its new album in the same way.
Answer created_in(VelmoraApp& app, json::Value params) {
    auto result = app.run("album.createSmart", std::move(params));
    return revealing(app, std::move(result));
}

Answer confirm_dialog(VelmoraApp& app, Dialog& dialog) {
    using namespace ui::dialog;
    // The arms take the dialog by const reference: confirming reads the values and does not edit
    // them.
    return std::visit(
        Overload{
            [&](const NewAlbum& d) { return create_album(app, d); },
            [&](const RenameAlbum& d) {
                json::Value p = object();
                p.set("id", d.album.value);
                p.set("name", d.name);
                return app.run("album.rename", std::move(p));
            },
            [&](const Prompt& d) { return prompt(app, d); },
            [&](const CaptureTime& d) { return capture_time(app, d); },
            [&](const Import& d) { return import::start(app, d.get()); },
            [&](const LabelNames& d) { return label_names(app, d); },
            [&](const RenamePhotos& d) {
                json::Value p = object();
                p.set("template", d.name_template);
                p.set("start", json::Value(std::uint64_t{d.start}));
                return app.run("photo.rename", std::move(p));
            },
            [&](const RenameKeyword& d) {
                json::Value p = object();
                p.set("from", d.from);
                p.set("to", d.to);
                return app.run("keyword.rename", std::move(p));
            },
            [&](const MergeKeywords& d) {
                json::Value p = object();
                // The keywords to merge go as a list under "from", and the one that remains goes
                // under "into".
                p.set("from", texts(d.keywords));
                p.set("into", d.into);
                return app.run("keyword.merge", std::move(p));
            },
            [&](const AutoStack& d) {
                json::Value p = object();
                p.set("gap", json::Value(static_cast<double>(d.gap)));
                return app.run("stack.auto", std::move(p));
            },
            [&](const SmartAlbumFromFilter& d) {
                json::Value p = object();
                // Trimming only tests for blankness; a name that is not blank is sent as typed,
                // unlike in `smart_album`. No rules are sent from here.
                p.set("name", base::trim(d.name).empty() ? std::string(kSmartAlbumName) : d.name);
                p.set("parent", album_or_null(d.parent));
                return created_in(app, std::move(p));
            },
            [&](const Cull& d) { return app.run("photo.analyze", dialogs::cull_params(d)); },
            [&](const DenoiseModel& d) { return denoise_model::install(app, d.info, d.accepted); },
            [&](const FaceModel& d) { return face_model::install(app, d.path, d.info, d.accepted); },
            [&](const SmartAlbum& d) { return smart_album(app, d); },
            [&](const CreatePreset& d) {
                json::Value p = object();
                p.set("name", held_or(d.name, kPresetName));
                p.set("group", held_or(d.group, kPresetGroup));
                // "group" is the heading the preset is filed under, while "groups" lists the
                // settings it takes.
                p.set("groups", texts(d.groups));
                return app.run("preset.create", std::move(p));
            },
            [&](const CopySettings& d) { return groups_command(app, "develop.copy", d.groups); },
            [&](const PasteSettings& d) { return groups_command(app, "develop.paste", d.groups); },
            [&](const Export& d) {
                engine::exports::ExportAsk ask;
                // The dialog's full-size flag, size and limit are folded in here, because
                // `d.options` alone does not carry the choices made in those fields.
                ask.options = export_dialog_options(d.options, d.no_resize, d.resize, d.limit_kb);
                ask.dir = d.dir;
                ask.background = true;
                return app.answer("app.export", dialogs::export_asked(app, std::move(ask)));
            },
            [&](const SamDownload& d) { return sam_download(app, d); },
            [&](const MergePreview& d) { return merge::start_final(app, d); },
            [&](const DeletePhotos& d) {
                json::Value p = object();
                // With no ids listed the key is left out rather than sent as an empty array, so
                // the command receives no explicit selection.
                if (!d.ids.empty()) {
                    json::Value ids = json::Value::array();
                    for (const std::uint64_t id : d.ids) ids.push_back(id);
                    p.set("ids", std::move(ids));
                }
                return app.run("photo.delete", std::move(p));
            },
            [&](const RemoveFolder& d) {
                json::Value p = object();
                p.set("path", d.path);
                p.set("disk", d.disk);
                return app.run("library.removeFolder", std::move(p));
            },
            [](const WhatsNew&) { return Answer(json::Value()); },
            [](const SystemInfo&) { return Answer(json::Value()); },
            [](const AllMetadata&) { return Answer(json::Value()); },
            [](const Settings&) { return Answer(json::Value()); },
            [](const About&) { return Answer(json::Value()); },
            [](const Shortcuts&) { return Answer(json::Value()); },
        },
        dialog.kind);
}

}  // namespace vm::ui::dialogs
