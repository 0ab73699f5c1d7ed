/*
 * Checks shortcut text and picks the shortcut in effect without the command table or key enum: the
 * caller supplies the keymap and the command's default. parses() splits text at plus signs and
 * tests each token against fixed name lists, and shortcut_of() uses it on both the default and the
 * stored entry. Only the written forms count here, so "Cmd+k" and "Cmd+Comma" fail although
 * keymap::parse() reads them.
 */
#include <algorithm>
#include <array>
#include <ui/shell/keys/shortcuts.hpp>

namespace vm::ui::shell::shortcuts {
namespace {

constexpr std::array<std::string_view, 4> kModifiers = {"Cmd", "Ctrl", "Alt", "Shift"};

// The keys a shortcut can name, by their written names: the arrows, editing and navigation keys,
// punctuation, digits and letters (one character each, below), function keys (below) and the rest.
constexpr std::array<std::string_view, 37> kKeyNames = {"Down",
                                                        "Left",
                                                        "Right",
                                                        "Up",
                                                        "Escape",
                                                        "Tab",
                                                        "Delete",
                                                        "Enter",
                                                        "Space",
                                                        "Insert",
                                                        "Home",
                                                        "End",
                                                        "PageUp",
                                                        "PageDown",
                                                        "Copy",
                                                        "Cut",
                                                        "Paste",
                                                        "Colon",
                                                        ",",
                                                        "\\",
                                                        "/",
                                                        "Pipe",
                                                        "Questionmark",
                                                        "Exclamationmark",
                                                        "[",
                                                        "]",
                                                        "OpenCurlyBracket",
                                                        "CloseCurlyBracket",
                                                        "Backtick",
                                                        "-",
                                                        "Period",
                                                        "Plus",
                                                        "=",
                                                        "Semicolon",
                                                        "'",
                                                        "BrowserBack",
                                                        "IntlBackslash"};

constexpr int kFunctionKeys = 35;

// Accepts "F1" to "F35" without leading zeros: "F05" fails on its zero and "F36" on the range. The
// length limit keeps the number to two digits, so it cannot overflow.
bool is_function_key(std::string_view token) {
    if (token.size() < 2 || token.size() > 3 || token[0] != 'F') return false;
    int n = 0;
    for (char c : token.substr(1)) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    return token[1] != '0' && n >= 1 && n <= kFunctionKeys;
}

bool is_key(std::string_view token) {
    // A single character that is no digit or capital letter goes on to the list, where "," and "/"
    // are found. "F" alone passes here as a letter.
    if (token.size() == 1) {
        const char c = token[0];
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return true;
    }
    if (is_function_key(token)) return true;
    return std::find(kKeyNames.begin(), kKeyNames.end(), token) != kKeyNames.end();
}

}  // namespace

// True when each token is a modifier or a key and there is at least one key. "Cmd" is false for
// want of a key; empty text and "Cmd+" are false because an empty token is neither.
bool parses(std::string_view text) {
    bool key = false;
    while (true) {
        const auto plus = text.find('+');
        const std::string_view token = text.substr(0, plus);
        if (std::find(kModifiers.begin(), kModifiers.end(), token) == kModifiers.end()) {
            if (!is_key(token)) return false;
            key = true;
        }
        if (plus == std::string_view::npos) return key;
        text.remove_prefix(plus + 1);
    }
}

// A missing entry gives the default, an empty one means the shortcut was cleared, and unreadable
// text falls back to the default. The id is not checked, so a stored shortcut is returned even for
// an unknown command.
std::optional<std::string> shortcut_of(const std::map<std::string, std::string>& keymap, std::string_view id,
                                       std::optional<std::string_view> default_shortcut) {
    std::optional<std::string> fallback;
    // A default that does not parse counts as no default.
    if (default_shortcut && parses(*default_shortcut)) fallback = std::string(*default_shortcut);
    const auto entry = keymap.find(std::string(id));
    if (entry == keymap.end()) return fallback;
    if (entry->second.empty()) return std::nullopt;
    if (parses(entry->second)) return entry->second;
    return fallback;
}

}  // namespace vm::ui::shell::shortcuts
