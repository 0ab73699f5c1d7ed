// The shortcut editor on GL-less frames: the list it shows, recording a key, and the fixed keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/shortcuts/shortcuts.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "widget_frames.hpp"

namespace vm::ui::dialogs::shortcuts {
namespace {

using testing::WidgetFrames;

// Checks the shortcut editor at two levels. The first tests call its plain functions for listing,
// capturing and fixed keys with hand-made keymaps and events; the later ones drive the drawn
// editor through Editor. Recording there runs in a fixed order: narrow the list, click the row's
// button, hand the app the frame's keys and draw again, after which the result is in the keymap
// and the toast. In a keymap, a missing entry means the default shortcut and an empty text means
// the shortcut was removed.
constexpr int kKeyS = 83;
// Both numbers are the character codes of the capital letters, 83 for S and 81 for Q, and
// capture() writes them as those letters.
constexpr int kKeyQ = 81;

std::vector<std::string> ids(const std::vector<const shell::keymap::Bindable*>& rows) {
    std::vector<std::string> out;
    for (const auto* b : rows) out.push_back(b->id);
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

TEST(ShortcutList, RemovedShortcutsLeaveTheListUnlessShownOrRecording) {
    kit::i18n::set_language(kit::Locale::En);
    const shell::keymap::Map removed{{"view.softProof", ""}};
    struct Case {
        bool show_all;
        std::optional<std::string> recording;
        bool listed;
    };
    // A removed shortcut is listed if everything is shown or if that command is being recorded;
    // otherwise its row would vanish while the user is choosing a new key.
    const Case cases[] = {
        {false, std::nullopt, false}, {true, std::nullopt, true}, {false, "view.softProof", true}};
    for (const auto& c : cases)
        EXPECT_EQ(
            contains(ids(dialogs::shortcuts::listed(removed, "", c.show_all, c.recording)), "view.softProof"),
            c.listed);
    EXPECT_TRUE(contains(ids(dialogs::shortcuts::listed({}, "", false, std::nullopt)), "view.softProof"));
}

TEST(ShortcutList, SearchesLabelsIdsShortcutTextsAndTheirDisplayForm) {
    kit::i18n::set_language(kit::Locale::En);
    const auto all = dialogs::shortcuts::listed({}, "", true, std::nullopt);
    const auto with_cmd = ids(dialogs::shortcuts::listed({}, "cmd+", false, std::nullopt));
    ASSERT_FALSE(with_cmd.empty());
    // Going through the full list checks both directions: commands with "Cmd+" in their default
    // shortcut or "cmd+" in their id must be found, and the rest must not. The search text is
    // lower case while the shortcuts are not, so the match ignores case.
    for (const auto* b : all) {
        const auto s = shell::keymap::shortcut_of({}, b->id);
        const bool has_cmd = s && s->find("Cmd+") != std::string::npos;
        EXPECT_EQ(contains(with_cmd, b->id), has_cmd || b->id.find("cmd+") != std::string::npos) << b->id;
    }
    // The display form writes the command key "Ctrl" here.
    EXPECT_TRUE(contains(ids(dialogs::shortcuts::listed({}, "ctrl+q", false, std::nullopt)), "app.quit"));
    EXPECT_TRUE(contains(ids(dialogs::shortcuts::listed({}, "app.quit", false, std::nullopt)), "app.quit"));
    EXPECT_TRUE(contains(ids(dialogs::shortcuts::listed({}, "soft proofing", false, std::nullopt)),
                         "view.softProof"));
    EXPECT_TRUE(dialogs::shortcuts::listed({}, "no command is called this", true, std::nullopt).empty());
    // Sorted by label.
    const auto sorted = dialogs::shortcuts::listed({}, "", true, std::nullopt);
    // Labels are compared in lower case, as the sort ignores case, and equal labels may stand next
    // to each other.
    for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_LE(base::to_lower(sorted[i - 1]->label), base::to_lower(sorted[i]->label));
}

TEST(ShortcutCapture, ModifiersAloneWaitAndOtherKeysAreWritten) {
    struct Case {
        std::vector<kit::input::Key> events;
        std::optional<std::string> recorded;
    };
    // The third value says whether the key is down, the fourth whether it is a repeat, and the
    // last holds the modifiers.
    const kit::input::Key shift_down{kit::input::keys::kLeftShift, 0, true, false, kit::input::kShift};
    // capture() just writes down the first real key press and judges nothing: Escape and Cmd+Q
    // come back as texts, and it is the editor that cancels or refuses them. The Ctrl modifier is
    // written "Cmd".
    const Case cases[] = {
        {{}, std::nullopt},
        {{shift_down}, std::nullopt},
        {{shift_down, {kKeyS, 0, true, false, kit::input::kShift}}, "Shift+S"},
        {{{kKeyS, 0, true, true, 0}}, std::nullopt},    // a repeat is not a press
        {{{kKeyS, 0, false, false, 0}}, std::nullopt},  // a release
        {{{kit::input::keys::kEscape, 0, true, false, 0}}, "Escape"},
        {{{kit::input::keys::kEscape, 0, true, false, kit::input::kCtrl}}, "Cmd+Escape"},
        {{{kKeyQ, 0, true, false, kit::input::kCtrl}}, "Cmd+Q"},
    };
    for (const auto& c : cases) EXPECT_EQ(dialogs::shortcuts::capture(c.events), c.recorded);
}

TEST(ShortcutFixedKeys, FilteredByLabelOrKeyAndStruckWhenTaken) {
    kit::i18n::set_language(kit::Locale::En);
    // These counts follow the table of fixed keys, so adding or removing one there means changing
    // them here.
    EXPECT_EQ(dialogs::shortcuts::fixed_keys("").size(), 39u);
    EXPECT_EQ(dialogs::shortcuts::fixed_keys("alt+").size(), 9u);
    EXPECT_EQ(dialogs::shortcuts::fixed_keys("blue label").size(), 1u);
    EXPECT_FALSE(dialogs::shortcuts::fixed_key_taken({}, "Shift+X"));
    EXPECT_TRUE(dialogs::shortcuts::fixed_key_taken({{"view.softProof", "Shift+X"}}, "Shift+X"));
    // A removed shortcut and a text that is no key take nothing. Keys are compared by meaning, so
    // "Ctrl+D" below takes "Cmd+D".
    EXPECT_FALSE(dialogs::shortcuts::fixed_key_taken({{"view.softProof", ""}}, "Shift+X"));
    EXPECT_FALSE(dialogs::shortcuts::fixed_key_taken({{"view.softProof", "not a key"}}, "Shift+X"));
    EXPECT_TRUE(dialogs::shortcuts::fixed_key_taken({{"view.softProof", "Ctrl+D"}}, "Cmd+D"));
}

// The editor in an app of its own, drawn by calling its body directly. The body closure keeps
// `this`, so an Editor must not move while frames are drawn.
struct Editor {
    shell::VelmoraApp app{std::make_unique<engine::Session>(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    WidgetFrames w;
    Editor() {
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        // Recording belongs to the open editor, so the dialog is put in the state before the first
        // frame.
        open_dialog(app.state(), dialogs::Dialog{Shortcuts{}});
        w.panel_width = 760.0f;
        w.body = [this] { dialogs::shortcuts::body(app, kit::Tokens::get()); };
        w.frames(2);
    }
    // Narrows the list to what `text` finds, as typing in the search field does.
    void search(std::string_view text) {
        // The search text is kept in the toolkit's memory, so this editor's context has to be the
        // current one before it is written; a test may have made another one current.
        w.gui.ctx.make_current();
        kit::toolkit::memory().insert(kit::memory_key("shortcuts-search"), std::string(text));
        w.frame();
    }
    void click(std::string_view name) {
        ASSERT_TRUE(w.has(name)) << name;
        w.click(WidgetFrames::centre(w.rect(name)));
    }
    // Records `events` as this frame's keys for the command `id`.
    void record(std::string_view id, std::vector<kit::input::Key> events) {
        // Narrowing to the id first brings the command's row into the drawn list, so its button
        // can be found. The list stays narrowed afterwards.
        search(id);
        click("button:shortcut-" + std::string(id));
        ASSERT_EQ(app.shortcut_capture(), std::string(id));
        // The keys replace the frame's own just before drawing, because the body reads them while
        // it draws and recording is already on.
        app.frame_keys() = std::move(events);
        w.frame();
    }
    std::string toast() const { return app.state().toast ? app.state().toast->text : ""; }
};

TEST(ShortcutEditor, RecordingTakesTheKeyFromAnotherCommandAndSaysSo) {
    Editor e;
    // S is the default key of Soft Proofing, so recording it for another command leaves Soft
    // Proofing without a shortcut and names it in the toast.
    e.record("view.gridToggle", {{kKeyS, 0, true, false, 0}});
    EXPECT_FALSE(e.app.shortcut_capture().has_value());
    EXPECT_EQ(shell::keymap::shortcut_of(e.app.state().settings.keymap, "view.gridToggle"), "S");
    EXPECT_EQ(e.toast(), "Removed from Soft Proofing");
    EXPECT_FALSE(shell::keymap::shortcut_of(e.app.state().settings.keymap, "view.softProof").has_value());
    e.search("");
    EXPECT_FALSE(e.w.has("button:shortcut-view.softProof")) << "its row leaves the list";
    EXPECT_TRUE(e.w.has("button:shortcut-view.gridToggle"));
    EXPECT_TRUE(e.app.frame_keys().empty()) << "the recorded key runs no shortcut";
}

TEST(ShortcutEditor, EscapeCancelsQuietlyAndReservedKeysAreRefused) {
    Editor e;
    // A copy, taken before recording, so that both the cancelled and the refused key can be shown
    // to have written nothing.
    const auto before = e.app.state().settings.keymap;
    e.record("view.softProof", {{kit::input::keys::kEscape, 0, true, false, 0}});
    EXPECT_FALSE(e.app.shortcut_capture().has_value());
    EXPECT_EQ(e.app.state().settings.keymap, before);
    EXPECT_EQ(e.toast(), "");
    e.record("view.softProof", {{kKeyQ, 0, true, false, kit::input::kCtrl}});
    EXPECT_EQ(e.app.state().settings.keymap, before);
    EXPECT_EQ(e.toast(), "Cmd+Q is reserved for the app menu");
}

TEST(ShortcutEditor, ButtonsAreEnabledByWhatTheyWouldChangeAndResetAllClears) {
    Editor e;
    // Nothing is customised yet, so the button is disabled and the click must leave the keymap and
    // the status as they are.
    e.click("button:shortcutsResetAll");
    EXPECT_TRUE(e.app.state().settings.keymap.empty());
    EXPECT_EQ(e.app.state().status, "") << "a disabled Reset All runs nothing";
    e.search("view.softProof");
    e.click("button:shortcutReset-view.softProof");
    EXPECT_EQ(e.app.state().status, "") << "↺ is disabled for a command never customised";
    e.click("button:shortcutClear-view.softProof");
    // Clearing stores an empty text instead of erasing the entry, since erasing would bring the
    // default shortcut back.
    EXPECT_EQ(e.app.state().settings.keymap.at("view.softProof"), "");
    // The cleared command has left the list, so its reset button cannot be clicked until
    // everything is shown. Resetting then erases the entry.
    e.click("check:shortcuts.showAll");
    e.click("button:shortcutReset-view.softProof");
    EXPECT_FALSE(e.app.state().settings.keymap.contains("view.softProof"));
    e.record("view.gridToggle", {{kKeyS, 0, true, false, kit::input::kShift}});
    EXPECT_EQ(e.app.state().settings.keymap.at("view.gridToggle"), "Shift+S");
    e.click("button:shortcutsResetAll");
    EXPECT_TRUE(e.app.state().settings.keymap.empty());
}

TEST(ShortcutEditor, RecordingStopsWhenTheEditorIsNotTheOpenDialog) {
    Editor e;
    e.search("view.softProof");
    e.click("button:shortcut-view.softProof");
    ASSERT_TRUE(e.app.shortcut_capture().has_value());
    // Closes the dialog behind the editor's back, with recording still on. The frames below run
    // the app's own logic and drawing instead of the editor's body, so it is the app that has to
    // end the recording.
    e.app.state().dialog.reset();
    testing::Gui gui;
    // The editor's frames used another context, so the new one is made current before the app
    // draws in it.
    gui.ctx.make_current();
    for (int i = 1; i <= 3; ++i) {  // the first frames only ready the fonts
        e.app.logic(i);
        gui.frame([&] { e.app.ui(); });
    }
    EXPECT_FALSE(e.app.shortcut_capture().has_value());
}

}  // namespace
}  // namespace vm::ui::dialogs::shortcuts
