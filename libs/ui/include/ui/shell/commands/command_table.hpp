#pragma once
// The interface's own commands: id, English label, default shortcut and menu path, in table order.
//
// Two lists read one after the other: the language rows, then the rest. The French labels come from the
// message catalogue when shown. A menu path joins its levels with ">"; an empty path means no menu
// shows the command, though it still runs, binds to keys and is listed to automation.

#include <optional>
#include <span>
#include <string_view>

namespace vm::ui::menus {

struct UiCommandRow {
    std::string_view id;
    std::string_view label;
    std::optional<std::string_view> shortcut;  // in the keymap's text form
    std::string_view menu;
};

// The two language rows.
std::span<const UiCommandRow> language_commands() noexcept;
// Every other row.
std::span<const UiCommandRow> ui_commands() noexcept;
// The row of `id` in either list, or null.
const UiCommandRow* find_row(std::string_view id) noexcept;

}  // namespace vm::ui::menus
