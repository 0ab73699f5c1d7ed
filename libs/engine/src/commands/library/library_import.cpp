// The import commands: the review of what an import would find, the import itself, and automatic
// import of a watched folder.

#include <fmt/format.h>
#include <sys/stat.h>

#include <base/utf8.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/commands/library/library_import.hpp>
#include <engine/devices/devices.hpp>
#include <engine/import/commit.hpp>
#include <engine/import/one_call.hpp>
#include <engine/import/run.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <formats/rename/template.hpp>
#include <system_error>
#include <unordered_set>

#include "library_handlers.hpp"
#include "session/work_state.hpp"

namespace vm::engine::cmd::library {

namespace {

constexpr std::string_view kImport = "library.import";
constexpr std::string_view kPreview = "library.importPreview";
constexpr std::string_view kAutoImport = "library.autoImport";
constexpr std::string_view kAutoScan = "library.autoImportScan";
constexpr std::string_view kNoPaths = "no paths";

// Lenient: a missing key or a value that is not an array gives an empty list, and elements of
// other types are dropped. For example ["a", 3, "b"] gives a and b.
std::vector<std::string> texts(const json::Value* v) {
    std::vector<std::string> out;
    if (v && v->is_array())
        for (const auto& e : v->as_array())
            if (e.is_string()) out.push_back(e.as_string());
    return out;
}

// The pointer refers into `params` and must not outlive it. A value of another type gives null
// too, so callers treat it as if the key were absent.
const std::string* text_of(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
}

bool flag_of(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v && v->is_bool() && v->as_bool();
}

// Only these albums can be given photos by an import: a folder holds albums, and a smart album
// fills itself from its rules.
bool regular_album(const catalog::Album& album) {
    return !album.folder && !album.smart;
}

std::optional<import::ImportMode> mode_of(std::string_view word) {
    if (word == "add") return import::ImportMode::Add;
    if (word == "copy") return import::ImportMode::Copy;
    if (word == "move") return import::ImportMode::Move;
    return std::nullopt;
}

std::optional<import::OnDeleted> on_deleted_of(std::string_view word) {
    if (word == "skip") return import::OnDeleted::Skip;
    if (word == "restore") return import::OnDeleted::Restore;
    if (word == "fresh") return import::OnDeleted::Fresh;
    return std::nullopt;
}

// The "mode" word of `p`: Add when there is none.
Expected<import::ImportMode> mode_in(const json::Value& p) {
    // A "mode" that is not text, such as 3, counts as absent and gives Add. Only an unknown word
    // is an error. The reader for "onDeleted" below follows the same rule.
    const auto* mode = text_of(p, "mode");
    if (mode == nullptr) return import::ImportMode::Add;
    auto m = mode_of(*mode);
    if (!m) return base::unexpected(bad(kImport, fmt::format("unknown mode `{}` (add|copy|move)", *mode)));
    return *m;
}

// The "onDeleted" word of `p`: Skip when there is none.
Expected<import::OnDeleted> on_deleted_in(const json::Value& p) {
    const auto* word = text_of(p, "onDeleted");
    if (word == nullptr) return import::OnDeleted::Skip;
    auto d = on_deleted_of(*word);
    if (!d)
        return base::unexpected(
            bad(kImport, fmt::format("unknown onDeleted `{}` (skip|restore|fresh)", *word)));
    return *d;
}

// The parameters of `p` other than its "mode" and "onDeleted" words, as they are given.
ImportAsk fields_of(const json::Value& p) {
    // The caller must still set `mode` and `on_deleted`, whose words can fail. Nothing here fails:
    // a value of the wrong type leaves its field as if the key were absent.
    ImportAsk ask;
    ask.paths = texts(p.find("paths"));
    if (const auto* id = text_of(p, "preset")) ask.preset = *id;
    if (auto n = whole(p.find("album"))) ask.album = catalog::AlbumId{*n};
    if (const auto* organize = text_of(p, "organize")) ask.organize = *organize;
    if (const auto* name = text_of(p, "metadataPreset")) ask.metadata_preset = *name;
    ask.keywords = texts(p.find("keywords"));
    if (const auto* destination = text_of(p, "destination")) ask.destination = *destination;
    if (const auto* rename = text_of(p, "rename")) ask.rename = *rename;
    // Numbering starts at 1 when the key is absent or not a whole number. An explicit 0 is kept.
    ask.rename_start = whole(p.find("renameStart")).value_or(1);
    ask.dng = flag_of(p, "dng");
    ask.local = flag_of(p, "local");
    if (const auto* name = text_of(p, "albumName")) ask.album_name = *name;
    return ask;
}

// The non-negative integers of an array under `key` of a result object.
std::vector<catalog::PhotoId> ids_under(const json::Value& result, std::string_view key) {
    std::vector<catalog::PhotoId> out;
    const json::Value* v = result.find(key);
    if (v && v->is_array())
        for (const auto& e : v->as_array())
            if (auto n = whole(&e)) out.emplace_back(*n);
    return out;
}

json::Value id_array(const std::vector<catalog::PhotoId>& ids) {
    json::Array out;
    out.reserve(ids.size());
    for (const auto id : ids) out.emplace_back(id.value);
    return out;
}

// The folder without a trailing separator, lexically normal.
std::filesystem::path folder_form(const std::filesystem::path& folder) {
    // Normalizing "/photos/./in/" gives "/photos/in/", whose filename is empty, so the parent path
    // "/photos/in" is returned. The root "/" comes back as itself, and an empty path is returned
    // unchanged.
    auto normal = folder.lexically_normal();
    return normal.has_filename() || !normal.has_parent_path() ? normal : normal.parent_path();
}

// A listed path names a file directly inside the folder (a listing made before the watched folder
// changed may name files elsewhere).
bool directly_in(const std::string& path, const std::filesystem::path& folder) {
    // The comparison is by text alone and does not touch the disk, so `folder` must already be in
    // folder_form. With "/in" watched, "/in/a.jpg" passes and "/in/sub/a.jpg" does not. The names
    // "." and ".." are refused because their parent would compare equal to the folder although
    // they name no file in it.
    const std::filesystem::path p(path);
    return p.has_filename() && p.filename() != "." && p.filename() != ".." &&
           folder_form(p.parent_path()) == folder;
}

}  // namespace

// Turns what was asked into options that have been checked against the library, without changing
// the session. The checks run in the order preset, album, organize, metadata preset, and the first
// failure is the one reported. An empty path list passes here and is refused by `imported`.
Expected<ImportRequest> import_request(const Session& s, ImportAsk ask) {
    ImportRequest r;
    import::ImportOptions& o = r.options;
    r.paths = std::move(ask.paths);
    o.mode = ask.mode;
    // An empty preset id means no preset, so only a non-empty one has to exist.
    if (!ask.preset.empty()) {
        auto found = std::find_if(s.presets().begin(), s.presets().end(),
                                  [&](const vm::develop::Preset& preset) { return preset.id == ask.preset; });
        if (found == s.presets().end())
            return base::unexpected(bad(kImport, fmt::format("unknown preset `{}`", ask.preset)));
        o.preset = *found;
    }
    if (ask.album) {
        const catalog::Album* album = s.catalog().album(*ask.album);
        if (!album || !regular_album(*album))
            return base::unexpected(bad(kImport, "album must be a regular album"));
        r.album = album->id;
    }
    if (ask.organize) {
        auto parsed = import::Organize::parse(*ask.organize);
        if (!parsed)
            return base::unexpected(
                bad(kImport, fmt::format("unknown organize `{}` (date|month|flat, or a folder template like "
                                         "{{date:%Y}}/{{date:%Y%m%d}})",
                                         *ask.organize)));
        // Parsing decides only which kind of organizing is meant. A folder template is checked
        // further here, so that a bad one stops the request before the import starts.
        if (parsed->kind == import::Organize::Kind::Template)
            if (auto why = formats::rename::folder_template_error(parsed->folder_template))
                return base::unexpected(bad(kImport, std::move(*why)));
        o.organize = std::move(*parsed);
    }
    if (const std::string trimmed(base::trim(ask.metadata_preset)); !trimmed.empty()) {
        const auto& list = s.prefs().metadata_presets;
        // The name is matched without regard to ASCII case, and the option keeps the caller's
        // trimmed spelling instead of the stored one. A blank name means no metadata preset.
        if (std::none_of(list.begin(), list.end(), [&](const MetadataPreset& m) {
                return base::eq_ignore_ascii_case(m.name, trimmed);
            }))
            return base::unexpected(bad(kImport, fmt::format("unknown metadata preset `{}`", trimmed)));
        o.metadata_preset = trimmed;
    }
    o.on_deleted = ask.on_deleted;
    o.keywords = std::move(ask.keywords);
    o.destination = std::move(ask.destination);
    o.rename = std::move(ask.rename);
    o.rename_start = ask.rename_start;
    o.dng = ask.dng;
    o.local = ask.local;
    // A blank album name counts as none, so no album with an empty name is asked for later.
    if (ask.album_name)
        if (auto trimmed = base::trim(*ask.album_name); !trimmed.empty()) r.album_name = std::string(trimmed);
    return r;
}

// Reads the parameters without a session, so only the two words can fail here. Whether the preset,
// the album and the rest exist is checked by import_request.
Expected<ImportAsk> import_ask(const json::Value& p) {
    auto mode = mode_in(p);
    if (!mode) return base::unexpected(std::move(mode.error()));
    auto on_deleted = on_deleted_in(p);
    if (!on_deleted) return base::unexpected(std::move(on_deleted.error()));
    ImportAsk ask = fields_of(p);
    ask.mode = *mode;
    ask.on_deleted = *on_deleted;
    return ask;
}

Expected<ImportRequest> import_params(const Session& s, const json::Value& p) {
    auto mode = mode_in(p);
    if (!mode) return base::unexpected(std::move(mode.error()));
    ImportAsk ask = fields_of(p);
    ask.mode = *mode;
    // A bad "onDeleted" word is reported after the checks against the library.
    auto on_deleted = on_deleted_in(p);
    // Skip only stands in so that import_request can run its checks. The error stays in
    // `on_deleted` and is returned further down, once the library has accepted the rest.
    ask.on_deleted = on_deleted.value_or(import::OnDeleted::Skip);
    auto request = import_request(s, std::move(ask));
    if (!request) return request;
    if (!on_deleted) return base::unexpected(std::move(on_deleted.error()));
    return request;
}

CommandResult import_batch_done(Session& s, import::ImportReport report,
                                std::optional<catalog::AlbumId> album,
                                std::optional<std::string> album_name) {
    json::Value out = import::to_json(report);
    // The ids are read back out of the JSON report. Imported photos come before restored ones, so
    // the photo selected below is an imported one whenever there is one.
    std::vector<catalog::PhotoId> ids = ids_under(out, "imported");
    for (const auto id : ids_under(out, "restored")) ids.push_back(id);
    if (!album) {
        // An album already chosen wins over a name. A named album is created only when the batch
        // brought in photos, so an import that finds nothing leaves no empty album behind.
        if (!album_name || ids.empty()) return out;
        auto made = create_album(s, {.name = *album_name});
        if (!made) return base::unexpected(std::move(made.error()));
        album = *made;
    }
    if (ids.empty()) return out;
    // The first photo of the batch becomes the selection. This happens only when the photos are
    // going into an album, since the returns above leave the selection alone.
    s.select(Selection::single(ids.front()));
    json::Value add = json::Value::object();
    add.set("id", album->value);
    add.set("ids", id_array(ids));
    // Run as a command by name, so the rules of album_add_photos apply: photos the album already
    // holds are not added twice, and the first photo becomes the cover if there is none.
    if (auto added = s.execute("album.addPhotos", std::move(add)); !added)
        return base::unexpected(std::move(added.error()));
    // The "album" key appears only once the photos are in it, so a report without the key means
    // that nothing was added to an album here.
    out.set("album", album->value);
    return out;
}

CommandResult import_preview(Session& s, const json::Value& p) {
    const auto paths = texts(p.find("paths"));
    if (paths.empty()) return base::unexpected(bad(kPreview, std::string(kNoPaths)));
    const auto candidates = import::scan(s, paths);
    // Duplicates are counted but stay among the candidates. Ten candidates of which three are
    // duplicates give "scanned" 10 and "duplicates" 3.
    const auto duplicates = static_cast<std::uint64_t>(std::count_if(
        candidates.begin(), candidates.end(), [](const auto& c) { return c.duplicate.has_value(); }));
    json::Value out = json::Value::object();
    out.set("candidates", import::to_json(candidates));
    out.set("duplicates", duplicates);
    out.set("scanned", static_cast<std::uint64_t>(candidates.size()));
    return out;
}

namespace {

// The import asked for, run to its end on this thread.
CommandResult imported(Session& s, Expected<ImportRequest> request) {
    if (!request) return base::unexpected(std::move(request.error()));
    if (request->paths.empty()) return base::unexpected(bad(kImport, std::string(kNoPaths)));
    return import::ImportRun::make(s, std::move(*request)).run_on_this_thread(s);
}

}  // namespace

CommandResult import_photos(Session& s, const json::Value& p) {
    return imported(s, import_params(s, p));
}

CommandResult import_in_place(Session& s, const std::vector<std::string>& paths) {
    json::Value list = json::Value::array();
    for (const std::string& path : paths) list.push_back(path);
    // The form holds only the paths. Read back by import_photos, that means mode "add",
    // "onDeleted" as skip and no album.
    json::Value form = json::Value::object();
    form.set("paths", std::move(list));
    return run_typed(s, kImport, std::move(form), [&paths](Session& session) {
        ImportAsk ask;
        ask.paths = paths;
        return imported(session, import_request(session, std::move(ask)));
    });
}

CommandResult devices(Session&, const json::Value&) {
    return devices::to_json(devices::devices_now());
}

base::expected<Listing, std::string> list_auto_import_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that cannot be opened is an error. An error met later, while stepping through it,
    // ends the loop, and the entries found so far are returned.
    if (ec) return base::unexpected(fmt::format("{}: {}", folder, ec.message()));
    Listing out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (path.filename().native().starts_with('.')) continue;
        // A name that is not UTF-8 would name another file once written as text.
        if (!base::is_utf8(path.native())) continue;
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file is listed. Folders, and files
        // that vanished since the entry was read, are skipped.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.emplace_back(base::utf8_lossy(path.native()), static_cast<std::uint64_t>(st.st_size));
    }
    return out;
}

namespace {

// The watched folder's settings with the keys given changed, saved.
CommandResult auto_import_set(Session& s, const AutoImportEdit& call) {
    // Changes are made to a copy, so a folder that fails its check leaves the saved settings
    // untouched, including the other keys of the same call.
    ImportDefaults d = s.prefs().import;
    // The outer optional says whether the key was given, the inner one whether it holds a text.
    // Not given keeps the present folder, while none or a blank text turns the watched folder off.
    if (call.folder) {
        std::optional<std::string> folder;
        if (*call.folder) {
            const std::string trimmed(base::trim(**call.folder));
            if (!trimmed.empty()) {
                std::error_code ec;
                // With an error code this returns false instead of throwing, so a path that is
                // missing or cannot be examined is reported as not being a folder.
                if (!std::filesystem::is_directory(trimmed, ec))
                    return base::unexpected(bad(kAutoImport, fmt::format("`{}` is not a folder", trimmed)));
                folder = trimmed;
            }
        }
        d.auto_folder = std::move(folder);
    }
    if (call.copy) d.auto_copy = *call.copy;
    if (call.album) {
        // Reset first, so that none and a blank name both clear the album and only a real name
        // sets it again.
        d.auto_album.reset();
        if (*call.album)
            if (auto trimmed = base::trim(**call.album); !trimmed.empty())
                d.auto_album = std::string(trimmed);
    }
    if (auto saved = s.edit_prefs([&](PrefsFile& prefs) { prefs.import = d; }); !saved)
        return base::unexpected(std::move(saved.error()));
    json::Value out = json::Value::object();
    out.set("folder", text_or_null(d.auto_folder));
    out.set("copy", d.auto_copy);
    out.set("album", text_or_null(d.auto_album));
    return out;
}

// A text under `key`, none for a value of another type; nothing when the key is absent.
std::optional<std::optional<std::string>> text_or_none(const json::Value& p, std::string_view key) {
    const json::Value* v = p.find(key);
    if (!v) return std::nullopt;
    // Both branches fill the outer optional. "folder": "/in" gives a text, "folder": null gives a
    // present but empty value that clears the setting, and only an absent key gives nothing at
    // all.
    return v->is_string() ? std::optional(v->as_string()) : std::nullopt;
}

}  // namespace

CommandResult auto_import(Session& s, const json::Value& p) {
    AutoImportEdit call{.folder = text_or_none(p, "folder"), .album = text_or_none(p, "album")};
    // A "copy" that is not a boolean is ignored and the present setting stays.
    if (const json::Value* v = p.find("copy"); v && v->is_bool()) call.copy = v->as_bool();
    return auto_import_set(s, call);
}

CommandResult set_auto_import(Session& s, const AutoImportEdit& call) {
    // None is written as null and not left out, because text_or_none reads null as clearing the
    // setting and an absent key as leaving it alone.
    const auto text = [](const std::optional<std::string>& given) {
        return given ? json::Value(*given) : json::Value();
    };
    json::Value form = json::Value::object();
    if (call.folder) form.set("folder", text(*call.folder));
    if (call.copy) form.set("copy", *call.copy);
    if (call.album) form.set("album", text(*call.album));
    return run_typed(s, kAutoImport, std::move(form),
                     [&call](Session& session) { return auto_import_set(session, call); });
}

CommandResult auto_import_scan(Session& s, const json::Value& p) {
    const ImportDefaults& d = s.prefs().import;
    // Filled with the empty answer first, so that the early returns below already give a complete
    // result. Having no watched folder is not an error.
    json::Value out = json::Value::object();
    out.set("imported", json::Value::array());
    out.set("folder", text_or_null(d.auto_folder));
    if (!d.auto_folder) return out;
    const std::string folder = *d.auto_folder;

    // The paths the catalog already refers to. Files listed under one of them are passed over
    // below, and photos whose source has no path add nothing.
    std::unordered_set<std::string> known;
    for (const auto& [id, photo] : s.catalog().photos)
        if (const auto* path = photo->source.path()) known.insert(*path);

    Listing listing;
    // A listing passed in replaces the reading of the disk. Each entry is a pair such as
    // ["/in/a.jpg", 2048], and entries of another shape or without a whole-number size are
    // skipped.
    if (const json::Value* given = p.find("listing"); given && given->is_array()) {
        for (const auto& e : given->as_array()) {
            if (!e.is_array() || e.as_array().size() < 2 || !e.as_array()[0].is_string()) continue;
            if (auto size = whole(&e.as_array()[1])) listing.emplace_back(e.as_array()[0].as_string(), *size);
        }
    } else {
        auto listed = list_auto_import_folder(folder);
        if (!listed) return base::unexpected(bad(kAutoScan, std::move(listed.error())));
        listing = std::move(*listed);
    }

    // Brought to the form directly_in expects. A setting of "/in/" would otherwise never equal the
    // parent of a listed file.
    const auto watched = folder_form(folder);
    std::vector<std::string> ready;
    for (const auto& [path, size] : listing) {
        if (known.contains(path) || !directly_in(path, watched)) continue;
        // The session's working state decides from path and size whether the file is ready. Files
        // it turns down are left out of this run and cause no error.
        if (WorkState{s}.watched_size_held(path, size)) ready.push_back(path);
    }
    if (ready.empty()) return out;

    json::Value params = json::Value::object();
    json::Value paths = json::Value::array();
    for (const auto& path : ready) paths.push_back(path);
    params.set("paths", std::move(paths));
    params.set("mode", d.auto_copy ? "copy" : "add");
    // The album is kept in the settings by name, so it is looked up on every scan, ignoring ASCII
    // case and passing over folders and smart albums. The first match is sent by id, and without a
    // match the name itself is sent as "albumName".
    if (d.auto_album) {
        std::optional<catalog::AlbumId> album;
        for (const auto& [id, a] : s.catalog().albums)
            if (regular_album(a) && base::eq_ignore_ascii_case(a.name, *d.auto_album)) {
                album = id;
                break;
            }
        if (album)
            params.set("album", album->value);
        else
            params.set("albumName", *d.auto_album);
    }
    // Marked before the ways part, so files handed back to the caller under "start": false are
    // marked just like those imported here.
    for (const auto& path : ready) WorkState{s}.mark_auto_imported(path);
    // Only an explicit false hands the prepared parameters back for the caller to run. An absent
    // key or a value of another type runs the import here.
    if (const json::Value* start = p.find("start"); start && start->is_bool() && !start->as_bool()) {
        out.set("import", std::move(params));
        return out;
    }
    // An import may move the selection to its new photos, as import_batch_done does. It is put
    // back afterwards, so that an automatic import does not take users away from what they had
    // selected.
    const Selection before = s.selection();
    auto imported = s.execute(kImport, std::move(params));
    if (!imported) return base::unexpected(std::move(imported.error()));
    s.select(before);
    const json::Value* ids = imported->find("imported");
    // The ids come from the import's own report and replace the empty array set at the start. A
    // report without that key gives null.
    out.set("imported", ids ? *ids : json::Value(nullptr));
    return out;
}

}  // namespace vm::engine::cmd::library
