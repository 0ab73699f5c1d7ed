#pragma once
// The shortcut editor, the body of the Keyboard Shortcuts dialog: every command that can take a
// shortcut with the one in force, a search, recording a new key, and the fixed keys. It changes the
// keymap only through "app.setShortcut" and "app.resetShortcuts".

#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::shortcuts {

struct Shortcuts {
    static constexpr bool kRecordsKeys = true;
    dialogs::ButtonRow buttons() const;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const Shortcuts&, const Shortcuts&) = default;
};

}  // namespace vm::ui::dialogs::shortcuts

namespace vm::ui::dialogs::shortcuts {

// One key the keyboard dispatch handles by itself: its shortcut text and English label.
struct FixedKey {
    std::string_view key;
    std::string label;
};
// The fixed keys kept for `query` (lower case, trimmed; empty keeps all).
std::vector<FixedKey> fixed_keys(std::string_view query);
// Whether a fixed key is the same key press as a keymap entry that parses.
bool fixed_key_taken(const shell::keymap::Map& keys, std::string_view key);

// The commands listed for `query` (the search text trimmed and lower-cased), by translated label:
// those with a shortcut in force, and without one only when `show_all` or being `recording`.
std::vector<const shell::keymap::Bindable*> listed(const shell::keymap::Map& keys, std::string_view query,
                                                   bool show_all,
                                                   const std::optional<std::string>& recording);

// The shortcut text recorded from this frame's key events: none while only modifier keys (or nothing)
// were pressed; an empty text for a key that cannot be written as a shortcut. Escape alone is "Escape".
std::optional<std::string> capture(std::span<const kit::input::Key> events);

// Runs "app.setShortcut" with `params`; errors and the commands that lost their shortcut are toasts.
void apply(shell::VelmoraApp& app, json::Value params);

// The editor for one frame; a key recorded in this frame is handled before anything is drawn.
void body(shell::VelmoraApp& app, const kit::Tokens& tokens);

// The dialog's rows, its opener among them, as its folder registers them with the command table.
shell::commands::Area shortcuts_area();

}  // namespace vm::ui::dialogs::shortcuts
