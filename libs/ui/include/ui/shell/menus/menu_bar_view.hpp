#pragma once
// The in-window menu bar: one title per menu when all fit, one "Menu" button otherwise; the menus open
// below their titles, hovering a title while another menu is open switches to it, and the item chosen
// is run after drawing. Called inside the top bar's region of the current frame.

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::menubar {

// Gap between two titles.
inline constexpr float kTitlePadding = 24.0f;

// The width the six translated titles take in the current context.
float bar_width();

// Draws the bar and any open menu in the current window from its layout cursor, within `available`
// points, and runs the chosen item; the width used.
float show_in_window(VelmoraApp& app, float available);

}  // namespace vm::ui::shell::menubar
