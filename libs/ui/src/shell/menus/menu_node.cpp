/*
 * Builds the nodes of a menu tree, turns them into JSON and decides which item labels are
 * translated. The factories copy or take over their strings and child lists, so a finished tree
 * does not depend on the caller's views. Labels are stored as given; translation waits until
 * display_item_label is called with the item's fields.
 */
#include <algorithm>
#include <iterator>
#include <ui/kit/i18n.hpp>
#include <ui/shell/menus/menu_node.hpp>

namespace vm::ui::shell::menubar {

// Items that share a command are told apart by their params: null params give the bare id, others
// the id, a bar and the params as JSON text.
std::string MenuNode::key(std::string_view id, const json::Value& params) {
    if (params.is_null()) return std::string(id);
    std::string k(id);
    k += '|';
    k += json::to_string(params);
    return k;
}

MenuNode item(std::string_view id, json::Value params, std::string_view label,
              std::optional<std::string> shortcut, bool enabled, std::optional<bool> checked) {
    return MenuNode{MenuItem{std::string(id), std::move(params), std::string(label), std::move(shortcut),
                             enabled, checked}};
}

MenuNode separator() {
    return MenuNode{MenuSeparator{}};
}

MenuNode submenu(std::string_view label, std::vector<MenuNode> children) {
    return MenuNode{MenuSubmenu{std::string(label), std::move(children)}};
}

json::Value to_value(const MenuNode& node) {
    json::Value v = json::Value::object();
    if (const auto* it = node.item()) {
        v.set("kind", "item");
        v.set("id", it->id);
        if (!it->params.is_null()) v.set("params", it->params);
        v.set("label", it->label);
        if (it->shortcut) v.set("shortcut", *it->shortcut);
        v.set("enabled", it->enabled);
        // A false is written too; only an item without a check state leaves the field out.
        if (it->checked) v.set("checked", *it->checked);
    } else if (const auto* sub = node.submenu()) {
        v.set("kind", "submenu");
        v.set("label", sub->label);
        v.set("children", to_value(sub->children));
    } else {
        v.set("kind", "separator");
    }
    return v;
}

json::Value to_value(const std::vector<MenuNode>& nodes) {
    json::Value list = json::Value::array();
    for (const auto& node : nodes) list.push_back(to_value(node));
    return list;
}

std::string display_item_label(std::string_view id, const json::Value& params, std::string_view label) {
    // The items that name what the user made: a label set, an album, a metadata preset, an export preset.
    constexpr std::string_view kUsersNames[] = {"label.applySet", "album.addPhotos", "metadata.applyPreset"};
    constexpr std::string_view kPresetExport = "app.export";
    // app.export counts only when it carries a preset, so its other uses are still translated.
    const bool users_name = (id == kPresetExport && params.find("preset") != nullptr) ||
                            std::ranges::find(kUsersNames, id) != std::end(kUsersNames);
    return std::string(users_name ? label : kit::i18n::tr(label));
}

}  // namespace vm::ui::shell::menubar
