// The native menu bar's logic: the interface's menu tree mirrored into a platform menu bar through
// `MenuHost`, chosen items carried back to the UI thread, labels, enabled states, check marks and key
// equivalents kept in step frame by frame, and the set of shortcuts the native menu delivers. Linux
// has no common native menu bar: the program installs no host and draws the in-window bar.
#pragma once

#include <base/channel.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell
namespace vm::ui::shell::menubar {
struct MenuNode;
struct Menu;
}  // namespace vm::ui::shell::menubar

namespace vm::app {

// A native key equivalent: modifier bits and the key.
struct KeyEquivalent {
    enum Mod : std::uint8_t { kCommand = 1, kOption = 2, kControl = 4, kShift = 8 };
    std::uint8_t mods = 0;
    std::string key;  // "A" … "Z", "0" … "9", "'", ",", "-", "/", "=", "[", "\\", "]", "F1" … "F12",
                      // "Return", "Backspace"
    bool operator==(const KeyEquivalent&) const = default;
};

// What the logic needs of a platform's menu-bar library. Native objects are named by handles.
class MenuHost {
  public:
    using Handle = std::uint32_t;
    enum class Standard : std::uint8_t {
        Services,
        Hide,
        HideOthers,
        ShowAll,
        Minimize,
        Zoom,
        CloseWindow,
        BringAllToFront
    };
    virtual ~MenuHost() = default;
    virtual Handle bar() = 0;
    virtual Handle submenu(std::string_view title, bool enabled) = 0;
    virtual Handle item(std::string_view id, std::string_view text, bool enabled,
                        const std::optional<KeyEquivalent>& key) = 0;
    virtual Handle check_item(std::string_view id, std::string_view text, bool enabled, bool checked,
                              const std::optional<KeyEquivalent>& key) = 0;
    virtual Handle standard(Standard kind, std::string_view text) = 0;
    virtual void append(Handle menu, Handle child) = 0;
    virtual void append_separator(Handle menu) = 0;
    virtual void set_text(Handle item, std::string_view text) = 0;
    virtual void set_enabled(Handle item, bool enabled) = 0;
    virtual void set_key(Handle item, const std::optional<KeyEquivalent>& key) = 0;
    virtual void set_checked(Handle item, bool checked) = 0;
    virtual bool is_checked(Handle item) = 0;
    virtual void mark_window_menu(Handle menu) = 0;
    virtual void mark_help_menu(Handle menu) = 0;
    // Makes the bar the application's main menu (the previous one is released).
    virtual void install(Handle bar) = 0;
};

// The key equivalent of a shortcut text, or none.
std::optional<KeyEquivalent> accelerator(std::string_view shortcut);
// The language, then the menus' titles and the walk of their nodes (keys, item kinds, shortcuts).
std::string structure_of(const std::vector<ui::shell::menubar::Menu>& bar);
// Whether the native menu receives the shortcut before the window (Cmd, Ctrl or a function key).
bool menu_delivers(std::string_view shortcut);
// Whether the shortcut belongs to a focused text field.
bool yields_to_text(std::string_view shortcut);

class NativeMenu {
  public:
    struct Item {
        MenuHost::Handle native = 0;
        std::string command;
        std::string label;
        std::optional<std::string> shortcut;
        json::Value params;
        std::optional<KeyEquivalent> key_equivalent;
        bool enabled = true;
        std::optional<bool> checked;
    };

    // Builds the menu through `host` (kept for the menu's life) and marks the app as having one.
    // `chosen` is what the host's handler for chosen items sends identifiers on.
    static NativeMenu install(ui::shell::VelmoraApp& app, MenuHost& host);

    // Once per frame before the app's logic: runs the chosen items, rebuilds or refreshes. True when
    // Quit was chosen.
    bool update(ui::shell::VelmoraApp& app, bool text_focus, bool recording);
    void rebuild(ui::shell::VelmoraApp& app);

    // Where the host's handler sends the identifiers of chosen items.
    base::Sender<std::string> chosen() const { return sender_; }
    // The shortcuts the native menu delivers (the keyboard dispatcher leaves them alone).
    const std::set<std::string>& delivered() const noexcept { return delivered_; }
    const std::unordered_map<std::string, Item>& items() const noexcept { return items_; }

  private:
    NativeMenu(MenuHost& host, std::pair<base::Sender<std::string>, base::Receiver<std::string>> channel);
    void append_nodes(MenuHost::Handle submenu, const std::vector<ui::shell::menubar::MenuNode>& nodes);
    void walk(const std::vector<ui::shell::menubar::MenuNode>& nodes);
    void publish_shortcuts();

    MenuHost* host_;
    base::Sender<std::string> sender_;
    base::Receiver<std::string> events_;
    std::string structure_;
    std::unordered_map<std::string, Item> items_;
    bool text_focus_ = false;
    bool recording_ = false;
    std::set<std::string> delivered_;
};

}  // namespace vm::app
