#pragma once
// The right inspector: the resizable panel beside the tool strip that shows one card or develop panel
// for the active photo, chosen by `UiState::right`, with the width kept in `UiState::rightWidth`.

#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/resizable_side.hpp>

namespace vm::ui {
namespace shell {
class VelmoraApp;
struct UiState;
}  // namespace shell
namespace kit {
struct Tokens;
}
}  // namespace vm::ui

namespace vm::ui::panels {

// The inspector's widths: 250 to 520, 270 when the stored width is not a number.
kit::side::WidthRange width_range();
// The points kept for the presets panel and the left sidebar while they are shown.
float reserved_width(const shell::UiState& state, const kit::Tokens& tokens);
// The width shown at the right edge of an area `available` points wide.
float shown_width(const shell::UiState& state, const kit::Tokens& tokens, float available);

// Draws the inspector at the right edge of `avail` (the window below the top bar, left of the tool
// strip); a drag of its left edge stores the new width in `rightWidth`.
void show(shell::VelmoraApp& app, const kit::Rect& avail);
// A card's 46-point heading row with `title` (English, translated).
void header(std::string_view title);

}  // namespace vm::ui::panels
