/*
 * Checks how key names become the text a user reads, either for a whole shortcut such as
 * Cmd+Shift+Z or for keys named inside a sentence. The flag passed to both functions chooses
 * between Mac symbols written without separators and words joined by plus signs, where Cmd reads
 * as Ctrl.
 */
#include <gtest/gtest.h>

#include <ui/kit/key_text.hpp>

namespace vm::ui::kit::key_text {
namespace {

TEST(KeyText, ShortcutsInSymbolsOrWords) {
    // Parts keep their written order, so Shift+Cmd+Left puts the Shift symbol first. Keys without
    // a symbol, such as Z or the comma, stay as they are.
    const struct {
        const char* text;
        bool mac;
        const char* shown;
    } cases[] = {
        {"Cmd+Shift+Z", true, "\u2318\u21e7Z"},
        {"Cmd+Alt+0", true, "\u2318\u23250"},
        {"Escape", true, "\u238b"},
        {"Delete", true, "\u232b"},
        {"Cmd+,", true, "\u2318,"},
        {"Shift+Cmd+Left", true, "\u21e7\u2318\u2190"},
        {"Cmd+Shift", true, "\u2318\u21e7"},
        {"", true, ""},
        {"Cmd+,", false, "Ctrl+,"},
        {"Cmd+Shift+Z", false, "Ctrl+Shift+Z"},
        {"F2", false, "F2"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortcut_text(c.text, c.mac), c.shown) << c.text;
}

// Hints, tooltips and labels that name keys read as the shortcuts do on this platform.
TEST(KeyText, KeysNamedInTexts) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Keywords you add appear here; \u23251\u2013\u23259 apply them.",
         "Keywords you add appear here; Alt+1\u2013Alt+9 apply them."},
        {"Photo \u25b8 Edit in External Editor (\u21e7\u2318E) renders",
         "Photo \u25b8 Edit in External Editor (Ctrl+Shift+E) renders"},
        {"Flip Overlay (\u21e7O)", "Flip Overlay (Shift+O)"},
        {"Click the object to select it \u00b7 \u2325-click leaves a part out",
         "Click the object to select it \u00b7 Alt-click leaves a part out"},
        {"Delete (\u232b)", "Delete (Delete)"},
        {"Import Photos\u2026 (Cmd+Shift+I), or drop them here",
         "Import Photos\u2026 (Ctrl+Shift+I), or drop them here"},
        {"\u2318\u232b", "Ctrl+Delete"},
        {"File \u2192 Import", "File \u2192 Import"},  // an arrow between words is no key
        {"Command Journal", "Command Journal"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // A modifier symbol gains a plus sign only when a key follows it: before a hyphen, as in
        // "-click", it becomes just Alt.
        EXPECT_EQ(keys_in_text(c.text, false), c.shown) << c.text;
        // For the Mac the text comes back untouched, even where a shortcut is spelled in words, as
        // in (Cmd+Shift+I).
        EXPECT_EQ(keys_in_text(c.text, true), c.text) << c.text;
    }
}

}  // namespace
}  // namespace vm::ui::kit::key_text
