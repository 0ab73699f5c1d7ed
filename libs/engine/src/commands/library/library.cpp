// The library area's table, its predicate and the readers its handlers share.

#include <fmt/format.h>

#include <engine/commands/library.hpp>
#include <engine/session.hpp>

#include "library_handlers.hpp"
#include "session_access.hpp"

namespace vm::engine::cmd::library {

std::optional<std::uint64_t> whole(const json::Value* v) {
    if (!v || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

Expected<catalog::AlbumId> album_id(const json::Value& params, std::string_view command) {
    if (auto n = whole(params.find("id"))) return catalog::AlbumId{*n};
    return base::unexpected(bad(command, "missing album `id`"));
}

Expected<void> known_photos(const Session& s, const std::vector<catalog::PhotoId>& ids) {
    for (const catalog::PhotoId id : ids)
        if (!s.catalog().photo(id))
            return base::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(id).message()));
    return {};
}

json::Value count_object(std::string_view key, std::uint64_t n) {
    json::Value out = json::Value::object();
    out.set(std::string(key), n);
    return out;
}

void select_first_visible(Session& s) {
    auto shown = s.visible();
    if (shown->empty())
        s.select(Selection{});
    else
        s.select(Selection::single(shown->front()));
}

Availability has_library(const Session& s) {
    if (s.library_on_disk()) return std::nullopt;
    return "no library is open (in-memory session)";
}

std::vector<CommandSpec> specs() {
    return {
        {"library.source",
         "Show Source",
         {},
         "{kind: all|recentlyAdded|album|recentlyDeleted|picks|missing|libraryFolder, id?: albumId, path?: a "
         "path from library.folders (for libraryFolder)}",
         &always,
         &source,
         std::nullopt,
         true},
        {"library.filter",
         "Filter",
         {},
         "partial Filter: {text?, rating?, ratingOp?: atLeast|exactly|atMost, flag?: pick|reject|none|null, "
         "label?, kind?, merged?: hdr|panorama|hdrPanorama|any, edited?, date?, libraryFolder?: a path from "
         "library.folders, keyword?, person?, camera?}",
         &always,
         &filter,
         std::nullopt,
         true},
        {"library.folders",
         "Library Folders",
         {},
         "{} \u2192 [{name, path, count, own, volume, selectable, children}] the disks and the folders the "
         "library's photos were imported from, with photo counts (subfolders included in `count`); show one "
         "with library.source {kind: libraryFolder, path} (rows with selectable false only open)",
         &always,
         &folders,
         std::nullopt,
         false},
        {"library.removeFolder",
         "Remove Folder from Library",
         {},
         "{path, disk?: bool} \u2014 move the library photos imported from this folder (and the folders "
         "inside it) to Recently Deleted; one undo step, no file is touched. A whole disk or share "
         "(`/Volumes/nas`, `C:\\`, `\\\\srv\\share`) goes only with `disk: true`, the startup disk never "
         "\u2192 {removed}",
         &always,
         &remove_folder,
         std::nullopt,
         true},
        {"library.clearFilter", "Clear Filters", {"View"}, "{}", &always, &clear_filter, std::nullopt, true},
        {"library.sort",
         "Sort",
         {"View", "Sort"},
         "{key?: captureDate|importDate|editDate|fileName|rating|fileSize|random, ascending?: bool, group?: "
         "auto|none|day|month|year, seed?: u64 (the shuffle `random` gives)}",
         &always,
         &sort,
         std::nullopt,
         true},
        {"library.shuffle",
         "Reshuffle",
         {"View", "Sort"},
         "{seed?: 0..2^53-1} \u2014 sort at random; without `seed` a new shuffle each time",
         &always,
         &shuffle,
         std::nullopt,
         true},
        {"library.groups",
         "Date Groups",
         {},
         "{by?: day|month|year (default: the sort's grouping; auto = day)} \u2192 [{key, label, start, "
         "count}] date headers of the grid",
         &always,
         &groups,
         std::nullopt,
         false},
        {"library.select",
         "Select Photos",
         {},
         "{ids: [id], active?: id, mode?: replace|add|toggle|range} \u2014 every id must be a photo of the "
         "library",
         &always,
         &select,
         std::nullopt,
         true},
        {"library.selectAll", "Select All", {"Edit"}, "{}", &always, &select_all, "Cmd+A", true},
        {"library.devices",
         "Cameras and Cards",
         {},
         "{} \u2192 [{name, path (its DCIM folder), root}] \u2014 mounted volumes with a DCIM folder",
         &always,
         &devices,
         std::nullopt,
         false},
        {"photo.copyMetadata",
         "Copy Metadata",
         {"Photo"},
         "{} \u2014 title, caption, copyright (notice, status, usage terms, info URL), creator, location and "
         "keywords of the active photo",
         &has_active,
         &copy_metadata,
         std::nullopt,
         false},
        {"photo.pasteMetadata",
         "Paste Metadata",
         {"Photo"},
         "{ids?, fields?: [title|caption|copyright|copyrightStatus|usageTerms|copyrightUrl|creator|location|"
         "keywords] (default: all copied)}",
         &has_selection,
         &paste_metadata,
         std::nullopt,
         true},
        {"library.selectBy",
         "Select by Flag, Rating or Label",
         {},
         "{flag?: pick|reject|none, rating?: 0..5, ratingOp?: gte|eq|lte (default gte), label?: "
         "red|\u2026|none, add?: bool (extend the selection)} \u2014 among the photos in view",
         &always,
         &select_by,
         std::nullopt,
         true},
        {"library.selectNone", "Deselect All", {"Edit"}, "{}", &always, &select_none, "Cmd+Shift+A", true},
        {"library.next", "Next Photo", {}, "{}", &always, &next, "Right", true},
        {"library.previous", "Previous Photo", {}, "{}", &always, &previous, "Left", true},
        {"photo.rate",
         "Set Rating",
         {"Photo", "Set Rating"},
         "{rating: 0..5, ids?, advance?: bool}",
         &has_selection,
         &rate,
         std::nullopt,
         true},
        {"photo.flag",
         "Set Flag",
         {"Photo", "Set Flag"},
         "{flag: pick|reject|none, ids?, advance?: bool}",
         &has_selection,
         &flag,
         std::nullopt,
         true},
        {"photo.pick", "Flag as Pick", {"Photo", "Set Flag"}, "{ids?}", &has_selection, &pick, "P", true},
        {"photo.reject",
         "Flag as Reject",
         {"Photo", "Set Flag"},
         "{ids?}",
         &has_selection,
         &reject,
         "X",
         true},
        {"photo.unflag", "Unflag", {"Photo", "Set Flag"}, "{ids?}", &has_selection, &unflag, "U", true},
        {"photo.label",
         "Set Color Label",
         {"Photo", "Set Color Label"},
         "{label: red|yellow|green|blue|purple|none, ids?}",
         &has_selection,
         &label,
         std::nullopt,
         true},
        {"photo.rotateLeft", "Rotate Left", {"Photo"}, "{ids?}", &has_selection, &rotate_left, "Cmd+[", true},
        {"photo.rotateRight",
         "Rotate Right",
         {"Photo"},
         "{ids?}",
         &has_selection,
         &rotate_right,
         "Cmd+]",
         true},
        {"photo.flipHorizontal",
         "Flip Horizontal",
         {"Photo"},
         "{ids?}",
         &has_selection,
         &flip_horizontal,
         std::nullopt,
         true},
        {"photo.flipVertical",
         "Flip Vertical",
         {"Photo"},
         "{ids?}",
         &has_selection,
         &flip_vertical,
         std::nullopt,
         true},
        {"photo.removeRegion",
         "Remove Face Box",
         {},
         "{id?, index} \u2014 remove one face / pet region (by its position in the photo's regions) from the "
         "photo in the catalog; undoable. The XMP sidecar is never rewritten for this, even with auto-write "
         "on, so reading the metadata from the file brings the region back",
         &always,
         &remove_region,
         std::nullopt,
         true},
        {"photo.setRegion",
         "Resize Face Box",
         {},
         "{id?, index, rect: {x0, y0, x1, y1}} \u2014 set one face / pet region's box (normalized, in the "
         "photo's upright frame; clamped to the photo, at least 0.5 % each way) in the catalog; undoable. "
         "Like photo.removeRegion it never rewrites the XMP sidecar",
         &always,
         &set_region,
         std::nullopt,
         true},
        {"photo.delete",
         "Delete Photo",
         {"Photo"},
         "{ids?} \u2014 moves to Recently Deleted",
         &has_selection,
         &delete_photos,
         "Delete",
         true},
        {"photo.restore", "Restore", {"Photo"}, "{ids?}", &has_selection, &restore, std::nullopt, true},
        {"library.emptyRecentlyDeleted",
         "Empty Recently Deleted",
         {"Photo"},
         "{} \u2192 {deleted} \u2014 removes every photo in Recently Deleted from the library (files on disk "
         "stay)",
         &always,
         &empty_recently_deleted,
         std::nullopt,
         true},
        {"photo.deletePermanently",
         "Delete Permanently",
         {"Photo"},
         "{ids?}",
         &has_selection,
         &delete_permanently,
         std::nullopt,
         true},
        {"photo.setMeta",
         "Edit Info",
         {},
         "{ids?, title?, caption?, altText?, extendedDescription?, copyright?, copyrightStatus?: "
         "unknown|copyrighted|publicDomain, usageTerms?, copyrightUrl?, creator?, location?, city?, state?, "
         "country?, gps?: \"lat, lon\" | [lat, lon] | null, keywords?: [..], addKeywords?: [..], "
         "removeKeywords?: [..]}",
         &has_selection,
         &set_meta,
         std::nullopt,
         true},
        {"album.create",
         "New Album",
         {"File"},
         "{name, parent?: folderId, folder?: bool, addSelected?: bool}",
         &always,
         &album_create,
         std::nullopt,
         true},
        {"album.createSmart",
         "New Smart Album\u2026",
         {},
         "{name, rules?: partial Filter (rating, ratingOp, flag, label, kind, edited, keyword, camera, lens, "
         "dateFrom, dateTo, date, text, album, ruleSet: {match: all|any|none, rules: [{field, op, value} | "
         "{group: ruleSet}]} \u2014 see album.ruleFields), parent?: folderId} \u2014 without `rules`, saves "
         "the "
         "current view (source + filter)",
         &always,
         &create_smart,
         std::nullopt,
         true},
        {"album.ruleFields",
         "Smart Album Rule Fields",
         {},
         "{} \u2192 [{field, label, kind, ops: [{op, label}], choices?}] for ruleSet rules",
         &always,
         &rule_fields,
         std::nullopt,
         false},
        {"album.setRules",
         "Edit Smart Album",
         {},
         "{id, rules?: partial Filter merged onto the current rules (null clears a field), replace?: bool, "
         "fromView?: bool (use the current view)}",
         &always,
         &set_rules,
         std::nullopt,
         true},
        {"album.rename", "Rename Album", {}, "{id, name}", &always, &album_rename, std::nullopt, true},
        {"album.delete", "Delete Album", {}, "{id}", &always, &album_delete, std::nullopt, true},
        {"album.move",
         "Move Album",
         {},
         "{id, parent?: folderId|null}",
         &always,
         &album_move,
         std::nullopt,
         true},
        {"album.reorder",
         "Reorder Album",
         {},
         "{id, parent?: folderId|null, before?: albumId|null} \u2014 places the album (or folder) in "
         "`parent` "
         "(default: where it is; null: the top level) before the sibling `before` of the same kind, or last "
         "of its kind; the folder is then ordered by hand. One undo step. \u2192 {changed}: how many edits "
         "it took (0: already there)",
         &always,
         &album_reorder,
         std::nullopt,
         true},
        {"album.sort",
         "Sort Albums by Name",
         {},
         "{parent?: folderId|null} \u2014 drops the hand order of the albums inside the folder (default: the "
         "top level), so they are listed by name \u2192 {changed}: how many albums lost their place",
         &always,
         &album_sort,
         std::nullopt,
         true},
        {"album.addPhotos",
         "Add to Album",
         {"Photo"},
         "{id: albumId, ids?: [photoIds]} (default: selection)",
         &has_selection,
         &album_add_photos,
         std::nullopt,
         true},
        {"album.toggleTarget",
         "Add to Target Album",
         {},
         "{ids?} \u2014 B: adds the photos to the target album (the Quick Collection unless one is set), or "
         "removes them when they're all in it \u2192 {album, added}",
         &has_selection,
         &toggle_target,
         std::nullopt,
         true},
        {"album.setTarget",
         "Set as Target Album",
         {},
         "{id: albumId | null} (null = the Quick Collection)",
         &always,
         &set_target,
         std::nullopt,
         true},
        {"album.clearQuick", "Clear Quick Collection", {}, "{}", &always, &clear_quick, std::nullopt, true},
        {"library.autoImport",
         "Auto Import Settings",
         {},
         "{folder?: path | null (off), copy?: bool (copy into the library's Originals, else add in place), "
         "album?: name | null} \u2014 a watched folder whose new photos are added as they arrive "
         "(library.autoImportScan; the app scans every few seconds) \u2192 the settings",
         &always,
         &auto_import,
         std::nullopt,
         true},
        {"library.autoImportScan",
         "Auto Import Now",
         {},
         "{listing?: [[path, size]] (the folder as listed by the caller, e.g. on a worker thread), start?: "
         "bool (false: return the `library.import` params as `import` instead of importing)} \u2014 add the "
         "watched folder's new photos (files the library doesn't have yet; partial / still-copying files "
         "wait for the next scan) \u2192 {imported, folder, import?}",
         &always,
         &auto_import_scan,
         std::nullopt,
         true},
        {"album.removePhotos",
         "Remove from Album",
         {},
         "{id: albumId, ids?}",
         &has_selection,
         &album_remove_photos,
         std::nullopt,
         true},
        {"album.setCover",
         "Set as Album Cover",
         {},
         "{id: albumId, photo?: photoId}",
         &has_active,
         &album_set_cover,
         std::nullopt,
         true},
        {"library.inspectLightroom",
         "Inspect Lightroom Catalog",
         {},
         "{path: .lrcat} \u2192 {photos, collections, missing, warnings}; read-only, no Lightroom required",
         &always,
         &inspect_lightroom,
         std::nullopt,
         false},
        {"library.importLightroom",
         "Import Lightroom Catalog",
         {},
         "{path: .lrcat, updateExisting?: false}; direct import of paths, ratings, flags, metadata, "
         "keywords, collections, virtual copies & mapped edits. Archives source settings/history first. "
         "Existing edited photos are preserved unless updateExisting=true; source catalog is read-only.",
         &always,
         &import_lightroom,
         std::nullopt,
         true},
        {"library.importPreview",
         "Review Import",
         {},
         "{paths: [file or folder (recursive)]} \u2192 {candidates: [{path, name, format, kind, width, "
         "height, fileSize, captured, duplicate?: path|content, existing?, error?, previewOnly?: why a raw "
         "can only be shown from its embedded preview}], duplicates, scanned} \u2014 nothing is added",
         &always,
         &import_preview,
         std::nullopt,
         false},
        {"library.import",
         "Import Photos",
         {"File"},
         "{paths: [file or folder (recursive)], mode?: add|copy|move (add = reference the files in place; "
         "copy = into the library's Originals/YYYY/YYYY-MM-DD/; move = as copy, then each original and its "
         "XMP sidecars are removed from the source \u2014 only after the copy is verified (a hard link on "
         "the "
         "same volume, else copied, synced and compared byte for byte) and its catalog record is saved; "
         "failed, duplicate and unchecked files keep their sources; a taken name gets -1, -2\u2026; undo "
         "removes the photos from the library but leaves the files at the destination), destination?: "
         "folder for copies / moves, organize?: date (YYYY/YYYY-MM-DD) | month (YYYY/YYYY-MM) | flat | a "
         "folder template, e.g. `{date:%Y}/{date:%Y%m%d}` \u2192 2026/20260114 (the template's `/` make the "
         "folders, each level expanded with the rename tokens and made a safe folder name: never outside "
         "the destination; must be relative, no `..`; a level with missing metadata is `unknown`) \u2014 "
         "dated by capture time, else the import time, rename?: file-name template for copies, original "
         "extension added (tokens: {name} {num} {seq} {seq:N} {date} {date:%Y%m%d} {folder} {camera} {lens} "
         "{iso} {rating} {title} {creator} {ext}; photo.renameTokens explains each; blank = keep names), "
         "renameStart?: 1, metadataPreset?: name, dng?: bool (copy raws as DNG; copy only), local?: bool "
         "(browsing: the photos stay out of the library, like library.browse; not with move), album?: "
         "albumId, albumName?: new album, preset?: presetId, keywords?: [..], onDeleted?: "
         "skip|restore|fresh (a file that is in Recently Deleted: skip = leave it there and say so, restore "
         "= bring the photo back with its edits, fresh = delete the trashed record and import the file as "
         "new)} \u2192 {imported, duplicates: [{path, existing, reason, existingDeleted?}], restored?: "
         "[photoId], failed, moved?: [{from, to, sidecars?}], kept?: [{path, reason}] (move: sources left "
         "in place and why), album?}",
         &always,
         &import_photos,
         "Cmd+Shift+I",
         true},
        {"library.info", "Library Info", {}, "{}", &always, &info, std::nullopt, false},
        {"library.compact", "Optimize Library", {"File"}, "{}", &has_library, &compact, std::nullopt, true},
        {"library.clearPreviews",
         "Clear Preview Cache",
         {"File"},
         "{}",
         &always,
         &clear_previews,
         std::nullopt,
         true},
    };
}

}  // namespace vm::engine::cmd::library
