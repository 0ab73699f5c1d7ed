#pragma once
// The sections of the sidebar's list, each drawn by its own source, and the small helpers they share.

#include <catalog/ids.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/response.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm::catalog {
class Catalog;
struct Album;
struct FolderNode;
}  // namespace vm::catalog

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::left {

// The four creation entries of the album menus (label, dialog command).
extern const std::pair<std::string_view, std::string_view> kCreateEntries[4];

// A menu entry of a context menu, registered as "menuItem:{english}"; true when chosen. `english` is
// translated unless `as_written`; a disabled entry is greyed out and ignores clicks.
bool menu_entry(std::string_view english, bool enabled = true, std::string_view tooltip = {},
                bool as_written = false);
// A submenu entry, registered as "menuItem:{english}"; true while its submenu is open (end it with
// ImGui::EndMenu).
bool menu_begin(std::string_view english, bool enabled = true);

// Runs a command; its errors are shown as a 1.4-second toast when `toast_errors`.
std::optional<json::Value> run(shell::VelmoraApp& app, std::string_view name, json::Value params,
                               bool toast_errors = false);

// "Move Folder To…": asks for the destination in the background; the answer runs "folder.move" and shows
// "Moved; {} photo(s) relinked" (in French too when `translated`).
void ask_move_folder(shell::VelmoraApp& app, const std::string& path, bool translated);

void dates_section(shell::VelmoraApp& app);
void keywords_section(shell::VelmoraApp& app);
void folders_section(shell::VelmoraApp& app);
void local_section(shell::VelmoraApp& app);

// The library-folder menu of a folder node (a disk root gets only its removal entry, "/" none).
void row_menu(shell::VelmoraApp& app, const catalog::FolderNode& node, std::string_view popup);

using AlbumChildren = std::unordered_map<std::optional<catalog::AlbumId>, std::vector<const catalog::Album*>>;

// The albums section below its header: the tree and, while an album is dragged, the top-level target.
// An album that `counts` (the last finished album counts, or null) does not hold shows no count.
void albums_tree(shell::VelmoraApp& app, const AlbumChildren& children,
                 const std::map<catalog::AlbumId, std::uint64_t>* counts,
                 std::optional<catalog::AlbumId> parent, const std::vector<catalog::AlbumId>& reveal,
                 float indent);
// The album context menu's body for `album`; whether it has photos to export is read from `counts` (the
// sidebar's last finished album counts) where they hold it.
void folder_menu(shell::VelmoraApp& app, const catalog::Album& album,
                 const std::map<catalog::AlbumId, std::uint64_t>* counts);
// The "albumDrop:top" target over the header of the albums section.
void top_level_drop_target(shell::VelmoraApp& app, const kit::Rect& header);
// Shows where a dragged album would land on a row and drops it; true when a closed folder must open.
bool album_drag_over(shell::VelmoraApp& app, const kit::Response& row, const catalog::Album& target,
                     bool* open, float indent);
// Forgets the hover times of the given album folders.
void forget_hover(const std::vector<catalog::AlbumId>& ids);

// Whether `folder` is `album` or lies inside it (walking up at most 64 parents); false without a folder.
bool inside(const catalog::Catalog& catalog, std::optional<catalog::AlbumId> folder, catalog::AlbumId album);

}  // namespace vm::ui::views::left
