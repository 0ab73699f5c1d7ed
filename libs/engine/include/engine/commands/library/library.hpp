#pragma once
// The library area: what the browser shows and selects, the marks, rotation, metadata, face boxes
// and deletion of photos, albums, smart albums and the Quick Collection, with the shared steps
// other areas call (moving through the view, the rules of the current view, reading coordinates).

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/rules.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/view/view.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::engine::cmd::library {

std::vector<CommandSpec> specs();

// Typed calls for in-process callers (the grid's and the filmstrip's clicks, the rating stars, the dialogs).
// Each runs as the JSON command named beside it, given its parameters in the JSON form that command reads:
// the same availability, checks, undo step, reply and command journal record; the JSON command reads its
// parameters into the record and runs the same call.

// How "library.select" combines the photos given with the selection: "replace", "add", "toggle", "range".
enum class SelectMode : std::uint8_t { Replace, Add, Toggle, Range };
// The mode a word names; nothing for any other word.
std::optional<SelectMode> select_mode_named(std::string_view word);

// "library.select" {"ids", "active"?, "mode"? (replace when absent)}.
struct Select {
    std::vector<catalog::PhotoId> ids{};
    std::optional<catalog::PhotoId> active{};
    std::optional<SelectMode> mode{};
};
CommandResult select(Session& s, const Select& call);

// "library.source" {"kind", "id"? (an album), "path"? (a folder from "library.folders")}: the browser
// shows the photos of the source, the first of them active when the active photo is not among them. A
// folder that is not the library's own is not a source this shows. Gives {"count"}.
struct SourceChoice {
    LibrarySource::Kind kind = LibrarySource::Kind::All;
    catalog::AlbumId album{};  // for an album
    std::string path{};        // for a library folder
};
CommandResult show_source(Session& s, const SourceChoice& call);

// "photo.rate" {"rating", "ids"? (the selected photos in view when absent), "advance"? (moves on like
// "library.next" when true)}: stars 0..5.
struct Rate {
    std::uint64_t rating = 0;
    std::optional<std::vector<catalog::PhotoId>> ids{};
    bool advance = false;
};
CommandResult rate(Session& s, const Rate& call);

// "album.create" {"name", "parent"? (a folder of albums), "folder"? (a folder, not an album),
// "addSelected"? (the selected photos in view, else the active one)}: the album's name is trimmed and may
// not be empty. Gives the new album's id.
struct AlbumCreate {
    std::string name = "Untitled Album";
    std::optional<catalog::AlbumId> parent{};
    bool folder = false;
    bool add_selected = false;
};
Expected<catalog::AlbumId> create_album(Session& s, const AlbumCreate& call);

// "album.rename" {"id", "name"}: the album's name becomes the one given, as it is given. Gives null.
struct AlbumRename {
    catalog::AlbumId id{};
    std::string name{};
};
CommandResult rename_album(Session& s, const AlbumRename& call);

// "album.createSmart" {"name", "parent" (a folder of albums, or null), "rules"? {"ruleSet"}}: a smart album
// of the rule set, or of the current view's rules without one; its name trimmed and not empty. Gives
// {"id", "count"}.
struct SmartAlbumCreate {
    std::string name = "Smart Album";
    std::optional<catalog::RuleSet> rules{};
    std::optional<catalog::AlbumId> parent{};
};
CommandResult create_smart_album(Session& s, const SmartAlbumCreate& call);

// "album.setRules" {"id", "replace": true, "rules": {"ruleSet"}}: the smart album's rules become the rule
// set, its library folder kept. Gives {"count"}.
struct SmartRulesReplace {
    catalog::AlbumId id{};
    catalog::RuleSet rules{};
};
CommandResult replace_smart_rules(Session& s, const SmartRulesReplace& call);

// "photo.delete" {"ids"? (the selected photos, else the active one, when absent)}: the photos move to
// Recently Deleted and the first photo in view becomes the active one. Gives {"changed": n}.
struct PhotoDelete {
    std::optional<std::vector<catalog::PhotoId>> ids{};
};
CommandResult delete_photos(Session& s, const PhotoDelete& call);

// "library.removeFolder" {"path", "disk"? (a whole disk or share, or a folder holding such)}: every
// photo imported from the folder moves to Recently Deleted, and a browsed folder within it is left.
// Gives {"removed": n}.
struct FolderRemoval {
    std::string path{};
    bool disk = false;
};
CommandResult remove_folder(Session& s, const FolderRemoval& call);

// "library.clearPreviews" {}: the rendered previews, in memory and on disk, and the decoded sources
// are dropped. Gives null.
CommandResult clear_previews(Session& s);

// What "library.info" gives of the library's size: its photos and albums, and the folder of a library
// that keeps a journal on disk.
struct Totals {
    std::uint64_t photos = 0;
    std::uint64_t albums = 0;
    std::optional<std::string> path{};
};
Totals totals(const Session& s);

// "library.import" {"paths"}: the files and folders given, added where they are with the library's import
// defaults, imported to the end on this thread. Gives the import's report.
CommandResult import_in_place(Session& session, const std::vector<std::string>& paths);

// "library.autoImport" {"folder"?, "copy"?, "album"?}: the watched folder's settings, each key given
// changing its own: a folder (trimmed; it must be one) or none to stop watching, whether new photos are
// copied into the library, and an album's name (trimmed) or none. Gives {"folder", "copy", "album"}.
struct AutoImportEdit {
    std::optional<std::optional<std::string>> folder{};
    std::optional<bool> copy{};
    std::optional<std::optional<std::string>> album{};
};
CommandResult set_auto_import(Session& session, const AutoImportEdit& call);

// Refuses with "no library is open (in-memory session)" unless the library lives in a folder.
Availability has_library(const Session& session);

// Moves the active photo `delta` places through the view (held within it; the first photo when
// the active one is not in view) and makes it the only selected photo: {"active": id}, or null for
// an empty view.
CommandResult step(Session& session, std::int64_t delta);

// Whether `path` reaches over more than one disk for these photos: one of them lies on a mounted
// volume other than the startup disk and the path does not lie within that volume.
bool covers_other_disks(const Session& session, std::string_view path,
                        const std::vector<catalog::PhotoId>& photos);

// `base` with the JSON `patch` merged over it, read back and checked; errors are `command`'s
// invalid-parameters errors.
Expected<catalog::Filter> merge_rules(const catalog::Filter& base, const json::Value& patch,
                                      std::string_view command);

// The smart-album rules that show what the browser shows now.
catalog::Filter view_rules(Session& session);

// Latitude and longitude from a text such as "51.5072, -0.1276" or "33°51'36\" S 151°12'E", or none.
std::optional<std::pair<double, double>> parse_gps(std::string_view text);

// The numbers of one upper-cased coordinate text: the runs of digits and points read as decimals;
// none when a run does not read.
std::optional<std::vector<double>> coordinate_numbers(std::string_view text);

// The toggle of "library.select": each id in turn leaves the selection (the last remaining photo
// becomes active when it was the active one) or joins it as the active photo.
void toggle(Selection& selection, const std::vector<catalog::PhotoId>& ids);

// The rows of "album.ruleFields": {"field", "label", "kind", "ops": [{"op", "label"}], "choices"?}.
json::Value rule_field_rows();

}  // namespace vm::engine::cmd::library
