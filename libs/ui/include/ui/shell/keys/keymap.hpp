#pragma once
// Keyboard chords, the commands that can take one, and the user's keymap.
//
// The text form is tokens joined by "+": the modifiers "Cmd", "Ctrl", "Alt", "Shift" (anywhere,
// repeatable) and one key by its name; a later key replaces an earlier one. The command key is Ctrl
// here, so a chord written with Cmd and one written with Ctrl are the same key press: `same_press`
// compares them so, and conflicts and default collisions are found with it.

#include <base/expected.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::ui::shell::keymap {

// Keys in the toolkit's key order. Delete is the backspace key, ForwardDelete the key beside Insert.
enum class Key : std::uint8_t {
    // clang-format off
    Down, Left, Right, Up,
    Escape, Tab, Delete, Enter, Space, Insert, ForwardDelete, Home, End, PageUp, PageDown, Copy, Cut, Paste,
    Colon, Comma, Backslash, Slash, Pipe, Questionmark, Exclamationmark, OpenBracket, CloseBracket,
    OpenCurlyBracket, CloseCurlyBracket, Backtick, Minus, Period, Plus, Equals, Semicolon, Quote,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
    BrowserBack, IntlBackslash,
    ShiftLeft, ShiftRight, CtrlLeft, CtrlRight, AltLeft, AltRight, SuperLeft, SuperRight,
    // clang-format on
};

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;  // the ⌘ key itself, reported on macOS only
    bool command = false;  // the platform's command key
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct KeyChord {
    Modifiers mods;
    Key key = Key::A;
    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Whether two chords are one key press here, where the command key is Ctrl: the command and Control
// flags count as one.
bool same_press(const KeyChord& a, const KeyChord& b) noexcept;

// The chord of a text; nothing when a token names no key or a modifier key, or no key is named.
// Allocates nothing.
std::optional<KeyChord> parse(std::string_view text) noexcept;
// The canonical text of a chord (Cmd, Ctrl, Alt, Shift, then the key); nothing for a modifier key.
std::optional<std::string> format(const Modifiers& mods, Key key);

struct Bindable {
    std::string id;
    std::string label;
    std::optional<std::string> default_shortcut;
};

// The interface's rows in table order, then the engine's commands. A default that is the same key
// press as an earlier row's default is dropped from the later row.
std::span<const Bindable> bindable();
const Bindable* find_bindable(std::string_view id);

using Map = std::map<std::string, std::string>;

// The shortcut in force: the keymap's entry when it parses, none when it is empty, else the default.
std::optional<std::string> shortcut_of(const Map& keymap, std::string_view id);
// Stores or removes one entry so that the keymap holds only deviations from the default.
void set(Map& keymap, std::string_view id, std::optional<std::string_view> text);
// The other bindables whose shortcut in force is the same key press as `chord`.
std::vector<std::string> conflicts(const Map& keymap, std::string_view id, const KeyChord& chord);
// Binds `text` (trimmed; none or blank unbinds) to `id`, unbinding the commands it takes it from.
base::expected<std::vector<std::string>, std::string> assign(Map& keymap, std::string_view id,
                                                             std::optional<std::string_view> text);
// Gives `id` its default again (the same conflict rules as assign).
base::expected<std::vector<std::string>, std::string> reset(Map& keymap, std::string_view id);

}  // namespace vm::ui::shell::keymap
