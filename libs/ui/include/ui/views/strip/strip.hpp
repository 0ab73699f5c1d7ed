#pragma once
// The tool strip: the narrow column of icon buttons at the window's right edge that opens and closes
// the inspector's cards and develop panels through the "panel.*" commands, and the About dialog.

#include <array>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/theme.hpp>

namespace vm::ui::shell {
class VelmoraApp;
struct UiState;
}  // namespace vm::ui::shell

namespace vm::ui::views::strip {

// The separator's colour: every channel of `colour` × 0.7, rounded half up and kept within 0…255.
kit::Rgba separator_colour(kit::Rgba colour);

// The buttons' names from the top of the strip, bottom group last.
inline constexpr std::array<std::string_view, 11> kButtonNames{"presets", "edit",     "crop",     "remove",
                                                               "masking", "redeye",   "versions", "activity",
                                                               "more",    "keywords", "info"};

// Whether a button is highlighted, and whether it reacts, in this state.
bool highlighted(std::string_view name, const shell::UiState& state);
bool enabled(std::string_view name, bool photo_active);

// Draws the strip over `area`.
void show(shell::VelmoraApp& app, const kit::Rect& area);
// One separator line in the current area.
void separator(const kit::Tokens& tokens);

}  // namespace vm::ui::views::strip
