#pragma once
// The handlers of the library area (one source file per group) and the parameter readers they share.

#include <catalog/ids.hpp>
#include <engine/commands/command.hpp>
#include <engine/session/error.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::library {

// The text as a JSON string, or null when there is none.
inline json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}
// A JSON unsigned integer (no fraction, no exponent, no sign), or none.
std::optional<std::uint64_t> whole(const json::Value* v);
// The album id under "id": "missing album `id`" unless it is a JSON unsigned integer.
Expected<catalog::AlbumId> album_id(const json::Value& params, std::string_view command);
// Nothing when the catalog holds every photo of `ids`, else the catalog's "no such photo PhotoId(n)"
// for the first it does not.
Expected<void> known_photos(const Session& s, const std::vector<catalog::PhotoId>& ids);
// {key: n}
json::Value count_object(std::string_view key, std::uint64_t n);
// The first photo in view becomes the active and only selected photo; nothing is active in an empty view.
void select_first_visible(Session& s);

// Library info and maintenance (library_info.cpp).
CommandResult info(Session& s, const json::Value& p);
CommandResult compact(Session& s, const json::Value& p);
CommandResult clear_previews(Session& s, const json::Value& p);

// Lightroom Classic catalogs (library_lightroom.cpp).
CommandResult inspect_lightroom(Session& s, const json::Value& p);
CommandResult import_lightroom(Session& s, const json::Value& p);

// View and sort (library_view.cpp).
CommandResult source(Session& s, const json::Value& p);
CommandResult filter(Session& s, const json::Value& p);
CommandResult folders(Session& s, const json::Value& p);
CommandResult remove_folder(Session& s, const json::Value& p);
CommandResult clear_filter(Session& s, const json::Value& p);
CommandResult sort(Session& s, const json::Value& p);
CommandResult shuffle(Session& s, const json::Value& p);
CommandResult groups(Session& s, const json::Value& p);

// Selection and navigation (library_select.cpp).
CommandResult select(Session& s, const json::Value& p);
CommandResult select_all(Session& s, const json::Value& p);
CommandResult select_none(Session& s, const json::Value& p);
CommandResult select_by(Session& s, const json::Value& p);
CommandResult next(Session& s, const json::Value& p);
CommandResult previous(Session& s, const json::Value& p);

// Marks (library_marks.cpp).
CommandResult rate(Session& s, const json::Value& p);
CommandResult flag(Session& s, const json::Value& p);
CommandResult pick(Session& s, const json::Value& p);
CommandResult reject(Session& s, const json::Value& p);
CommandResult unflag(Session& s, const json::Value& p);
CommandResult label(Session& s, const json::Value& p);

// Rotation and flips (library_rotate.cpp).
CommandResult rotate_left(Session& s, const json::Value& p);
CommandResult rotate_right(Session& s, const json::Value& p);
CommandResult flip_horizontal(Session& s, const json::Value& p);
CommandResult flip_vertical(Session& s, const json::Value& p);

// Deletion (library_delete.cpp).
CommandResult delete_photos(Session& s, const json::Value& p);
CommandResult restore(Session& s, const json::Value& p);
CommandResult empty_recently_deleted(Session& s, const json::Value& p);
CommandResult delete_permanently(Session& s, const json::Value& p);

// Metadata and face boxes (library_meta.cpp, library_regions.cpp).
CommandResult copy_metadata(Session& s, const json::Value& p);
CommandResult paste_metadata(Session& s, const json::Value& p);
CommandResult set_meta(Session& s, const json::Value& p);
CommandResult remove_region(Session& s, const json::Value& p);
CommandResult set_region(Session& s, const json::Value& p);

// Import, automatic import and camera cards (library_import.cpp).
CommandResult devices(Session& s, const json::Value& p);
CommandResult import_preview(Session& s, const json::Value& p);
CommandResult import_photos(Session& s, const json::Value& p);
CommandResult auto_import(Session& s, const json::Value& p);
CommandResult auto_import_scan(Session& s, const json::Value& p);

// Albums (library_albums.cpp) and the target album (library_target.cpp).
CommandResult album_create(Session& s, const json::Value& p);
CommandResult album_rename(Session& s, const json::Value& p);
CommandResult album_delete(Session& s, const json::Value& p);
CommandResult album_move(Session& s, const json::Value& p);
CommandResult album_reorder(Session& s, const json::Value& p);
CommandResult album_sort(Session& s, const json::Value& p);
CommandResult album_add_photos(Session& s, const json::Value& p);
CommandResult album_remove_photos(Session& s, const json::Value& p);
CommandResult album_set_cover(Session& s, const json::Value& p);
CommandResult toggle_target(Session& s, const json::Value& p);
CommandResult set_target(Session& s, const json::Value& p);
CommandResult clear_quick(Session& s, const json::Value& p);

// Smart albums (library_smart.cpp).
CommandResult create_smart(Session& s, const json::Value& p);
CommandResult rule_fields(Session& s, const json::Value& p);
CommandResult set_rules(Session& s, const json::Value& p);

}  // namespace vm::engine::cmd::library
