#pragma once
// Keyboard dispatch: once a frame, this frame's key presses become commands, as menu items do.
//
// Besides the keymap's shortcuts it knows built-in extra keys (ratings, colour labels, flags that
// advance, keyword sets) and re-routes some shortcuts by context: the grid views, Compare and Survey,
// and the open tool panel change what a key does.

#include <optional>
#include <span>
#include <ui/kit/input.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::shortcuts {

// One key press as the keymap sees it: the key under the keyboard layout (the key's character when it
// names a key, else its key code), the key at its position (the key code), and the modifiers. The
// command key is Ctrl.
struct KeyPress {
    std::optional<keymap::Key> key;
    std::optional<keymap::Key> physical;
    keymap::Modifiers mods;
    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

KeyPress press_of(const kit::input::Key& event);
std::vector<KeyPress> presses_of(std::span<const kit::input::Key> events);

// Whether one of the presses is the chord: the key itself (forward delete also counts for the
// backspace key; with Shift, a digit also counts by its position) with the chord's modifiers.
bool matches(std::span<const KeyPress> presses, const keymap::KeyChord& chord);

// Runs the commands of this frame's presses, each press's in its turn. Nothing happens while a text field
// has the keyboard (`text_input`).
void handle(VelmoraApp& app, std::span<const KeyPress> presses, bool text_input);

// Whether the press runs culling commands only (ratings, flags, colour labels, a step to the next or the
// previous photo): the keys after it go where they went before it, so a backlog of such taps is taken in
// one frame, each in its turn.
bool in_turn(const VelmoraApp& app, const KeyPress& press);

}  // namespace vm::ui::shell::shortcuts
