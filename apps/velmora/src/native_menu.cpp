#include <charconv>
#include <json/writer.hpp>
#include <native_menu.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/menus/menubar.hpp>

namespace vm::app {
namespace {

using ui::shell::menubar::MenuNode;
constexpr std::string_view kAppTitle = "Orvane Kestrane Ruzidav";
constexpr std::string_view kSettingsShortcut = "Cmd+,";
constexpr std::string_view kQuitShortcut = "Cmd+Q";
constexpr int kMaxFunctionKey = 12;
constexpr int kMaxFunctionNumber = 255;

std::vector<std::string_view> parts_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto plus = text.find('+', start);
        out.push_back(
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) return out;
        start = plus + 1;
    }
}

// "&" doubled: the native menus read a single one as a mnemonic mark.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out.push_back(c);
        if (c == '&') out.push_back('&');
    }
    return out;
}

std::string translated_title(std::string_view title) {
    return escaped(ui::kit::i18n::tr(title));
}

bool in_app_menu(const MenuNode& n) {
    const auto* it = n.item();
    return it != nullptr && (it->id == "app.about" || it->id == "app.settings" || it->id == "app.quit");
}

void walk_structure(const std::vector<MenuNode>& nodes, std::string& out) {
    for (const MenuNode& n : nodes) {
        if (n.separator()) {
            out += "-;";
        } else if (const auto* sub = n.submenu()) {
            out += "[" + sub->label;
            walk_structure(sub->children, out);
            out += "];";
        } else if (const auto* it = n.item()) {
            out += MenuNode::key(it->id, it->params);
            out += it->checked ? "c" : "i";
            if (it->shortcut) out += *it->shortcut;
            out += ";";
        }
    }
}

}  // namespace

std::optional<KeyEquivalent> accelerator(std::string_view shortcut) {
    KeyEquivalent k;
    std::optional<std::string_view> candidate;
    for (const auto part : parts_of(shortcut)) {
        if (part == "Cmd")
            k.mods |= KeyEquivalent::kCommand;
        else if (part == "Alt")
            k.mods |= KeyEquivalent::kOption;
        else if (part == "Ctrl")
            k.mods |= KeyEquivalent::kControl;
        else if (part == "Shift")
            k.mods |= KeyEquivalent::kShift;
        else
            candidate = part;
    }
    if (!candidate) return std::nullopt;
    const std::string_view key = *candidate;
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'a' && c <= 'z') {
            k.key = std::string(1, static_cast<char>(c - 'a' + 'A'));
            return k;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("',-/=[\\]").find(c) != std::string_view::npos) {
            k.key = std::string(1, c);
            return k;
        }
        return std::nullopt;
    }
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && key[1] != '0') {
        int n = 0;
        const auto r = std::from_chars(key.data() + 1, key.data() + key.size(), n);
        if (r.ec == std::errc{} && r.ptr == key.data() + key.size() && n >= 1 && n <= kMaxFunctionKey) {
            k.key = std::string(key);
            return k;
        }
        return std::nullopt;
    }
    if (key == "Enter" && k.mods != 0) {
        k.key = "Return";
        return k;
    }
    if (key == "Delete") {
        k.key = "Backspace";
        return k;
    }
    return std::nullopt;
}

std::string structure_of(const std::vector<ui::shell::menubar::Menu>& bar) {
    std::string out = ui::kit::i18n::language() == ui::kit::Locale::Fr ? "fr;" : "en;";
    for (const auto& menu : bar) {
        out += menu.title;
        walk_structure(menu.nodes, out);
    }
    return out;
}

bool menu_delivers(std::string_view shortcut) {
    for (const auto part : parts_of(shortcut)) {
        if (part == "Cmd" || part == "Ctrl") return true;
        if (part.size() >= 2 && part[0] == 'F') {
            std::string_view digits = part.substr(1);
            if (digits.front() == '+') digits.remove_prefix(1);
            int n = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (!digits.empty() && r.ec == std::errc{} && r.ptr == digits.data() + digits.size() && n >= 0 &&
                n <= kMaxFunctionNumber)
                return true;
        }
    }
    return false;
}

bool yields_to_text(std::string_view shortcut) {
    if (shortcut.find("Cmd") == std::string_view::npos && shortcut.find("Ctrl") == std::string_view::npos)
        return true;
    for (const std::string_view editing : {"Cmd+A", "Cmd+C", "Cmd+V", "Cmd+X", "Cmd+Z", "Cmd+Shift+Z"})
        if (shortcut == editing) return true;
    return false;
}

NativeMenu::NativeMenu(MenuHost& host,
                       std::pair<base::Sender<std::string>, base::Receiver<std::string>> channel)
    : host_(&host), sender_(std::move(channel.first)), events_(std::move(channel.second)) {}

NativeMenu NativeMenu::install(ui::shell::VelmoraApp& app, MenuHost& host) {
    NativeMenu menu(host, base::channel<std::string>());
    menu.rebuild(app);
    app.set_native_menu(true);
    return menu;
}

void NativeMenu::rebuild(ui::shell::VelmoraApp& app) {
    const auto bar = ui::shell::menubar::menu_bar(app);
    structure_ = structure_of(bar);
    items_.clear();
    MenuHost& h = *host_;
    const MenuHost::Handle root = h.bar();
    using S = MenuHost::Standard;
    using ui::kit::i18n::tr;
    const MenuHost::Handle app_menu = h.submenu(kAppTitle, true);
    h.append(app_menu, h.item("app.about", tr("About Orvane Kestrane Ruzidav"), true, std::nullopt));
    h.append_separator(app_menu);
    h.append(app_menu, h.item("app.settings", tr("Settings…"), true, accelerator(kSettingsShortcut)));
    h.append_separator(app_menu);
    h.append(app_menu, h.standard(S::Services, tr("Services")));
    h.append_separator(app_menu);
    h.append(app_menu, h.standard(S::Hide, tr("Hide Kestrane Ruzidav")));
    h.append(app_menu, h.standard(S::HideOthers, tr("Hide Others")));
    h.append(app_menu, h.standard(S::ShowAll, tr("Show All")));
    h.append_separator(app_menu);
    h.append(app_menu, h.item("app.quit", tr("Quit Kestrane Ruzidav"), true, accelerator(kQuitShortcut)));
    h.append(root, app_menu);
    for (const auto& menu : bar) {
        const MenuHost::Handle sub = h.submenu(translated_title(menu.title), true);
        if (menu.title == "Window") {
            h.append(sub, h.standard(S::Minimize, tr("Minimize")));
            h.append(sub, h.standard(S::Zoom, tr("Zoom")));
            h.append_separator(sub);
        }
        std::vector<MenuNode> nodes;
        for (const MenuNode& n : menu.nodes)
            if (!in_app_menu(n)) nodes.push_back(n);
        while (!nodes.empty() && nodes.back().separator()) nodes.pop_back();
        append_nodes(sub, nodes);
        if (menu.title == "File") {
            h.append_separator(sub);
            h.append(sub, h.standard(S::CloseWindow, tr("Close Window")));
        } else if (menu.title == "Window") {
            h.append_separator(sub);
            h.append(sub, h.standard(S::BringAllToFront, tr("Bring All to Front")));
            h.mark_window_menu(sub);
        } else if (menu.title == "Help") {
            h.mark_help_menu(sub);
        }
        h.append(root, sub);
    }
    h.install(root);
    text_focus_ = false;
    recording_ = false;
    publish_shortcuts();
}

void NativeMenu::append_nodes(MenuHost::Handle submenu, const std::vector<MenuNode>& nodes) {
    MenuHost& h = *host_;
    for (const MenuNode& n : nodes) {
        if (n.separator()) {
            h.append_separator(submenu);
        } else if (const auto* sub = n.submenu()) {
            const MenuHost::Handle child = h.submenu(translated_title(sub->label), true);
            append_nodes(child, sub->children);
            h.append(submenu, child);
        } else if (const auto* it = n.item()) {
            const std::string key = MenuNode::key(it->id, it->params);
            if (items_.contains(key)) continue;
            std::optional<KeyEquivalent> equivalent;
            if (it->shortcut && *it->shortcut != "Delete" && *it->shortcut != "X")
                equivalent = accelerator(*it->shortcut);
            const std::string text =
                escaped(ui::shell::menubar::display_item_label(it->id, it->params, it->label));
            const MenuHost::Handle native =
                it->checked ? h.check_item(key, text, it->enabled, *it->checked, equivalent)
                            : h.item(key, text, it->enabled, equivalent);
            h.append(submenu, native);
            items_.emplace(key, Item{native, it->id, it->label, it->shortcut, it->params, equivalent,
                                     it->enabled, it->checked});
        }
    }
}

void NativeMenu::walk(const std::vector<MenuNode>& nodes) {
    MenuHost& h = *host_;
    for (const MenuNode& n : nodes) {
        if (const auto* sub = n.submenu()) {
            walk(sub->children);
            continue;
        }
        const auto* it = n.item();
        if (it == nullptr) continue;
        const auto found = items_.find(MenuNode::key(it->id, it->params));
        if (found == items_.end()) continue;
        Item& item = found->second;
        if (it->label != item.label) {
            h.set_text(item.native,
                       escaped(ui::shell::menubar::display_item_label(it->id, it->params, it->label)));
            item.label = it->label;
        }
        if (it->enabled != item.enabled) {
            h.set_enabled(item.native, it->enabled);
            item.enabled = it->enabled;
        }
        if (item.checked && it->checked) {
            if (h.is_checked(item.native) != *it->checked) h.set_checked(item.native, *it->checked);
            item.checked = it->checked;
        }
    }
}

bool NativeMenu::update(ui::shell::VelmoraApp& app, bool text_focus, bool recording) {
    ui::kit::i18n::set_language(app.state().language);
    bool quit = false;
    while (auto id = events_.try_recv()) {
        if (*id == "app.about" || *id == "app.settings") {
            (void)app.run(*id, json::Value::object());
        } else if (*id == "app.quit") {
            quit = true;
        } else if (const auto found = items_.find(*id); found != items_.end()) {
            const Item item = found->second;
            (void)ui::shell::menubar::run_item(app, item.command, item.params);
        }
    }
    const auto bar = ui::shell::menubar::menu_bar(app);
    if (structure_of(bar) != structure_) {
        rebuild(app);
        return quit;
    }
    for (const auto& menu : bar) walk(menu.nodes);
    if (text_focus != text_focus_ || recording != recording_) {
        text_focus_ = text_focus;
        recording_ = recording;
        for (auto& [key, item] : items_) {
            if (!item.shortcut || !item.key_equivalent) continue;
            std::optional<KeyEquivalent> now = item.key_equivalent;
            if (recording || (text_focus && yields_to_text(*item.shortcut))) now.reset();
            host_->set_key(item.native, now);
        }
        publish_shortcuts();
    }
    return quit;
}

void NativeMenu::publish_shortcuts() {
    std::set<std::string> set;
    if (!recording_) {
        for (const auto& [key, item] : items_) {
            if (!item.shortcut || !item.key_equivalent || !menu_delivers(*item.shortcut)) continue;
            if (text_focus_ && yields_to_text(*item.shortcut)) continue;
            set.insert(*item.shortcut);
        }
    }
    set.insert(std::string(kSettingsShortcut));
    delivered_ = std::move(set);
}

}  // namespace vm::app
