#pragma once
// Shortcut texts and the user's keymap.
//
// A shortcut is written as tokens joined by "+": the modifiers "Cmd", "Ctrl", "Alt" and "Shift"
// (anywhere, repeatable) and one key, by its name ("Z", "F2", "Escape", "PageUp", "Plus", "[", …); a
// later key replaces an earlier one. The keymap holds only the user's deviations from the default
// shortcuts: an entry with text overrides the default, an empty entry unbinds the command, and an
// entry that does not parse counts as absent.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui::shell::shortcuts {

// Whether the text reads as a shortcut: at least one key, and nothing that names no key.
bool parses(std::string_view text);

// The shortcut in force for a command whose default shortcut is `default_shortcut` (a default that
// does not parse counts as none): the keymap's entry when it parses, none when the entry is empty,
// else the default.
std::optional<std::string> shortcut_of(const std::map<std::string, std::string>& keymap, std::string_view id,
                                       std::optional<std::string_view> default_shortcut);

}  // namespace vm::ui::shell::shortcuts
