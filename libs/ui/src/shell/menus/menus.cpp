/*
 * Supplies the menus with their data and with the checks made around commands. menu_entries
 * flattens the shared command table into entries that own their strings, with the shortcut and
 * enabled state read at the time of the call. The other functions answer single questions about a
 * command or its parameters, and fall back to a plain default when the id or value is unknown.
 */
#include <engine/session/session.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/registry.hpp>

namespace vm::ui::shell::menus {

// Cuts a path at each '>': "View>Sort" gives "View" and "Sort". An empty path gives no levels, but
// "View>" gives "View" and an empty level.
std::vector<std::string> split_menu(std::string_view path) {
    std::vector<std::string> levels;
    if (path.empty()) return levels;
    while (true) {
        const auto cut = path.find('>');
        levels.emplace_back(path.substr(0, cut));
        // Must come before the prefix is removed: without a '>' left, cut + 1 would wrap round to
        // 0 and the loop would not end.
        if (cut == std::string_view::npos) return levels;
        path.remove_prefix(cut + 1);
    }
}

json::Value MenuEntry::to_value() const {
    json::Value v = json::Value::object();
    v.set("id", id);
    v.set("label", label);
    json::Value levels = json::Value::array();
    for (const auto& level : menu) levels.push_back(level);
    v.set("menu", std::move(levels));
    // The key is present even without a shortcut, with null as its value.
    v.set("shortcut", shortcut ? json::Value(*shortcut) : json::Value());
    v.set("enabled", enabled);
    return v;
}

// A row for the exact id takes precedence over a rule for its prefix, and a row without a test
// counts as enabled. An id with neither is enabled.
bool ui_enabled(VelmoraApp& app, std::string_view id) {
    if (const commands::UiCommandRow* row = commands::find_row(id))
        return row->enabled == nullptr || row->enabled(app, id);
    if (const engine::HostEnabled family = commands::prefix_enabled(id)) return family(app, id);
    return true;
}

bool shows_failure(std::string_view id) noexcept {
    const commands::UiCommandRow* row = commands::find_row(id);
    return row != nullptr && row->shows_failure;
}

// True means that the question has been raised and the caller must not delete yet. False means
// that no question is needed, either by setting or because nothing is targeted.
bool confirm_delete(VelmoraApp& app) {
    if (!app.state().settings.confirmDelete) return false;
    std::vector<std::uint64_t> ids;
    for (const catalog::PhotoId id : app.session().targets(json::Value::object())) ids.push_back(id.value);
    if (ids.empty()) return false;
    registry().confirm_delete(app.state(), std::move(ids));
    return true;
}

// A missing parent and one of any other JSON kind, such as a string, both give no value.
std::optional<catalog::AlbumId> parent_param(const json::Value& params) {
    const json::Value* parent = params.find("parent");
    if (parent == nullptr || parent->kind() != json::Kind::U64) return std::nullopt;
    return catalog::AlbumId(parent->as_u64());
}

std::vector<MenuEntry> menu_entries(VelmoraApp& app) {
    const auto& keys = app.state().settings.keymap;
    std::vector<MenuEntry> entries;
    // The interface's rows first, then the engine's, both from the one table.
    const auto table = commands::command_table();
    for (const engine::CommandSpec& spec : table) {
        if (spec.host == nullptr || spec.menu.empty()) continue;
        entries.push_back(MenuEntry{std::string(spec.name), std::string(spec.title),
                                    std::vector<std::string>(spec.menu.begin(), spec.menu.end()),
                                    keymap::shortcut_of(keys, spec.name), spec.host_enabled(app, spec.name)});
    }
    for (const engine::CommandSpec& spec : table) {
        if (spec.host != nullptr || spec.menu.empty()) continue;
        engine::CommandInfo info = spec.info(app.session());
        // Looked up before info.id is moved into the entry below.
        auto shortcut = keymap::shortcut_of(keys, info.id);
        entries.push_back(MenuEntry{std::move(info.id), std::move(info.label), std::move(info.menu),
                                    std::move(shortcut), info.enabled});
    }
    return entries;
}

json::Value entries_json(const std::vector<MenuEntry>& entries) {
    json::Value list = json::Value::array();
    for (const auto& entry : entries) list.push_back(entry.to_value());
    return list;
}

}  // namespace vm::ui::shell::menus
