/*
 * Checks which texts parse as a shortcut, then how shortcut_of chooses between a keymap entry and
 * the fallback passed in.
 */
#include <gtest/gtest.h>

#include <ui/shell/keys/shortcuts.hpp>

namespace vm::ui::shell::shortcuts {
namespace {

TEST(Shortcuts, WhatParses) {
    // Modifiers may repeat or follow the key, and a second key is accepted.
    for (std::string_view text : {"Z", "Cmd+Shift+Z", "Shift+Cmd+Z", "Cmd+Cmd+Z", "F2", "F35", "Escape",
                                  "Cmd+[", "Plus", "Cmd+'", "Delete", "Z+Shift", "A+B"})
        EXPECT_TRUE(parses(text)) << text;
    // Case and spaces count: "z", "cmd+Z" and "Z " all fail.
    for (std::string_view text :
         {"", "Cmd", "Cmd+Shift", "Cmd++", "z", "F0", "F36", "Super+Z", "Cmd+Nope", "cmd+Z", "Z "})
        EXPECT_FALSE(parses(text)) << text;
}

TEST(Shortcuts, TheKeymapOverridesUnbindsOrFallsBackToTheDefault) {
    // An empty entry hides the fallback, whereas the unparsable "Nope+" lets it through, giving
    // "Cmd+J". Lookup does not refuse "Cmd+Q".
    const std::map<std::string, std::string> keymap = {
        {"edit.undo", "Alt+Z"}, {"edit.redo", ""}, {"journal.list", "Nope+"}, {"catalog.query", "Cmd+Q"}};
    struct Row {
        const char* id;
        std::optional<std::string_view> fallback;
        std::optional<std::string> shown;
    };
    const Row rows[] = {
        {"edit.undo", "Cmd+Z", "Alt+Z"},             // changed
        {"edit.redo", "Cmd+Shift+Z", std::nullopt},  // cleared
        {"journal.list", "Cmd+J", "Cmd+J"},          // an entry that does not parse
        {"catalog.query", std::nullopt, "Cmd+Q"},    // bound by the user only
        {"library.state", "Cmd+L", "Cmd+L"},         // no entry
        {"library.memory", "Nope", std::nullopt},    // a default that does not parse
    };
    // The fallback is parsed too, so "Nope" yields no shortcut.
    for (const Row& r : rows) EXPECT_EQ(shortcut_of(keymap, r.id, r.fallback), r.shown) << r.id;
}

}  // namespace
}  // namespace vm::ui::shell::shortcuts
