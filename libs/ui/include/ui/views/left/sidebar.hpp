#pragma once
// The library's left sidebar: a resizable panel with the "My Photos" title strip over one scrolling
// list of the sources, albums, local places, capture dates, library folders, keywords and the recently
// deleted photos. Every row changes the browser through a named command run by `VelmoraApp::run`.

#include <optional>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/resizable_side.hpp>
#include <utility>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::left {

// The panel's width range: minimum, default and maximum.
inline constexpr kit::side::WidthRange kWidthRange{200.0f, 268.0f, 480.0f};
// The section keys (registered as "sidebarSection:{}" and kept in "collapsedSidebar").
inline constexpr std::string_view kSectionKeys[] = {"albums", "local", "byDate", "folders", "keywords"};

// Draws the sidebar on the left edge of `avail` (the window's free rectangle when the sidebar's turn
// comes) and stores a dragged width in the UI state's "leftWidth".
void show(shell::VelmoraApp& app, const kit::Rect& avail);

// Switches the source to all photos (when `to_all` and it is not all photos already), as clicking a
// date or a keyword does before filtering.
void browse_all_photos(shell::VelmoraApp& app, bool to_all);

// Scrolls the list while an album or photos are dragged near its top or bottom edge: the speed (points
// per second, positive downwards) for the pointer's y and the list's clip rectangle top … bottom.
float drag_scroll_speed(float pointer_y, float top, float bottom) noexcept;

// The same folder: equal texts, or equal folder keys.
bool same_folder(std::string_view a, std::string_view b);
// The last component of the path (invalid UTF-8 replaced); the whole path when it has none ("/").
std::string folder_label(std::string_view path);

// The visible subfolders of `path` as (name, full path), sorted by lower-cased name (stable): entries
// that are folders themselves (links not followed) whose names do not begin with "."; empty when the
// folder cannot be read.
std::vector<std::pair<std::string, std::string>> list_subfolders(const std::string& path);

}  // namespace vm::ui::views::left
