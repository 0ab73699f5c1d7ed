/*
 * Runs tables of chord texts and command ids through the keymap: parse and format, same_press
 * between chords, the defaults that remain after collisions, and assign, reset and shortcut_of on
 * a map of user entries. The expected answers rest on the real command table, so changing a
 * default there can change the rows here.
 */
#include <gtest/gtest.h>

#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/keys/keymap.hpp>

namespace vm::ui::shell::keymap {
namespace {

// Keeps the two failures apart: "-" is a text that does not parse, "?" a chord that parsed but has
// no written form.
std::string text_of(const std::optional<KeyChord>& chord) {
    if (!chord) return "-";
    return format(chord->mods, chord->key).value_or("?");
}

// Modifiers come out in a fixed order and once each, and Ctrl is folded into Cmd when a text names
// both. With two keys the last one counts, so "A+B" becomes "B". Modifier words are
// case-sensitive, though the letter in "Cmd+k" is not.
TEST(Keymap, ParseAndFormatTable) {
    const struct {
        const char* text;
        const char* canonical;  // "-" when the text does not parse
    } cases[] = {
        {"Cmd+Shift+Z", "Cmd+Shift+Z"},
        {"Shift+Cmd+Z", "Cmd+Shift+Z"},
        {"Shift+Shift+Cmd+Z", "Cmd+Shift+Z"},
        {"Cmd+Ctrl+K", "Cmd+K"},
        {"Alt+Shift+Cmd+Ctrl+E", "Cmd+Alt+Shift+E"},
        {"Ctrl+H", "Ctrl+H"},
        {"A+B", "B"},
        {"Delete", "Delete"},
        {"Backspace", "Delete"},
        {"\\", "\\"},
        {"Backslash", "\\"},
        {"Cmd+=", "Cmd+="},
        {"Shift+{", "-"},
        {"Shift+OpenCurlyBracket", "Shift+OpenCurlyBracket"},
        {"Plus", "Plus"},
        {"ArrowLeft", "Left"},
        {"F35", "F35"},
        {"F36", "-"},
        {"Cmd+k", "Cmd+K"},
        {"shift+K", "-"},
        {"Cmd+", "-"},
        {"Cmd++", "-"},
        {"Cmd+Shift", "-"},
        {"ShiftLeft", "-"},
        {"", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(parse(c.text)), c.canonical) << c.text;
    EXPECT_EQ(format({}, Key::ForwardDelete), "Delete");
    // A modifier key on its own cannot be the key of a chord, so there is no text for it.
    EXPECT_EQ(format({}, Key::ShiftLeft), std::nullopt);
    // A key event with ⌘ and Control held (macOS) keeps both.
    EXPECT_EQ(format(Modifiers{false, true, false, true, false}, Key::K), "Cmd+Ctrl+K");
}

TEST(Keymap, CommandAndControlAreOneKeyPressHere) {
    // Cmd and Ctrl are interchangeable, but a missing Cmd or an extra Shift still makes a
    // different press.
    EXPECT_TRUE(same_press(*parse("Cmd+Shift+H"), *parse("Ctrl+Shift+H")));
    EXPECT_FALSE(same_press(*parse("Cmd+H"), *parse("H")));
    EXPECT_FALSE(same_press(*parse("Cmd+Shift+H"), *parse("Cmd+H")));
    // Among the defaults of the interface's rows exactly one pair collided; the later row loses its
    // default, as a colliding engine default does.
    std::vector<std::pair<std::string, std::string>> pairs;
    // These rows carry their defaults as declared, before collisions are settled. Starting j at i
    // + 1 reports a pair once, with the earlier row first. The parse results are dereferenced
    // unchecked, so a default in these rows has to parse.
    const auto rows = commands::ui_commands();
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            if (rows[i].shortcut && rows[j].shortcut &&
                same_press(*parse(*rows[i].shortcut), *parse(*rows[j].shortcut)))
                pairs.emplace_back(rows[i].id, rows[j].id);
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"view.histogram", "merge.hdrLast"}}));
    EXPECT_EQ(find_bindable("view.histogram")->default_shortcut, "Cmd+Shift+H");
    EXPECT_EQ(find_bindable("merge.hdrLast")->default_shortcut, std::nullopt);
    // A default written with Ctrl keeps that spelling when nothing collides with it.
    EXPECT_EQ(find_bindable("merge.panoramaLast")->default_shortcut, "Ctrl+Shift+M");
    // Engine defaults that a UI row already carries are dropped; "X" stays on both of its rows.
    EXPECT_EQ(find_bindable("develop.wbPick")->default_shortcut, std::nullopt);
    EXPECT_EQ(find_bindable("library.import")->default_shortcut, std::nullopt);
    EXPECT_EQ(find_bindable("photo.reject")->default_shortcut, "X");
    EXPECT_EQ(find_bindable("crop.rotateAspect")->default_shortcut, "X");
    EXPECT_EQ(find_bindable("edit.undo")->default_shortcut, "Cmd+Z");
    EXPECT_EQ(bindable().front().id, "app.language.english");
}

TEST(Keymap, AssignResetAndConflicts) {
    // Assigning a command its own default stores no entry and takes the chord from nobody, so "X"
    // on crop.rotateAspect leaves photo.reject alone. Blank text stores an empty entry, which
    // unbinds the command, while nullopt leaves no entry at all. Other texts are trimmed and
    // stored in canonical form.
    const struct {
        const char* id;
        std::optional<const char*> text;
        const char* answer;  // removed ids joined by ",", or "error <text>"
        const char* entry;   // the keymap entry afterwards, "-" when absent
    } cases[] = {
        {"view.gridToggle", "D", "view.detail", "D"},
        {"crop.rotateAspect", "X", "", "-"},
        {"view.detail", "  D  ", "", "-"},
        {"view.detail", "   ", "", ""},
        {"view.person", std::nullopt, "", "-"},
        {"view.detail", "Cmd+Q", "error Cmd+Q is reserved for the app menu", "-"},
        {"view.detail", "Ctrl+Q", "error Ctrl+Q is reserved for the app menu", "-"},
        {"view.detail", " Cmd+Nope ", "error not a shortcut: Cmd+Nope", "-"},
        {"no.such", "K", "error unknown command: no.such", "-"},
        {"view.detail", "Shift+Cmd+k", "", "Cmd+Shift+K"},
        // Ctrl+Shift+H is the same press as the histogram's Cmd+Shift+H: it takes it away.
        {"merge.hdrLast", "Ctrl+Shift+H", "view.histogram", "Ctrl+Shift+H"},
    };
    for (const auto& c : cases) {
        // A fresh map per case means conflicts can only come from the defaults: "D" is taken from
        // view.detail because that is its default.
        Map keys;
        const auto got = assign(keys, c.id, c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
        std::string answer;
        if (got) {
            for (const auto& id : *got) answer += (answer.empty() ? "" : ",") + id;
        } else {
            answer = "error " + got.error();
        }
        EXPECT_EQ(answer, c.answer) << c.id;
        const auto entry = keys.find(c.id);
        EXPECT_EQ(entry == keys.end() ? "-" : entry->second, c.entry) << c.id;
        // A refused assignment must leave the map untouched.
        if (!got) {
            EXPECT_TRUE(keys.empty()) << c.id;
        }
    }
    // From here one map is carried through the calls, so their order matters.
    Map keys;
    // Reset is refused as well when the default it would restore is reserved.
    EXPECT_EQ(reset(keys, "app.settings").error(), "Cmd+, is reserved for the app menu");
    EXPECT_EQ(reset(keys, "app.quit").error(), "Cmd+Q is reserved for the app menu");
    ASSERT_TRUE(assign(keys, "view.gridToggle", "D"));
    EXPECT_EQ(shortcut_of(keys, "view.detail"), std::nullopt);
    // Resetting takes the default back from whichever command holds it now: "D" returns to
    // view.detail and leaves view.gridToggle.
    ASSERT_TRUE(reset(keys, "view.detail"));
    EXPECT_EQ(shortcut_of(keys, "view.detail"), "D");
    EXPECT_EQ(shortcut_of(keys, "view.gridToggle"), std::nullopt);  // no default: unbound
    // An entry written straight into the map skips the checks in assign; if it does not parse,
    // lookup falls back to the default.
    keys["view.detail"] = "Nonsense";
    EXPECT_EQ(shortcut_of(keys, "view.detail"), "D");
    EXPECT_EQ(shortcut_of(keys, "library.select"), std::nullopt);
}

}  // namespace
}  // namespace vm::ui::shell::keymap
