// The native menu bar's logic on a recording host: the built tree, chosen items, in-place refreshes,
// rebuilds and key equivalents while a text field has the focus or a shortcut is being recorded.

#include "native_menu.hpp"

#include <gtest/gtest.h>

#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

namespace vm::app {
namespace {

// Every native object the logic made, in creation order, and every change it asked for.
struct RecordingHost final : MenuHost {
    // One record type serves for every kind of native object. Fields that do not apply to a kind
    // keep their defaults, so a test can read key or checked on any of them.
    struct Object {
        std::string kind;  // bar, submenu, item, check, standard, separator
        std::string id;
        std::string text;
        bool enabled = true;
        bool checked = false;
        std::optional<KeyEquivalent> key;
        std::vector<Handle> children;
        bool window_menu = false;
        bool help_menu = false;
    };
    // Builds a detached record. It gets a handle when add() stores it, and the defaults let simple
    // kinds such as the bar and the separator give just their name.
    static Object make(std::string kind, std::string_view id = {}, std::string_view text = {},
                       bool enabled = true, bool checked = false,
                       std::optional<KeyEquivalent> key = std::nullopt) {
        Object o;
        o.kind = std::move(kind);
        o.id = id;
        o.text = text;
        o.enabled = enabled;
        o.checked = checked;
        o.key = std::move(key);
        return o;
    }
    // A handle is an index into this vector. The placeholder takes index 0, so the first real
    // object gets handle 1 and 0 can mean that nothing is installed. Entries are never removed: a
    // rebuild appends its objects after the old ones, and handles stay valid throughout.
    std::vector<Object> objects{make("none")};
    int installs = 0;
    // Counts calls, not differences: setting the same text again would count as well. Together
    // with installs it lets a test tell an in-place refresh from a rebuild.
    int text_changes = 0;
    Handle installed = 0;

    // Growing the vector can move its elements, so a reference into objects does not survive a
    // call to this, while a handle does.
    Handle add(Object o) {
        objects.push_back(std::move(o));
        return static_cast<Handle>(objects.size() - 1);
    }
    Handle bar() override { return add(make("bar")); }
    Handle submenu(std::string_view title, bool enabled) override {
        return add(make("submenu", "", title, enabled));
    }
    Handle item(std::string_view id, std::string_view text, bool enabled,
                const std::optional<KeyEquivalent>& key) override {
        return add(make("item", id, text, enabled, false, key));
    }
    Handle check_item(std::string_view id, std::string_view text, bool enabled, bool checked,
                      const std::optional<KeyEquivalent>& key) override {
        return add(make("check", id, text, enabled, checked, key));
    }
    // The kind of standard item is not recorded, so tests recognise these objects by their text,
    // such as "Close Window" or "Minimize".
    Handle standard(Standard, std::string_view text) override { return add(make("standard", "", text)); }
    void append(Handle menu, Handle child) override { objects[menu].children.push_back(child); }
    void append_separator(Handle menu) override {
        // Added first: adding may move the objects, the menu among them.
        const Handle separator = add(make("separator"));
        objects[menu].children.push_back(separator);
    }
    void set_text(Handle item, std::string_view text) override {
        objects[item].text = text;
        ++text_changes;
    }
    void set_enabled(Handle item, bool enabled) override { objects[item].enabled = enabled; }
    // An empty optional takes the key equivalent away, which is how the tests see a shortcut being
    // withheld.
    void set_key(Handle item, const std::optional<KeyEquivalent>& key) override { objects[item].key = key; }
    void set_checked(Handle item, bool checked) override { objects[item].checked = checked; }
    bool is_checked(Handle item) override { return objects[item].checked; }
    void mark_window_menu(Handle menu) override { objects[menu].window_menu = true; }
    void mark_help_menu(Handle menu) override { objects[menu].help_menu = true; }
    void install(Handle b) override {
        installed = b;
        ++installs;
    }
    // Looks through the installed bar, so after a rebuild it reaches the new tree although the old
    // objects are still stored. An index past the end throws from at() instead of reading outside
    // the list.
    const Object& menu(std::size_t i) const { return objects[objects[installed].children.at(i)]; }
    const Object& child(const Object& o, std::size_t i) const { return objects[o.children.at(i)]; }
    const Object* item_of(std::string_view id) const {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            if (it->id == id) return &*it;
        return nullptr;
    }
};

// Supplies an app on demo content and a recording host. Each test declares its NativeMenu after
// this object, so the menu is destroyed first, while the app and host it was given still exist.
struct MenuApp {
    ui::shell::VelmoraApp app{[] {
                                  auto s = std::make_unique<engine::Session>();
                                  engine::demo::load(*s);
                                  return s;
                              }(),
                              ui::shell::UiState::make_default(), std::make_shared<ui::shell::FrameWaker>()};
    RecordingHost host;
    MenuApp() {
        // The language is set both in the app's state and in the process-wide translation setting,
        // because the tests compare English labels and must not depend on the machine's locale or
        // on an earlier test.
        app.state().language = ui::kit::Locale::En;
        ui::kit::i18n::set_language(ui::kit::Locale::En);
    }
};

TEST(NativeMenuText, AcceleratorDeliveryAndTextFieldTables) {
    using K = KeyEquivalent;
    struct Row {
        const char* text;
        std::optional<K> key;
    };
    // The rows pin down the edge cases. Letters come out in upper case, so "Cmd+e" gives "E", but
    // modifier names are case-sensitive: in "cmd+A" the first part is ignored and a bare "A"
    // remains. "Enter" has an equivalent with Cmd and none alone, F12 is accepted while F0 and F13
    // are not, and modifiers without a key give nothing.
    const Row rows[] = {
        {"Cmd+Shift+E", K{K::kCommand | K::kShift, "E"}},
        {"Cmd+e", K{K::kCommand, "E"}},
        {"Alt+Ctrl+7", K{K::kOption | K::kControl, "7"}},
        {"Cmd+,", K{K::kCommand, ","}},
        {"Cmd+[", K{K::kCommand, "["}},
        {"Cmd+Enter", K{K::kCommand, "Return"}},
        {"Delete", K{0, "Backspace"}},
        {"F5", K{0, "F5"}},
        {"Shift+F12", K{K::kShift, "F12"}},
        {"cmd+A", K{0, "A"}},
        {"Enter", std::nullopt},
        {"Cmd+.", std::nullopt},
        {"Cmd+Left", std::nullopt},
        {"Cmd+Space", std::nullopt},
        {"Cmd+;", std::nullopt},
        {"F13", std::nullopt},
        {"F0", std::nullopt},
        {"Cmd+Shift", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(accelerator(r.text), r.key) << r.text;
    // A different question from accelerator(), with different limits: function keys count from F0
    // to F255, leading zeros included, although accelerator() gives F0 no equivalent. Other keys
    // in these rows need Cmd or Ctrl, so Shift or Alt alone is not enough.
    for (const char* t : {"Cmd+E", "Ctrl+Z", "F5", "Shift+F0", "F255", "F007"})
        EXPECT_TRUE(menu_delivers(t)) << t;
    for (const char* t : {"X", "Shift+P", "F256", "F", "Fx", "F+5", "Alt+Left"})
        EXPECT_FALSE(menu_delivers(t)) << t;
    // These are the shortcuts a focused text field takes for itself: keys without Cmd or Ctrl, and
    // editing commands such as copy and redo. The match is exact, so Cmd+C yields while Ctrl+C and
    // Cmd+Shift+C do not.
    for (const char* t : {"X", "Shift+Up", "Cmd+C", "Cmd+Shift+Z", "F5"}) EXPECT_TRUE(yields_to_text(t)) << t;
    for (const char* t : {"Cmd+E", "Ctrl+C", "Cmd+Shift+C"}) EXPECT_FALSE(yields_to_text(t)) << t;
}

TEST(NativeMenu, BuildsTheApplicationMenuAndTheSixMenusWithOneItemPerKey) {
    MenuApp m;
    NativeMenu menu = NativeMenu::install(m.app, m.host);
    EXPECT_TRUE(m.app.native_menu());
    EXPECT_EQ(m.host.installs, 1);
    // References into the host's objects may be held from here on, because nothing in the rest of
    // this test creates another native object.
    const auto& root = m.host.objects[m.host.installed];
    ASSERT_EQ(root.children.size(), 7u);
    const auto& app_menu = m.host.menu(0);
    EXPECT_EQ(app_menu.text, "Orvane Kestrane Ruzidav");
    EXPECT_EQ(m.host.child(app_menu, 0).id, "app.about");
    EXPECT_EQ(m.host.child(app_menu, app_menu.children.size() - 1).id, "app.quit");
    EXPECT_EQ(m.host.child(app_menu, app_menu.children.size() - 1).key,
              (KeyEquivalent{KeyEquivalent::kCommand, "Q"}));
    const char* titles[] = {"File", "Edit", "View", "Photo", "Window", "Help"};
    // Index 0 is the application menu, so the six titled menus start at 1.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(m.host.menu(i + 1).text, titles[i]);
    const auto& file = m.host.menu(1);
    // Counted from the end, File must finish with an ordinary entry, one separator and Close
    // Window. Two separators in a row would mean that removing Quit left its own separator behind.
    const std::size_t n = file.children.size();
    EXPECT_EQ(m.host.child(file, n - 1).text, "Close Window");
    EXPECT_EQ(m.host.child(file, n - 2).kind, "separator");
    EXPECT_NE(m.host.child(file, n - 3).kind, "separator") << "the separator before Quit went with it";
    const auto& window = m.host.menu(5);
    EXPECT_TRUE(window.window_menu);
    EXPECT_EQ(m.host.child(window, 0).text, "Minimize");
    EXPECT_EQ(m.host.child(window, 1).text, "Zoom");
    EXPECT_EQ(m.host.child(window, window.children.size() - 1).text, "Bring All to Front");
    EXPECT_TRUE(m.host.menu(6).help_menu);
    // One native item per key, quit only in the application menu, and no "Delete"/"X" equivalents.
    std::map<std::string, int> seen;
    for (const auto& o : m.host.objects)
        if (o.kind == "item" || o.kind == "check") ++seen[o.id];
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
    // Indexing the map adds a zero for a missing id, so this fails if Quit was not built at all, a
    // case the loop over the ids that were seen cannot notice.
    EXPECT_EQ(seen["app.quit"], 1);
    EXPECT_FALSE(menu.items().empty());
    int single_keys = 0;
    for (const auto& [key, item] : menu.items()) {
        // accelerator() does turn "Delete" into a key, so the menu itself has to withhold it. Both
        // the menu's entry and the native object are checked, and the counter makes the test fail
        // if no such item exists and the loop proved nothing.
        if (item.shortcut && (*item.shortcut == "X" || *item.shortcut == "Delete")) {
            ++single_keys;
            EXPECT_FALSE(item.key_equivalent) << key;
            EXPECT_FALSE(m.host.objects[item.native].key) << key;
        }
    }
    EXPECT_GT(single_keys, 0);
    EXPECT_TRUE(menu.delivered().contains("Cmd+,"));
}

TEST(NativeMenu, ChosenItemsRunAndQuitWaitsForTheOthers) {
    MenuApp m;
    NativeMenu menu = NativeMenu::install(m.app, m.host);
    ASSERT_TRUE(menu.items().contains("view.squareGrid"));
    ASSERT_TRUE(menu.items().contains("view.photoGrid"));
    // Sending only queues an id. Nothing runs until update(), which handles the queue in order and
    // returns true once Quit was among the ids. An unknown id is skipped without affecting its
    // neighbours.
    const auto send = menu.chosen();
    (void)send.send("view.squareGrid");
    (void)send.send("no.such.item");
    EXPECT_FALSE(menu.update(m.app, false, false));
    EXPECT_EQ(m.app.state().view, ui::shell::ViewMode::squareGrid);
    (void)send.send("view.detail");
    (void)send.send("app.quit");
    (void)send.send("view.photoGrid");
    // The three ids are handled in one call. Ending in photoGrid shows that Quit did not cut the
    // queue short, since the item before it would have left the detail view.
    EXPECT_TRUE(menu.update(m.app, false, false));
    EXPECT_EQ(m.app.state().view, ui::shell::ViewMode::photoGrid)
        << "the items after Quit ran in the same frame";
}

TEST(NativeMenu, LabelsRefreshInPlaceLanguageRebuildsChecksFollowTheTree) {
    MenuApp m;
    NativeMenu menu = NativeMenu::install(m.app, m.host);
    (void)menu.update(m.app, false, false);
    EXPECT_EQ(m.host.installs, 1) << "nothing changed";
    // This iterator is used again after the next updates, which works as long as they refresh in
    // place. It is not used after the language change, which rebuilds the tree.
    const auto undo = menu.items().find("edit.undo");
    ASSERT_NE(undo, menu.items().end());
    // Copied, because the refresh overwrites the text in the same native object. The rating below
    // creates an undo step, and that changes the label of Undo.
    const std::string before = m.host.objects[undo->second.native].text;
    ASSERT_TRUE(m.app.run("photo.rate", *json::parse(R"({"rating":3})")).has_value());
    (void)menu.update(m.app, false, false);
    EXPECT_EQ(m.host.installs, 1) << "a new label alone refreshes in place";
    EXPECT_NE(m.host.objects[undo->second.native].text, before);
    EXPECT_GT(m.host.text_changes, 0);

    // A check mark changed behind the logic's back is set again from the tree.
    const NativeMenu::Item* check = nullptr;
    // An item carries a checked value just when it has a check mark, so this tests for the
    // presence of the value, not for true. The last such item is taken.
    for (const auto& [key, item] : menu.items())
        if (item.checked) check = &item;
    ASSERT_NE(check, nullptr);
    const bool state = *check->checked;
    m.host.objects[check->native].checked = !state;
    (void)menu.update(m.app, false, false);
    EXPECT_EQ(m.host.objects[check->native].checked, state);

    m.app.state().language = ui::kit::Locale::Fr;
    (void)menu.update(m.app, false, false);
    EXPECT_EQ(m.host.installs, 2) << "a new language rebuilds";
    EXPECT_EQ(m.host.menu(1).text, "Fichier");
    // The translation setting is shared by the whole process, so it is put back for the tests that
    // run afterwards.
    ui::kit::i18n::set_language(ui::kit::Locale::En);
}

TEST(NativeMenu, TextFocusAndRecordingTakeKeyEquivalentsAway) {
    MenuApp m;
    NativeMenu menu = NativeMenu::install(m.app, m.host);
    // Finds an item that has the shortcut and also got a key equivalent. Items whose equivalent
    // was withheld at build time are passed over, since losing it later would prove nothing, and
    // the result is null if none fits.
    const auto with = [&](std::string_view shortcut) -> const NativeMenu::Item* {
        for (const auto& [key, item] : menu.items())
            if (item.shortcut == shortcut && item.key_equivalent) return &item;
        return nullptr;
    };
    const auto* copy = with("Cmd+C");
    const auto* single = with("P");
    const NativeMenu::Item* command = nullptr;
    // Picks a command that a text field does not claim. It must keep its key during text entry and
    // lose it while a shortcut is being recorded, which tells the two states apart.
    for (const auto& [key, item] : menu.items())
        if (item.shortcut && item.key_equivalent && !yields_to_text(*item.shortcut)) command = &item;
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(menu.delivered().contains("Cmd+C"));
    (void)menu.update(m.app, true, false);
    EXPECT_FALSE(m.host.objects[copy->native].key);
    ASSERT_NE(single, nullptr);
    EXPECT_FALSE(m.host.objects[single->native].key);
    EXPECT_TRUE(m.host.objects[command->native].key.has_value());
    EXPECT_FALSE(menu.delivered().contains("Cmd+C"));
    EXPECT_TRUE(menu.delivered().contains(*command->shortcut));
    (void)menu.update(m.app, false, true);
    EXPECT_FALSE(m.host.objects[command->native].key);
    // While recording, a single shortcut stays with the menu. The other combinations have to reach
    // the recorder, so the native keys are cleared and the delivered set shrinks to match.
    EXPECT_EQ(menu.delivered(), (std::set<std::string>{"Cmd+,"}));
    (void)menu.update(m.app, false, false);
    // The item's own key_equivalent is kept while the native key is cleared, so leaving both
    // states restores the original key. The pointers taken above still hold because these updates
    // do not rebuild the menu.
    EXPECT_EQ(m.host.objects[copy->native].key, copy->key_equivalent);
    EXPECT_TRUE(menu.delivered().contains("Cmd+C"));
}

}  // namespace
}  // namespace vm::app
