/*
 * Translates key shortcuts between written names such as "Cmd+Shift+E" and the Mac's modifier
 * symbols. With `mac` set, `shortcut_text` takes one shortcut; otherwise it takes text of whatever
 * length and only swaps "Cmd" for "Ctrl". `keys_in_text` works the other way on running text, and
 * ends by passing its result to `shortcut_text` so that written shortcuts and symbols come out
 * alike.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <string>
#include <ui/kit/key_text.hpp>
#include <utility>

namespace vm::ui::kit::key_text {

std::string shortcut_text(std::string_view text, bool mac) {
    std::string out;
    if (!mac) {
        constexpr std::string_view kCmd = "Cmd";
        while (true) {
            // When nothing is left to replace, `at` is npos and `substr` yields the whole rest, so
            // the tail is added before the return.
            const auto at = text.find(kCmd);
            out += text.substr(0, at);
            if (at == std::string_view::npos) return out;
            out += "Ctrl";
            text.remove_prefix(at + kCmd.size());
        }
    }
    struct Symbol {
        std::string_view token;
        std::string_view symbol;
    };
    constexpr Symbol kModifierSymbols[] = {
        {"Ctrl", "\u2303"}, {"Alt", "\u2325"}, {"Shift", "\u21e7"}, {"Cmd", "\u2318"}};
    constexpr Symbol kKeySymbols[] = {
        {"Left", "\u2190"}, {"Right", "\u2192"}, {"Delete", "\u232b"}, {"Escape", "\u238b"}};
    // Modifier symbols are written as their tokens come, while the key waits here until the end:
    // "Shift+Cmd+Left" gives "⇧⌘←". Of several tokens that are no modifier, the last one wins.
    std::string_view key;
    while (true) {
        const auto plus = text.find('+');
        const std::string_view token = text.substr(0, plus);
        const auto* mod = std::find_if(std::begin(kModifierSymbols), std::end(kModifierSymbols),
                                       [&](const Symbol& s) { return s.token == token; });
        if (mod != std::end(kModifierSymbols))
            out += mod->symbol;
        else
            key = token;
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    const auto* sym = std::find_if(std::begin(kKeySymbols), std::end(kKeySymbols),
                                   [&](const Symbol& s) { return s.token == key; });
    out += sym != std::end(kKeySymbols) ? sym->symbol : key;
    return out;
}

namespace {

// A key that stays with the modifier symbols before it: a letter or digit, a key symbol, a bracket,
// comma, full stop, slash or equals sign.
bool chord_key_follows(std::string_view rest) {
    // Modifiers at the very end of the text get no dangling plus.
    if (rest.empty()) return false;
    const char c = rest.front();
    // The cast matters: `isalnum` is undefined for the negative values a plain char may hold for a
    // UTF-8 byte.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
    if (std::string_view("[],./=").find(c) != std::string_view::npos) return true;
    return rest.starts_with("\u232b") || rest.starts_with("\u238b");
}

}  // namespace

std::string keys_in_text(std::string_view text, bool mac) {
    if (mac) return std::string(text);
    struct Modifier {
        std::string_view symbol;
        std::size_t order;  // 0 Ctrl, 1 Alt, 2 Shift
    };
    constexpr Modifier kModifiers[] = {{"\u2318", 0}, {"\u2303", 0}, {"\u2325", 1}, {"\u21e7", 2}};
    constexpr std::string_view kWords[] = {"Ctrl", "Alt", "Shift"};
    constexpr std::pair<std::string_view, std::string_view> kKeys[] = {{"\u232b", "Delete"},
                                                                       {"\u238b", "Escape"}};
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of modifiers is gathered first and written in slot order, whatever order it had in
        // the text. ⌃ and ⌘ share slot 0, so "⌃⌘" gives a single Ctrl.
        std::array<bool, std::size(kWords)> held{};
        bool any = false;
        for (bool found = true; found;) {
            found = false;
            for (const auto& m : kModifiers)
                if (text.substr(i).starts_with(m.symbol)) {
                    held[m.order] = true;
                    i += m.symbol.size();
                    found = any = true;
                    break;
                }
        }
        if (any) {
            bool first = true;
            for (std::size_t k = 0; k < held.size(); ++k) {
                if (!held[k]) continue;
                if (!first) out += '+';
                out += kWords[k];
                first = false;
            }
            // "⇧⌘E" is Ctrl+Shift+E and "⌥1" Alt+1; "⌥-click" keeps its dash: Alt-click.
            if (chord_key_follows(text.substr(i))) out += '+';
            continue;
        }
        bool key = false;
        for (const auto& [symbol, word] : kKeys)
            if (text.substr(i).starts_with(symbol)) {
                out += word;
                i += symbol.size();
                key = true;
                break;
            }
        // Copying byte by byte keeps other UTF-8 characters whole: the symbols begin with a lead
        // byte, so none can match in the middle of a character.
        if (!key) out += text[i++];
    }
    return shortcut_text(out, false);
}

}  // namespace vm::ui::kit::key_text
