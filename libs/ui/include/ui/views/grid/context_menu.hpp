#pragma once
// The photo context menu (shared by the grid, the loupe and the compare view) and its colour-label
// submenu. Every entry runs one named command; the menu keeps no state beyond which photo it is open on.

#include <catalog/ids.hpp>
#include <cstdint>
#include <string>
#include <ui/kit/geometry.hpp>

namespace vm::json {
class Value;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::grid {

// Fills the open menu for `photo`: first selects it when it is not selected, then draws the entries.
void context_menu(shell::VelmoraApp& app, catalog::PhotoId photo);
// The "Set Color Label" submenu's body.
void label_menu(shell::VelmoraApp& app);

// Opens the grid's photo menu on `photo` when the secondary button was pressed over `rect`.
void open_photo_menu_on(shell::VelmoraApp& app, catalog::PhotoId photo, const kit::Rect& rect);
// Draws the grid's photo menu while it is open (once per frame, after the cells).
void photo_menu(shell::VelmoraApp& app);

// The toasts of the entries that report their own results.
std::string similar_toast(const json::Value& result);
std::string exported_toast(const json::Value& result);

}  // namespace vm::ui::views::grid
