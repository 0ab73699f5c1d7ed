/*
 * Writes photos' XMP sidecars, reads them back into the catalog, and shows or changes the sidecar
 * preferences. Saving and reading take the target photos one by one and note a failure as a row in
 * the answer, so one bad file does not stop the rest. Saving produces files as it goes, whereas
 * reading only collects operations and commits them together at the end. The preference commands,
 * JSON and typed, all end in one helper that edits a copy and stores it. The table at the end ties
 * the JSON handlers to their command names.
 */
#include <fmt/format.h>

#include <engine/commands/develop/xmp.hpp>
#include <engine/session/session.hpp>
#include <engine/sidecar/naming.hpp>
#include <engine/sidecar/write.hpp>

namespace vm::engine::cmd::xmp {

namespace {

constexpr std::string_view kReadLabel = "Read Metadata from File";

// The row shape shared by `save` and `read`, so a caller can treat the `failed` lists of both
// alike.
json::Value failed_row(catalog::PhotoId id, std::string error) {
    json::Value row = json::Value::object();
    row.set("error", std::move(error));
    row.set("id", id.value);
    return row;
}

}  // namespace

CommandResult save(Session& s, const json::Value& p) {
    // Worked out once for the whole catalog and passed to each save, instead of being built again
    // for every photo.
    const auto owners = sidecar::StemOwners::of(s.catalog());
    json::Value written = json::Value::array();
    json::Value merged = json::Value::array();
    json::Value backups = json::Value::array();
    json::Value failed = json::Value::array();
    for (auto id : s.targets(p)) {
        // A failed save is recorded and the loop goes on. The command itself still succeeds, so
        // callers have to look at `failed`.
        auto saved = s.save_sidecar_with(id, owners);
        if (!saved) {
            failed.push_back(failed_row(id, saved.error().to_string()));
            continue;
        }
        // The path is copied into `merged` and `backups` first and moved into `written` last;
        // moving it earlier would leave the other lists with an emptied string. `written` holds
        // every success and the other two pick out some of them: of three photos with one merged
        // and one failed, `written` has two paths, `merged` one and `failed` one.
        if (saved->merged) merged.push_back(saved->path);
        if (saved->backup) {
            json::Value row = json::Value::object();
            row.set("backup", *saved->backup);
            row.set("path", saved->path);
            backups.push_back(std::move(row));
        }
        written.push_back(std::move(saved->path));
    }
    json::Value out = json::Value::object();
    out.set("backups", std::move(backups));
    out.set("failed", std::move(failed));
    out.set("merged", std::move(merged));
    out.set("written", std::move(written));
    return out;
}

// Nothing in the catalog changes inside the loop. The operations of all photos wait in `batch` and
// become one commit, thus one undo step.
CommandResult read(Session& s, const json::Value& p) {
    json::Value read_rows = json::Value::array();
    json::Value failed = json::Value::array();
    catalog::Op::Batch batch;
    for (auto id : s.targets(p)) {
        auto found = s.read_sidecar_op(id);
        // There are three outcomes: an error while reading, no error but no XMP found, and a pair
        // of the operation and the place it was read from. The first two both end up in `failed`,
        // with different texts.
        if (!found) {
            failed.push_back(failed_row(id, found.error().to_string()));
        } else if (!*found) {
            failed.push_back(failed_row(id, std::string(kNoXmp)));
        } else {
            batch.ops.push_back(std::move((*found)->first));
            json::Value row = json::Value::object();
            row.set("from", std::move((*found)->second));
            row.set("id", id.value);
            read_rows.push_back(std::move(row));
        }
    }
    // When no photo could be read there is no commit, so no empty undo step appears. If the commit
    // itself fails, the command returns that error in place of the two lists.
    if (!batch.ops.empty())
        if (auto r = s.commit(kReadLabel, catalog::Op{std::move(batch)}); !r)
            return base::unexpected(r.error());
    json::Value out = json::Value::object();
    out.set("failed", std::move(failed));
    out.set("read", std::move(read_rows));
    return out;
}

namespace {

// The preferences with the keys given changed; `write` saves them, also when no key changed them.
CommandResult changed_prefs(Session& s, const XmpPrefsEdit& call, bool write) {
    // Edits a copy, in which a preference whose key was not given keeps its present value.
    XmpPrefs next = s.prefs().xmp;
    if (call.auto_write) next.auto_write = *call.auto_write;
    if (call.naming) next.naming = *call.naming;
    // Both callers pass true whenever `call` holds a key, so a given change is never dropped here.
    // False means the call only asks for the present preferences.
    if (write)
        if (auto r = s.edit_prefs([&](PrefsFile& prefs) { prefs.xmp = next; }); !r)
            return base::unexpected(r.error());
    // Read from the session again, so the answer shows what is in force after the edit.
    return to_value(s.prefs().xmp);
}

}  // namespace

// Every key is checked before anything changes; a key of another type is left out, and any key given,
// also one of no meaning, saves the preferences.
CommandResult prefs(Session& s, const json::Value& p) {
    XmpPrefsEdit call;
    if (const json::Value* n = p.find("naming"); n && n->is_string()) {
        // An unknown word is an error, unlike a `naming` that is not a string, which is ignored.
        // The return comes before the edit, so a valid `autoWrite` in the same call is not applied
        // either.
        call.naming = sidecar::naming_from_word(n->as_string());
        if (!call.naming)
            return base::unexpected(
                bad(kPrefsName, fmt::format("unknown naming `{}` (stem|full)", n->as_string())));
    }
    if (const json::Value* a = p.find("autoWrite"); a && a->is_bool()) call.auto_write = a->as_bool();
    return changed_prefs(s, call, p.is_object() && !p.as_object().empty());
}

CommandResult set_prefs(Session& s, const XmpPrefsEdit& call) {
    // Only the keys that are set go into the form, which keeps "not given" apart from "false" for
    // `autoWrite`.
    json::Value form = json::Value::object();
    if (call.auto_write) form.set("autoWrite", *call.auto_write);
    if (call.naming) form.set("naming", std::string(sidecar::word(*call.naming)));
    // Has to be worked out before `form` is moved into `run_typed` on the next line.
    const bool write = !form.as_object().empty();
    return run_typed(s, kPrefsName, std::move(form),
                     [&](Session& session) { return changed_prefs(session, call, write); });
}

// Turns the flip into an explicit value and passes it to `prefs`, so it is saved and answered like
// any other change of the preferences.
CommandResult toggle_auto_write(Session& s, const json::Value&) {
    json::Value params = json::Value::object();
    params.set("autoWrite", !s.prefs().xmp.auto_write);
    return prefs(s, params);
}

// `kPrefsName` is also the name `set_prefs` runs under, so the typed and the JSON call count as
// the same command. Saving and reading need a selection, while the preference commands are
// available at all times.
std::vector<CommandSpec> specs() {
    return {
        {.name = "photo.saveMetadataToFile",
         .title = "Save Metadata to File",
         .menu = {"Photo"},
         .params =
             "{ids?} \u2014 writes each photo's XMP sidecar (metadata + develop settings) next to the "
             "original, merged into an existing one (other apps' data kept; an unreadable one is backed up "
             "first) \u2192 {written: [path], merged: [path], backups: [{path, backup}], failed}",
         .available = &has_selection,
         .run = &save,
         .shortcut = "Cmd+S",
         .journal = true,
         .unknown_photos_failed = true},
        {.name = "photo.readMetadataFromFile",
         .title = "Read Metadata from File",
         .menu = {"Photo"},
         .params = "{ids?} \u2014 reads each photo's XMP sidecar (or a raw/DNG's embedded XMP): metadata and "
                   "develop settings, one undo step \u2192 {read, failed}",
         .available = &has_selection,
         .run = &read,
         .journal = true,
         .unknown_photos_failed = true},
        {.name = kPrefsName,
         .title = "XMP Sidecar Preferences",
         .params = "{autoWrite?: bool, naming?: stem (IMG_1.xmp, default) | full (IMG_1.CR3.xmp)} \u2192 "
                   "current preferences (saved with the library)",
         .available = &always,
         .run = &prefs,
         .journal = true},
        {.name = "library.toggleAutoWriteXmp",
         .title = "Automatically Write Changes into XMP",
         .menu = {"File"},
         .params = "{} \u2192 {autoWrite}",
         .available = &always,
         .run = &toggle_auto_write,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::xmp
