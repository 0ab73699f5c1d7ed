#pragma once
// Texts that name keys as this platform shows them: a shortcut ("Cmd+Shift+Z") in symbols or in words,
// and a hint, tooltip or label that names keys by their symbols.

#include <string>
#include <string_view>

namespace vm::ui::kit::key_text {

// The shortcut as shown: with `mac`, modifier and key symbols run together; otherwise the text with
// "Cmd" written "Ctrl".
std::string shortcut_text(std::string_view text, bool mac);

// A text that names keys (a hint, a tooltip, a button's label) as shown: without `mac`, each run of
// modifier symbols becomes their names in the order Ctrl, Alt, Shift ("⇧⌘E" reads Ctrl+Shift+E,
// "⌥-click" Alt-click), ⌫ and ⎋ read Delete and Escape, and "Cmd" is written "Ctrl"; with `mac`, the
// text itself.
std::string keys_in_text(std::string_view text, bool mac);

}  // namespace vm::ui::kit::key_text
