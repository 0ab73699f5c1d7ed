// The library area's table, its predicate and the readers its handlers share.

#include <fmt/format.h>

#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>

#include "library_handlers.hpp"

namespace vm::engine::cmd::library {

// Reads an optional whole number from a command's parameters. It takes the pointer that `find`
// returns, so a handler can pass the lookup straight in without testing it. A missing key and a
// value of another kind both come back as nullopt; a handler that must tell "absent" from "wrong
// type" has to look at the value itself, as library.forgetLocal does for its `days`.
std::optional<std::uint64_t> whole(const json::Value* v) {
    // The null test has to stand first, because `kind()` is called through the pointer. Only the
    // unsigned kind passes: a negative number, a string such as "7" and a JSON null all end here.
    if (!v || v->kind() != json::Kind::U64) return std::nullopt;
    // The full 64-bit value is handed on without a range check, so a caller that stores it in a
    // narrower type has to clamp or refuse it before the cast. Zero is an ordinary result and
    // differs from nullopt.
    return v->as_u64();
}

// Takes the album a command works on from the key `id`. The result says only that a number was
// given: the catalog isn't asked, so whether such an album exists is still open when this returns.
// `command` is the name handed to `bad` for the error, so each handler passes its own.
Expected<catalog::AlbumId> album_id(const json::Value& params, std::string_view command) {
    // The test is on the optional and not on the number, so {"id": 7} gives album 7 and {"id": 0}
    // gives album 0, while {"id": "7"} and {} fall through to the error. Writing the test on the
    // number itself would turn 0 into a missing id.
    if (auto n = whole(params.find("id"))) return catalog::AlbumId{*n};
    // Because `whole` folds both cases into nullopt, an `id` of the wrong type is reported with
    // the same words as one that isn't there.
    return base::unexpected(bad(command, "missing album `id`"));
}

// Checks a list of ids against the catalog and changes nothing. A handler that calls it before its
// first change can refuse a list as a whole instead of stopping halfway through. The answer holds
// for the catalog as it is at the call; after photos are removed, the ids have to be checked
// again.
Expected<void> known_photos(const Session& s, const std::vector<catalog::PhotoId>& ids) {
    // The walk stops at the first id without a record, and the error names that one alone. With
    // ids 3, 9 and 12 and no photo 9, the error is about 9 and 12 is never looked up. An id given
    // twice is simply looked up twice and passes. The catalog's own message is wrapped in an
    // EngineError, so callers get the engine's error type.
    for (const catalog::PhotoId id : ids)
        if (!s.catalog().photo(id))
            return base::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(id).message()));
    // An empty list reaches this line as well and counts as success. A command that needs at least
    // one photo has to test for that separately.
    return {};
}

// Builds a reply of a single number under a key of the caller's choice: count_object("changed", 3)
// gives {"changed": 3}. A count of 0 is written out and not dropped, so whoever reads the reply
// can tell "nothing to do" from a key that is missing.
json::Value count_object(std::string_view key, std::uint64_t n) {
    json::Value out = json::Value::object();
    // The view is copied into a string of its own, so the caller's text need not outlive the call.
    out.set(std::string(key), n);
    return out;
}

// Replaces the whole selection with the first photo in view, or with an empty selection when the
// view shows nothing. Without the empty case, a view without photos would keep the earlier
// selection, and commands on the selection would act on photos that are no longer shown. It reads
// the view at the moment of the call, so a handler that changes the source, the filter or the sort
// has to do so first.
void select_first_visible(Session& s) {
    // The list is fetched once and kept in a local, so the emptiness test and `front()` look at
    // the same list. The test is required: `front()` on an empty list is undefined behavior.
    auto shown = s.visible();
    if (shown->empty())
        s.select(Selection{});
    else
        s.select(Selection::single(shown->front()));
}

// Predicate for commands that need a library on disk; in the table below library.compact uses it.
// The result reads the other way round from a bool: nullopt means the command may run, and a text
// is the reason why it may not. A predicate is given the session but not the parameters, so a
// check that depends on a parameter belongs in the handler.
Availability has_library(const Session& s) {
    // Asks for a library on disk and for nothing else: an empty library passes, and a session held
    // in memory doesn't, however many photos it has.
    if (s.library_on_disk()) return std::nullopt;
    // The text is the reason for the refusal, so it is worded for a reader and not as a code.
    return "no library is open (in-memory session)";
}

namespace {
// The selection's photos, and the one made active.
constexpr IdKey kSelectKeys[] = {{"ids", Names::photos}, {"active", Names::photo}};
// The album ("id") and the photo that becomes its cover.
constexpr IdKey kCoverKeys[] = {{"ids", Names::photos}, {"id", Names::own}, {"photo", Names::photo}};
}  // namespace

// Builds the area's command table afresh on each call. A row joins a command's name to its handler
// in `run` and to the predicate in `available`. `params` is a description in a shorthand for
// people, not JSON, so a parameter added to a handler has to be written into it by hand. The
// initializers name their fields, and C++ wants them in the order in which CommandSpec declares
// them: `id_keys`, `defer` and `reads_only` come after `journal`, and `shortcut` before it. A
// field left out takes its default, so a row without `menu` or `shortcut` is complete.
std::vector<CommandSpec> specs() {
    // `journal` doesn't mean "changes photos": library.select and library.sort set it as well,
    // while rows that answer a question, such as library.groups or library.importPreview, have it
    // false. Nor does false imply `reads_only`, which library.info alone sets here. A row whose
    // `id` is an album's carries `id_keys`; photo.removeRegion and photo.setRegion, whose `id` is
    // a photo's, don't, so a new album command needs the entry. `menu` is a path from the outside
    // in: {"Photo", "Set Flag"} puts the command in a submenu of Photo. library.import is the one
    // row with `defer`.
    return {
        {.name = "library.source",
         .title = "Show Source",
         .params = "{kind: all|recentlyAdded|album|recentlyDeleted|picks|missing|libraryFolder, id?: "
                   "albumId, path?: a path from library.folders (for libraryFolder)}",
         .available = &always,
         .run = &source,
         .journal = true,
         .id_keys = kOwnIdKeys},
        {.name = "library.filter",
         .title = "Filter",
         .params = "partial Filter: {text?, rating?, ratingOp?: atLeast|exactly|atMost, flag?: "
                   "pick|reject|none|null, label?, kind?, merged?: hdr|panorama|hdrPanorama|any, edited?, "
                   "date?, libraryFolder?: a path from library.folders, keyword?, person?, camera?}",
         .available = &always,
         .run = &filter,
         .journal = true},
        {.name = "library.folders",
         .title = "Library Folders",
         .params = "{} \u2192 [{name, path, count, own, volume, selectable, children}] the disks and the "
                   "folders the library's photos were imported from, with photo counts (subfolders included "
                   "in `count`); show one with library.source {kind: libraryFolder, path} (rows with "
                   "selectable false only open)",
         .available = &always,
         .run = &folders,
         .journal = false},
        {.name = "library.removeFolder",
         .title = "Remove Folder from Library",
         .params = "{path, disk?: bool} \u2014 move the library photos imported from this folder (and the "
                   "folders inside it) to Recently Deleted; one undo step, no file is touched. A whole disk "
                   "or share (`/Volumes/nas`, `C:\\`, `\\\\srv\\share`) goes only with `disk: true`, the "
                   "startup disk never \u2192 {removed}",
         .available = &always,
         .run = &remove_folder,
         .journal = true},
        {.name = "library.clearFilter",
         .title = "Clear Filters",
         .menu = {"View"},
         .params = "{}",
         .available = &always,
         .run = &clear_filter,
         .journal = true},
        {.name = "library.sort",
         .title = "Sort",
         .menu = {"View", "Sort"},
         .params = "{key?: captureDate|importDate|editDate|fileName|rating|fileSize|random, ascending?: "
                   "bool, group?: auto|none|day|month|year, seed?: u64 (the shuffle `random` gives)}",
         .available = &always,
         .run = &sort,
         .journal = true},
        {.name = "library.shuffle",
         .title = "Reshuffle",
         .menu = {"View", "Sort"},
         .params = "{seed?: 0..2^53-1} \u2014 sort at random; without `seed` a new shuffle each time",
         .available = &always,
         .run = &shuffle,
         .journal = true},
        {.name = "library.groups",
         .title = "Date Groups",
         .params = "{by?: day|month|year (default: the sort's grouping; auto = day)} \u2192 [{key, label, "
                   "start, count}] date headers of the grid",
         .available = &always,
         .run = &groups,
         .journal = false},
        {.name = "library.select",
         .title = "Select Photos",
         .params = "{ids: [id], active?: id, mode?: replace|add|toggle|range} \u2014 every id must be a "
                   "photo of the library",
         .available = &always,
         .run = &select,
         .journal = true,
         .id_keys = kSelectKeys},
        {.name = "library.selectAll",
         .title = "Select All",
         .menu = {"Edit"},
         .params = "{}",
         .available = &always,
         .run = &select_all,
         .shortcut = "Cmd+A",
         .journal = true},
        {.name = "library.devices",
         .title = "Cameras and Cards",
         .params =
             "{} \u2192 [{name, path (its DCIM folder), root}] \u2014 mounted volumes with a DCIM folder",
         .available = &always,
         .run = &devices,
         .journal = false},
        {.name = "photo.copyMetadata",
         .title = "Copy Metadata",
         .menu = {"Photo"},
         .params = "{} \u2014 title, caption, copyright (notice, status, usage terms, info URL), creator, "
                   "location and keywords of the active photo",
         .available = &has_active,
         .run = &copy_metadata,
         .journal = false},
        {.name = "photo.pasteMetadata",
         .title = "Paste Metadata",
         .menu = {"Photo"},
         .params = "{ids?, fields?: "
                   "[title|caption|copyright|copyrightStatus|usageTerms|copyrightUrl|creator|location|"
                   "keywords] (default: all copied)}",
         .available = &has_selection,
         .run = &paste_metadata,
         .journal = true},
        {.name = "library.selectBy",
         .title = "Select by Flag, Rating or Label",
         .params = "{flag?: pick|reject|none, rating?: 0..5, ratingOp?: gte|eq|lte (default gte), label?: "
                   "red|\u2026|none, add?: bool (extend the selection)} \u2014 among the photos in view",
         .available = &always,
         .run = &select_by,
         .journal = true},
        {.name = "library.selectNone",
         .title = "Deselect All",
         .menu = {"Edit"},
         .params = "{}",
         .available = &always,
         .run = &select_none,
         .shortcut = "Cmd+Shift+A",
         .journal = true},
        {.name = "library.next",
         .title = "Next Photo",
         .params = "{}",
         .available = &always,
         .run = &next,
         .shortcut = "Right",
         .journal = true},
        {.name = "library.previous",
         .title = "Previous Photo",
         .params = "{}",
         .available = &always,
         .run = &previous,
         .shortcut = "Left",
         .journal = true},
        {.name = "photo.rate",
         .title = "Set Rating",
         .menu = {"Photo", "Set Rating"},
         .params = "{rating: 0..5, ids?, advance?: bool}",
         .available = &has_selection,
         .run = &rate,
         .journal = true},
        {.name = "photo.flag",
         .title = "Set Flag",
         .menu = {"Photo", "Set Flag"},
         .params = "{flag: pick|reject|none, ids?, advance?: bool}",
         .available = &has_selection,
         .run = &flag,
         .journal = true},
        {.name = "photo.pick",
         .title = "Flag as Pick",
         .menu = {"Photo", "Set Flag"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &pick,
         .shortcut = "P",
         .journal = true},
        {.name = "photo.reject",
         .title = "Flag as Reject",
         .menu = {"Photo", "Set Flag"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &reject,
         .shortcut = "X",
         .journal = true},
        {.name = "photo.unflag",
         .title = "Unflag",
         .menu = {"Photo", "Set Flag"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &unflag,
         .shortcut = "U",
         .journal = true},
        {.name = "photo.label",
         .title = "Set Color Label",
         .menu = {"Photo", "Set Color Label"},
         .params = "{label: red|yellow|green|blue|purple|none, ids?}",
         .available = &has_selection,
         .run = &label,
         .journal = true},
        {.name = "photo.rotateLeft",
         .title = "Rotate Left",
         .menu = {"Photo"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &rotate_left,
         .shortcut = "Cmd+[",
         .journal = true},
        {.name = "photo.rotateRight",
         .title = "Rotate Right",
         .menu = {"Photo"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &rotate_right,
         .shortcut = "Cmd+]",
         .journal = true},
        {.name = "photo.flipHorizontal",
         .title = "Flip Horizontal",
         .menu = {"Photo"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &flip_horizontal,
         .journal = true},
        {.name = "photo.flipVertical",
         .title = "Flip Vertical",
         .menu = {"Photo"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &flip_vertical,
         .journal = true},
        {.name = "photo.removeRegion",
         .title = "Remove Face Box",
         .params =
             "{id?, index} \u2014 remove one face / pet region (by its position in the photo's regions) from "
             "the photo in the catalog; undoable. The XMP sidecar is never rewritten for this, even with "
             "auto-write on, so reading the metadata from the file brings the region back",
         .available = &always,
         .run = &remove_region,
         .journal = true},
        {.name = "photo.setRegion",
         .title = "Resize Face Box",
         .params = "{id?, index, rect: {x0, y0, x1, y1}} \u2014 set one face / pet region's box (normalized, "
                   "in the photo's upright frame; clamped to the photo, at least 0.5 % each way) in the "
                   "catalog; undoable. Like photo.removeRegion it never rewrites the XMP sidecar",
         .available = &always,
         .run = &set_region,
         .journal = true},
        {.name = "photo.delete",
         .title = "Delete Photo",
         .menu = {"Photo"},
         .params = "{ids?} \u2014 moves to Recently Deleted",
         .available = &has_selection,
         .run = &delete_photos,
         .shortcut = "Delete",
         .journal = true},
        {.name = "photo.restore",
         .title = "Restore",
         .menu = {"Photo"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &restore,
         .journal = true},
        {.name = "library.emptyRecentlyDeleted",
         .title = "Empty Recently Deleted",
         .menu = {"Photo"},
         .params = "{} \u2192 {deleted} \u2014 removes every photo in Recently Deleted from the library "
                   "(files on disk stay)",
         .available = &always,
         .run = &empty_recently_deleted,
         .journal = true},
        {.name = "photo.deletePermanently",
         .title = "Delete Permanently",
         .menu = {"Photo"},
         .params = "{ids?}",
         .available = &has_selection,
         .run = &delete_permanently,
         .journal = true},
        {.name = "photo.setMeta",
         .title = "Edit Info",
         .params = "{ids?, title?, caption?, altText?, extendedDescription?, copyright?, copyrightStatus?: "
                   "unknown|copyrighted|publicDomain, usageTerms?, copyrightUrl?, creator?, location?, "
                   "city?, state?, country?, gps?: \"lat, lon\" | [lat, lon] | null, keywords?: [..], "
                   "addKeywords?: [..], removeKeywords?: [..]}",
         .available = &has_selection,
         .run = &set_meta,
         .journal = true},
        {.name = "album.create",
         .title = "New Album",
         .menu = {"File"},
         .params = "{name, parent?: folderId, folder?: bool, addSelected?: bool}",
         .available = &always,
         .run = &album_create,
         .journal = true},
        {.name = "album.createSmart",
         .title = "New Smart Album\u2026",
         .params = "{name, rules?: partial Filter (rating, ratingOp, flag, label, kind, edited, keyword, "
                   "camera, lens, dateFrom, dateTo, date, text, album, ruleSet: {match: all|any|none, rules: "
                   "[{field, op, value} | {group: ruleSet}]} \u2014 see album.ruleFields), parent?: "
                   "folderId} \u2014 without `rules`, saves the current view (source + filter)",
         .available = &always,
         .run = &create_smart,
         .journal = true},
        {.name = "album.ruleFields",
         .title = "Smart Album Rule Fields",
         .params = "{} \u2192 [{field, label, kind, ops: [{op, label}], choices?}] for ruleSet rules",
         .available = &always,
         .run = &rule_fields,
         .journal = false},
        {.name = "album.setRules",
         .title = "Edit Smart Album",
         .params = "{id, rules?: partial Filter merged onto the current rules (null clears a field), "
                   "replace?: bool, fromView?: bool (use the current view)}",
         .available = &always,
         .run = &set_rules,
         .journal = true,
         .id_keys = kOwnIdKeys},
        {.name = "album.rename",
         .title = "Rename Album",
         .params = "{id, name}",
         .available = &always,
         .run = &album_rename,
         .journal = true,
         .id_keys = kOwnIdKeys},
        {.name = "album.delete",
         .title = "Delete Album",
         .params = "{id}",
         .available = &always,
         .run = &album_delete,
         .journal = true,
         .id_keys = kOwnIdKeys},
        {.name = "album.move",
         .title = "Move Album",
         .params = "{id, parent?: folderId|null}",
         .available = &always,
         .run = &album_move,
         .journal = true,
         .id_keys = kOwnIdKeys},
        {.name = "album.reorder",
         .title = "Reorder Album",
         .params = "{id, parent?: folderId|null, before?: albumId|null} \u2014 places the album (or folder) "
                   "in `parent` (default: where it is; null: the top level) before the sibling `before` of "
                   "the same kind, or last of its kind; the folder is then ordered by hand. One undo step. "
                   "\u2192 {changed}: how many edits it took (0: already there)",
         .available = &always,
         .run = &album_reorder,
         .journal = true,
         .id_keys = kOwnIdKeys},
        {.name = "album.sort",
         .title = "Sort Albums by Name",
         .params =
             "{parent?: folderId|null} \u2014 drops the hand order of the albums inside the folder (default: "
             "the top level), so they are listed by name \u2192 {changed}: how many albums lost their place",
         .available = &always,
         .run = &album_sort,
         .journal = true},
        {.name = "album.addPhotos",
         .title = "Add to Album",
         .menu = {"Photo"},
         .params = "{id: albumId, ids?: [photoIds]} (default: selection)",
         .available = &has_selection,
         .run = &album_add_photos,
         .journal = true,
         .id_keys = kOwnIdKeys},
        {.name = "album.toggleTarget",
         .title = "Add to Target Album",
         .params = "{ids?} \u2014 B: adds the photos to the target album (the Quick Collection unless one is "
                   "set), or removes them when they're all in it \u2192 {album, added}",
         .available = &has_selection,
         .run = &toggle_target,
         .journal = true},
        {.name = "album.setTarget",
         .title = "Set as Target Album",
         .params = "{id: albumId | null} (null = the Quick Collection)",
         .available = &always,
         .run = &set_target,
         .journal = true,
         .id_keys = kOwnIdKeys},
        {.name = "album.clearQuick",
         .title = "Clear Quick Collection",
         .params = "{}",
         .available = &always,
         .run = &clear_quick,
         .journal = true},
        {.name = "library.autoImport",
         .title = "Auto Import Settings",
         .params = "{folder?: path | null (off), copy?: bool (copy into the library's Originals, else add in "
                   "place), album?: name | null} \u2014 a watched folder whose new photos are added as they "
                   "arrive (library.autoImportScan; the app scans every few seconds) \u2192 the settings",
         .available = &always,
         .run = &auto_import,
         .journal = true},
        {.name = "library.autoImportScan",
         .title = "Auto Import Now",
         .params =
             "{listing?: [[path, size]] (the folder as listed by the caller, e.g. on a worker thread), "
             "start?: bool (false: return the `library.import` params as `import` instead of importing)} "
             "\u2014 add the watched folder's new photos (files the library doesn't have yet; partial / "
             "still-copying files wait for the next scan) \u2192 {imported, folder, import?}",
         .available = &always,
         .run = &auto_import_scan,
         .journal = true},
        {.name = "album.removePhotos",
         .title = "Remove from Album",
         .params = "{id: albumId, ids?}",
         .available = &has_selection,
         .run = &album_remove_photos,
         .journal = true,
         .id_keys = kOwnIdKeys},
        {.name = "album.setCover",
         .title = "Set as Album Cover",
         .params = "{id: albumId, photo?: photoId}",
         .available = &has_active,
         .run = &album_set_cover,
         .journal = true,
         .id_keys = kCoverKeys},
        {.name = "library.inspectLightroom",
         .title = "Inspect Lightroom Catalog",
         .params = "{path: .lrcat} \u2192 {photos, collections, missing, warnings}; read-only, no Lightroom "
                   "required",
         .available = &always,
         .run = &inspect_lightroom,
         .journal = false},
        {.name = "library.importLightroom",
         .title = "Import Lightroom Catalog",
         .params =
             "{path: .lrcat, updateExisting?: false}; direct import of paths, ratings, flags, metadata, "
             "keywords, collections, virtual copies & mapped edits. Archives source settings/history first. "
             "Existing edited photos are preserved unless updateExisting=true; source catalog is read-only.",
         .available = &always,
         .run = &import_lightroom,
         .journal = true},
        {.name = "library.importPreview",
         .title = "Review Import",
         .params = "{paths: [file or folder (recursive)]} \u2192 {candidates: [{path, name, format, kind, "
                   "width, height, fileSize, captured, duplicate?: path|content, existing?, error?, "
                   "previewOnly?: why a raw can only be shown from its embedded preview}], duplicates, "
                   "scanned} \u2014 nothing is added",
         .available = &always,
         .run = &import_preview,
         .journal = false},
        {.name = "library.import",
         .title = "Import Photos",
         .menu = {"File"},
         .params =
             "{paths: [file or folder (recursive)], mode?: add|copy|move (add = reference the files in "
             "place; copy = into the library's Originals/YYYY/YYYY-MM-DD/; move = as copy, then each "
             "original and its XMP sidecars are removed from the source \u2014 only after the copy is "
             "verified (a hard link on the same volume, else copied, synced and compared byte for byte) and "
             "its catalog record is saved; failed, duplicate and unchecked files keep their sources; a taken "
             "name gets -1, -2\u2026; undo removes the photos from the library but leaves the files at the "
             "destination), destination?: folder for copies / moves, organize?: date (YYYY/YYYY-MM-DD) | "
             "month (YYYY/YYYY-MM) | flat | a folder template, e.g. `{date:%Y}/{date:%Y%m%d}` \u2192 "
             "2026/20260114 (the template's `/` make the folders, each level expanded with the rename tokens "
             "and made a safe folder name: never outside the destination; must be relative, no `..`; a level "
             "with missing metadata is `unknown`) \u2014 dated by capture time, else the import time, "
             "rename?: file-name template for copies, original extension added (tokens: {name} {num} {seq} "
             "{seq:N} {date} {date:%Y%m%d} {folder} {camera} {lens} {iso} {rating} {title} {creator} {ext}; "
             "photo.renameTokens explains each; blank = keep names), renameStart?: 1, metadataPreset?: name, "
             "dng?: bool (copy raws as DNG; copy only), local?: bool (browsing: the photos stay out of the "
             "library, like library.browse; not with move), album?: albumId, albumName?: new album, preset?: "
             "presetId, keywords?: [..], onDeleted?: skip|restore|fresh (a file that is in Recently Deleted: "
             "skip = leave it there and say so, restore = bring the photo back with its edits, fresh = "
             "delete the trashed record and import the file as new)} \u2192 {imported, duplicates: [{path, "
             "existing, reason, existingDeleted?}], restored?: [photoId], failed, moved?: [{from, to, "
             "sidecars?}], kept?: [{path, reason}] (move: sources left in place and why), album?}",
         .available = &always,
         .run = &import_photos,
         .shortcut = "Cmd+Shift+I",
         .journal = true,
         .defer = {.kind = Defer::Kind::import}},
        {.name = "library.info",
         .title = "Library Info",
         .params = "{}",
         .available = &always,
         .run = &info,
         .journal = false,
         .reads_only = true},
        {.name = "library.compact",
         .title = "Optimize Library",
         .menu = {"File"},
         .params = "{}",
         .available = &has_library,
         .run = &compact,
         .journal = true},
        {.name = "library.clearPreviews",
         .title = "Clear Preview Cache",
         .menu = {"File"},
         .params = "{}",
         .available = &always,
         .run = &clear_previews,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::library
