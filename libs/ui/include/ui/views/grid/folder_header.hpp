#pragma once
// The header of a folder browsed on disk: the path as clickable breadcrumbs with the photo count, the
// "Include subfolders" switch and the button that adds the browsed-only photos to the library.

#include <catalog/ids.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {
struct Browse;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::grid {

// The path split at every "/" and "\", empty parts dropped.
std::vector<std::string> folder_breadcrumbs(std::string_view path);
// How many crumbs a box `width` wide shows: floor(width / 80), within 1 … 4.
std::size_t crumbs_shown(float width) noexcept;
// The path a click on crumb `index` browses: the crumbs up to it joined with "/", with a leading "/"
// when `path` starts with one.
std::string crumb_path(std::string_view path, const std::vector<std::string>& crumbs, std::size_t index);

void folder_header(shell::VelmoraApp& app, std::string_view count_text, const engine::Browse& browse,
                   std::span<const catalog::PhotoId> visible, std::size_t local_count);

}  // namespace vm::ui::views::grid
