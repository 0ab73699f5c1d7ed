/*
 * Turns shortcut text such as "Cmd+Shift+K" into key chords and back, and works out which shortcut
 * each command has once a Map of changes is applied. The command table is read once into a list of
 * bindable commands with their defaults. In a Map, a missing entry means the default and an empty
 * string means no shortcut. assign() is the checked way to change a Map: it parses, rewrites the
 * text in one standard form, refuses reserved presses, clears other holders of the same press and
 * stores through set(), which itself refuses nothing.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <engine/commands/command.hpp>
#include <mutex>
#include <ui/kit/labels.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <utility>

namespace vm::ui::shell::keymap {
namespace {

// Key::SuperRight has to stay the last key: one added after it would have no slot in
// kToolkitNames, and written_name() would index past the end.
constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::SuperRight) + 1;
constexpr std::size_t kFunctionKeys = 35;
constexpr std::size_t kLetters = 26;
constexpr std::size_t kDigits = 10;

// The toolkit's name of each key, in enum order.
constexpr std::array<std::string_view, kKeyCount> kToolkitNames = [] {
    std::array<std::string_view, kKeyCount> n{};
    constexpr std::string_view kFixed[] = {"ArrowDown",
                                           "ArrowLeft",
                                           "ArrowRight",
                                           "ArrowUp",
                                           "Escape",
                                           "Tab",
                                           "Backspace",
                                           "Enter",
                                           "Space",
                                           "Insert",
                                           "Delete",
                                           "Home",
                                           "End",
                                           "PageUp",
                                           "PageDown",
                                           "Copy",
                                           "Cut",
                                           "Paste",
                                           "Colon",
                                           "Comma",
                                           "Backslash",
                                           "Slash",
                                           "Pipe",
                                           "Questionmark",
                                           "Exclamationmark",
                                           "OpenBracket",
                                           "CloseBracket",
                                           "OpenCurlyBracket",
                                           "CloseCurlyBracket",
                                           "Backtick",
                                           "Minus",
                                           "Period",
                                           "Plus",
                                           "Equals",
                                           "Semicolon",
                                           "Quote"};
    // One running index fills the blocks in turn: the fixed names take slots 0 to 35, digits 36 to
    // 45, letters 46 to 71, function keys 72 to 106 and the rest 107 to 116. A name added here
    // without the same change in Key shifts the names after it.
    std::size_t i = 0;
    for (auto name : kFixed) n[i++] = name;
    constexpr std::string_view kDigitNames = "0123456789";
    for (std::size_t d = 0; d < kDigits; ++d) n[i++] = kDigitNames.substr(d, 1);
    constexpr std::string_view kLetterNames = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t l = 0; l < kLetters; ++l) n[i++] = kLetterNames.substr(l, 1);
    constexpr std::string_view kFunctionNames[kFunctionKeys] = {
        "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
        "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
        "F25", "F26", "F27", "F28", "F29", "F30", "F31", "F32", "F33", "F34", "F35"};
    for (auto name : kFunctionNames) n[i++] = name;
    constexpr std::string_view kRest[] = {"BrowserBack", "IntlBackslash", "ShiftLeft", "ShiftRight",
                                          "CtrlLeft",    "CtrlRight",     "AltLeft",   "AltRight",
                                          "SuperLeft",   "SuperRight"};
    for (auto name : kRest) n[i++] = name;
    return n;
}();
// These checks at block edges stop the build when names and enum drift apart, though two names
// swapped inside a block would still pass. The last check also shows that the final slot is
// filled, so no name is empty and an empty token matches nothing.
static_assert(kToolkitNames[static_cast<std::size_t>(Key::Quote)] == "Quote");
static_assert(kToolkitNames[static_cast<std::size_t>(Key::Num0)] == "0");
static_assert(kToolkitNames[static_cast<std::size_t>(Key::F35)] == "F35");
static_assert(kToolkitNames[static_cast<std::size_t>(Key::SuperRight)] == "SuperRight");

struct Alias {
    std::string_view text;
    Key key;
};
// Written forms that differ from the toolkit's names: the arrows and the single characters.
constexpr Alias kAliases[] = {
    {"Left", Key::Left}, {"Right", Key::Right},   {"Up", Key::Up},        {"Down", Key::Down},
    {"'", Key::Quote},   {",", Key::Comma},       {"-", Key::Minus},      {"/", Key::Slash},
    {"=", Key::Equals},  {"[", Key::OpenBracket}, {"\\", Key::Backslash}, {"]", Key::CloseBracket},
};

// Relies on enum order: the left and right Shift, Ctrl, Alt and Super keys close the enum, so a
// plain key must be added before ShiftLeft.
bool is_modifier_key(Key key) {
    return key >= Key::ShiftLeft;
}

// Tries the toolkit's names, then the aliases, then a lowercase letter, where "k" is Key::A plus
// 10. Other names are case-sensitive, so "escape" is not found.
std::optional<Key> key_named(std::string_view token) {
    // Has to come before the table search, which would return whichever key has "Delete" as its
    // toolkit name. Both Delete and ForwardDelete are written "Delete", and that text must read
    // back as Key::Delete, as format() expects.
    if (token == "Delete") return Key::Delete;
    const auto at = std::find(kToolkitNames.begin(), kToolkitNames.end(), token);
    if (at != kToolkitNames.end()) return static_cast<Key>(at - kToolkitNames.begin());
    for (const auto& alias : kAliases)
        if (alias.text == token) return alias.key;
    if (token.size() == 1 && token[0] >= 'a' && token[0] <= 'z')
        return static_cast<Key>(static_cast<std::size_t>(Key::A) + static_cast<std::size_t>(token[0] - 'a'));
    return std::nullopt;
}

// The form used in saved text. Each result has to be readable by key_named(), or format() gives up
// on that key.
std::string_view written_name(Key key) {
    switch (key) {
        case Key::Down:
            return "Down";
        case Key::Left:
            return "Left";
        case Key::Right:
            return "Right";
        case Key::Up:
            return "Up";
        case Key::Delete:
        case Key::ForwardDelete:
            return "Delete";
        case Key::Comma:
            return ",";
        case Key::Backslash:
            return "\\";
        case Key::Slash:
            return "/";
        case Key::OpenBracket:
            return "[";
        case Key::CloseBracket:
            return "]";
        case Key::Minus:
            return "-";
        case Key::Equals:
            return "=";
        case Key::Quote:
            return "'";
        default:
            return kToolkitNames[static_cast<std::size_t>(key)];
    }
}

// Text of blanks alone gives an empty string, which assign() takes as a request to clear the
// shortcut.
std::string trimmed(std::string_view s) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(kBlank) - first + 1));
}

std::optional<KeyChord> chord_of(const std::optional<std::string>& text) {
    return text ? parse(*text) : std::nullopt;
}

// The pair whose shared default the crop panel tells apart: they never conflict.
bool exempt_pair(std::string_view a, std::string_view b) {
    return (a == "photo.reject" && b == "crop.rotateAspect") ||
           (a == "crop.rotateAspect" && b == "photo.reject");
}

// Makes two passes so that interface rows, those with a host, win over engine rows in both names
// and defaults. A row that loses its default is still listed, just without one. A default is kept
// only if it parses, so default_shortcut can be parsed wherever it is set.
std::vector<Bindable> build_bindable() {
    std::vector<Bindable> list;
    std::vector<KeyChord> ui_defaults;
    auto known = [&](std::string_view id) {
        return std::any_of(list.begin(), list.end(), [&](const Bindable& b) { return b.id == id; });
    };
    auto collides = [&](const KeyChord& chord) {
        return std::any_of(ui_defaults.begin(), ui_defaults.end(),
                           [&](const KeyChord& c) { return same_press(c, chord); });
    };
    // The interface's rows take their defaults first, then the engine's, both from the one table.
    const auto table = commands::command_table();
    for (const auto& spec : table) {
        // The first row with a name wins; later rows of that name are skipped.
        if (spec.host == nullptr || known(spec.name)) continue;
        Bindable b{std::string(spec.name), std::string(kit::i18n::command_name(spec.name, spec.title)),
                   std::nullopt};
        // A default that is the same key press as an earlier row's would run both rows at once.
        if (const auto chord = spec.shortcut ? parse(*spec.shortcut) : std::nullopt;
            chord && !collides(*chord)) {
            b.default_shortcut = std::string(*spec.shortcut);
            ui_defaults.push_back(*chord);
        }
        list.push_back(std::move(b));
    }
    for (const auto& spec : table) {
        if (spec.host != nullptr || known(spec.name)) continue;
        Bindable b{std::string(spec.name), std::string(kit::i18n::command_name(spec.name, spec.title)),
                   std::nullopt};
        // Engine defaults are compared with the interface's alone and are not added to
        // ui_defaults, so two engine rows may keep the same default.
        if (const auto chord = spec.shortcut ? parse(*spec.shortcut) : std::nullopt;
            chord && !collides(*chord))
            b.default_shortcut = std::string(*spec.shortcut);
        list.push_back(std::move(b));
    }
    return list;
}

}  // namespace

// Treats command, ctrl and mac_cmd as one modifier, so "Ctrl+K" and "Cmd+K" are the same press,
// while Alt and Shift must match exactly.
bool same_press(const KeyChord& a, const KeyChord& b) noexcept {
    return a.key == b.key && a.mods.alt == b.mods.alt && a.mods.shift == b.mods.shift &&
           (a.mods.command || a.mods.ctrl || a.mods.mac_cmd) ==
               (b.mods.command || b.mods.ctrl || b.mods.mac_cmd);
}

// Splits the text at each plus sign and accepts modifiers in any order, but needs a key: "Cmd"
// alone gives nothing. An empty token fails too, so "Cmd+" and "Cmd++" are refused and the plus
// key has to be written "Plus".
std::optional<KeyChord> parse(std::string_view text) noexcept {
    KeyChord chord;
    bool key = false;
    while (true) {
        const auto plus = text.find('+');
        const std::string_view token = text.substr(0, plus);
        if (token == "Cmd") {
            chord.mods.command = true;
        } else if (token == "Alt") {
            chord.mods.alt = true;
        } else if (token == "Ctrl") {
            chord.mods.ctrl = true;
        } else if (token == "Shift") {
            chord.mods.shift = true;
        } else {
            const auto named = key_named(token);
            // Modifier keys such as "ShiftLeft" have names in the table but cannot be the key of a
            // shortcut.
            if (!named || is_modifier_key(*named)) return std::nullopt;
            chord.key = *named;
            key = true;
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    if (!key) return std::nullopt;
    return chord;
}

// Writes modifiers in the fixed order Cmd, Ctrl, Alt, Shift, so equal chords give equal text. A
// modifier key on its own has no written form.
std::optional<std::string> format(const Modifiers& mods, Key key) {
    if (is_modifier_key(key)) return std::nullopt;
    std::string text;
    if (mods.mac_cmd || mods.command) text += "Cmd+";
    // When ctrl and command are both set without mac_cmd, only "Cmd+" is written. With mac_cmd set
    // as well, the result is "Cmd+Ctrl+".
    if (mods.ctrl && !(mods.command && !mods.mac_cmd)) text += "Ctrl+";
    if (mods.alt) text += "Alt+";
    if (mods.shift) text += "Shift+";
    text += written_name(key);
    // Reads the text back, so that a key whose written name would not return the same key is never
    // handed out. ForwardDelete is the one allowed difference, since it reads back as Delete.
    const auto back = parse(text);
    const Key expected = key == Key::ForwardDelete ? Key::Delete : key;
    if (!back || back->key != expected) return std::nullopt;
    return text;
}

// Built at the first call and never changed afterwards, so the pointers from find_bindable() stay
// valid and the labels stay as they were at that call.
std::span<const Bindable> bindable() {
    static const std::vector<Bindable> list = build_bindable();
    return list;
}

const Bindable* find_bindable(std::string_view id) {
    for (const auto& b : bindable())
        if (b.id == id) return &b;
    return nullptr;
}

// An unknown command has no shortcut. Stored text that does not parse is ignored in favour of the
// default, so a damaged entry does not leave the command without its key.
std::optional<std::string> shortcut_of(const Map& keymap, std::string_view id) {
    const Bindable* b = find_bindable(id);
    if (b == nullptr) return std::nullopt;
    const auto entry = keymap.find(std::string(id));
    if (entry == keymap.end()) return b->default_shortcut;
    if (entry->second.empty()) return std::nullopt;
    if (parse(entry->second)) return entry->second;
    return b->default_shortcut;
}

// Keeps the Map down to real changes for known commands. Entries for unknown ids are stored or
// erased as given, with no default to compare against.
void set(Map& keymap, std::string_view id, std::optional<std::string_view> text) {
    const Bindable* b = find_bindable(id);
    const std::string key(id);
    if (b == nullptr) {
        if (text)
            keymap[key] = std::string(*text);
        else
            keymap.erase(key);
        return;
    }
    const auto& fallback = b->default_shortcut;
    if (!text) {
        // An empty string has to be stored here, because erasing the entry would bring the default
        // back.
        if (fallback)
            keymap[key] = "";
        else
            keymap.erase(key);
        return;
    }
    // Text that means the default is dropped instead of stored. The chords are compared with ==,
    // not same_press(), so "Ctrl+K" over a default of "Cmd+K" is not judged by the looser rule.
    if (fallback) {
        const auto given = parse(*text);
        const auto standard = parse(*fallback);
        if ((given && standard && *given == *standard) || (!given && !standard)) {
            keymap.erase(key);
            return;
        }
    }
    keymap[key] = std::string(*text);
}

// Compares the shortcuts in effect, defaults included, so a command with no entry in the Map can
// also be in conflict. The command itself and its exempt partner are left out.
std::vector<std::string> conflicts(const Map& keymap, std::string_view id, const KeyChord& chord) {
    std::vector<std::string> out;
    for (const auto& b : bindable()) {
        if (b.id == id || exempt_pair(b.id, id)) continue;
        const auto other = chord_of(shortcut_of(keymap, b.id));
        if (other && same_press(*other, chord)) out.push_back(b.id);
    }
    return out;
}

// Returns the ids of the commands that lost their shortcut, or an error with the Map unchanged.
// Missing or blank text clears the command's shortcut and takes nothing from others.
base::expected<std::vector<std::string>, std::string> assign(Map& keymap, std::string_view id,
                                                             std::optional<std::string_view> text) {
    if (find_bindable(id) == nullptr) return base::unexpected(fmt::format("unknown command: {}", id));
    const std::string given = text ? trimmed(*text) : std::string();
    if (given.empty()) {
        set(keymap, id, std::nullopt);
        return std::vector<std::string>{};
    }
    const auto chord = parse(given);
    if (!chord) return base::unexpected(fmt::format("not a shortcut: {}", given));
    // Brings different spellings to one form: " Shift+Cmd+k " is trimmed, parsed and stored as
    // "Cmd+Shift+K".
    const std::string canonical = format(chord->mods, chord->key).value_or(given);
    // Compared by press, so "Ctrl+Q" is refused just like "Cmd+Q".
    for (const std::string_view reserved : {"Cmd+,", "Cmd+Q"})
        if (same_press(*parse(reserved), *chord))
            return base::unexpected(fmt::format("{} is reserved for the app menu", canonical));
    // The list is complete before the Map is touched. Each command on it is then cleared through
    // set(), which stores an empty string if it has a default, so that default cannot come back
    // and claim the press again.
    auto taken = conflicts(keymap, id, *parse(canonical));
    for (const auto& other : taken) set(keymap, other, std::nullopt);
    set(keymap, id, canonical);
    return taken;
}

// Goes through assign() and not a plain erase, because another command may have taken the default
// press meanwhile. That command is then cleared and returned, as with any other assignment.
base::expected<std::vector<std::string>, std::string> reset(Map& keymap, std::string_view id) {
    const Bindable* b = find_bindable(id);
    if (b == nullptr) return base::unexpected(fmt::format("unknown command: {}", id));
    // This copy owns the text that the view passed to assign() points at.
    const auto fallback = b->default_shortcut;
    return assign(keymap, id, fallback ? std::optional<std::string_view>(*fallback) : std::nullopt);
}

}  // namespace vm::ui::shell::keymap
