#pragma once
// The presets panel's menus, drawn inside a pop-up its caller opened.

#include <string>
#include <string_view>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::presets {

// What the row menu needs of its preset.
struct RowMenu {
    bool favorite = false;
    bool builtin = false;
    std::string id;
    std::string shown;  // the name as listed
    std::string group;  // raw
};

// "More preset options": the thumbnails switch, import and export.
void more_menu(shell::VelmoraApp& app);
// A group header's menu: export of the group.
void group_menu(shell::VelmoraApp& app, std::string_view group);
// A preset row's menu: favourite; for a user preset also update, rename, move and delete.
void row_menu(shell::VelmoraApp& app, const RowMenu& row);

}  // namespace vm::ui::panels::presets
