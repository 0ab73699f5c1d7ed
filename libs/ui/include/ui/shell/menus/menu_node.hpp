#pragma once
// One node of the menu tree: an item that runs a command, a separator or a submenu.

#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::ui::shell::menubar {

struct MenuNode;

struct MenuItem {
    std::string id;
    json::Value params;  // the command's parameters, or null for none
    std::string label;   // before translation
    std::optional<std::string> shortcut;
    bool enabled = true;
    std::optional<bool> checked;  // absent: a plain item
};
struct MenuSeparator {};
struct MenuSubmenu {
    std::string label;  // English, translated at display
    std::vector<MenuNode> children;
};

struct MenuNode {
    std::variant<MenuItem, MenuSeparator, MenuSubmenu> value;

    const MenuItem* item() const { return std::get_if<MenuItem>(&value); }
    const MenuSubmenu* submenu() const { return std::get_if<MenuSubmenu>(&value); }
    bool separator() const { return std::holds_alternative<MenuSeparator>(value); }

    // Identifies an item from one build of the tree to the next: the id, or the id, "|" and the
    // compact JSON of the parameters (members in byte order).
    static std::string key(std::string_view id, const json::Value& params);
};

MenuNode item(std::string_view id, json::Value params, std::string_view label,
              std::optional<std::string> shortcut = std::nullopt, bool enabled = true,
              std::optional<bool> checked = std::nullopt);
MenuNode separator();
MenuNode submenu(std::string_view label, std::vector<MenuNode> children);

// {"kind": "item"|"separator"|"submenu", ...}: items carry "id", "params" (unless null), "label",
// "shortcut" (when present), "enabled" and "checked" (when present); submenus "label" and "children".
json::Value to_value(const MenuNode& node);
json::Value to_value(const std::vector<MenuNode>& nodes);

// The text a bar shows for an item: a user's name (album, label set, metadata or export preset) as
// it is, every other label through the message catalogue.
std::string display_item_label(std::string_view id, const json::Value& params, std::string_view label);

}  // namespace vm::ui::shell::menubar
