#pragma once
// The filmstrip under the Detail, Compare, Survey and Reference views: one 120-point cell per photo in
// view, with selection, colour labels, optional names and badges; it keeps the active photo in sight
// and selects on click.

#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::detail {

inline constexpr float kFilmCell = 120.0f;

// Draws the strip in `strip` and handles its clicks.
void filmstrip(shell::VelmoraApp& app, const kit::Rect& strip);

// A file name's stem for a cell: the name before its last ".", cut to 13 characters and "…" when
// longer than 14.
std::string film_stem(std::string_view file_name);

}  // namespace vm::ui::views::detail
