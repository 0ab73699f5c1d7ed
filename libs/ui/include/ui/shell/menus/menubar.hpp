#pragma once
// The menu tree: the six menus built afresh from the static layout, the menu entries, the dynamic
// submenus and the state of the moment; and the running of a chosen item, which every bar shares.

#include <base/expected.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/shell/menus/menu_node.hpp>
#include <ui/shell/menus/menus.hpp>
#include <utility>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::menubar {

// One menu of the bar: the English title and its nodes.
struct Menu {
    std::string_view title;
    std::vector<MenuNode> nodes;
};

// The six titles in bar order.
inline constexpr std::string_view kTitles[] = {"File", "Edit", "View", "Photo", "Window", "Help"};

// The whole tree for the app's current state.
std::vector<Menu> menu_bar(VelmoraApp& app);
// [{"label": title, "children": [nodes]}] in bar order.
json::Value bar_json(const std::vector<Menu>& bar);

// The dynamic items of a named submenu (exact English name), or absent for a name not served.
std::optional<std::vector<MenuNode>> expanded(VelmoraApp& app, std::string_view name);
// The item node of one menu entry.
MenuNode node(VelmoraApp& app, const menus::MenuEntry& entry);
// The label of an entry whose text follows the state (undo, redo, counts).
std::string live_label(VelmoraApp& app, const menus::MenuEntry& entry);
// Whether the id is a check item, and its mark.
std::optional<bool> checked(VelmoraApp& app, std::string_view id);
// Whether the item exists in the current state.
bool host_supports(VelmoraApp& app, std::string_view id);
// The list without stray separators and empty submenus, at every level.
std::vector<MenuNode> tidy(std::vector<MenuNode> nodes);

// Runs a chosen item: the command's answer or its error text.
base::expected<json::Value, std::string> run_item(VelmoraApp& app, std::string_view id,
                                                  const json::Value& params);

}  // namespace vm::ui::shell::menubar
