#pragma once
// Availability of the interface's commands and the list of menu entries.

#include <catalog/ids.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::menus {

// One command, UI or engine, as menus and automation see it.
struct MenuEntry {
    std::string id;
    std::string label;              // English, untranslated
    std::vector<std::string> menu;  // the menu path's levels
    std::optional<std::string> shortcut;
    bool enabled = false;

    // {"enabled", "id", "label", "menu", "shortcut" (null when none)}.
    json::Value to_value() const;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// Whether the UI command `id` is available now, as its row says; a section or tool id that no row holds
// needs an active photo, and any other id is available. Advisory: the dispatcher runs a command whatever
// this says.
bool ui_enabled(VelmoraApp& app, std::string_view id);
// Whether `id` is a row whose error, run from a menu or a key, shows as a toast (the exports).
bool shows_failure(std::string_view id) noexcept;

// With delete confirmation on and photos to delete: opens the Delete Photos dialog and answers true,
// so that the caller does not delete now (the dialog's button does). Else false.
bool confirm_delete(VelmoraApp& app);

// Once a frame: a running slideshow that is not paused moves on to the next visible photo (after the last,
// the first) once its next-change time has passed; the slideshow ends when the full-screen preview is off.
void slideshow_step(VelmoraApp& app);

// "parent" of a command's parameters when it is a non-negative integer.
std::optional<catalog::AlbumId> parent_param(const json::Value& params);

// Every command with a menu path: the UI rows in table order, then the engine's commands in the
// session's order, with their effective shortcuts under the user's keymap.
std::vector<MenuEntry> menu_entries(VelmoraApp& app);

// A menu path's levels: the text split at every ">"; an empty path has none.
std::vector<std::string> split_menu(std::string_view path);

// The same list as a JSON array.
json::Value entries_json(const std::vector<MenuEntry>& entries);

}  // namespace vm::ui::shell::menus
