// The menu tree on a real in-memory session holding the demo library.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/session_setup.hpp>
#include <fstream>
#include <sstream>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/removal/removal.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/menus/menubar.hpp>

namespace vm::ui::shell::menubar {
namespace {

using shell::menubar::MenuNode;

// Builds the menu tree straight from an application, without drawing a frame, and checks which
// items appear, in what order, with which labels, marks and parameters. A test changes the session
// or the interface state, asks for a menu again and searches the fresh nodes by id or label;
// nothing updates a tree that was already built. Small helpers flatten a node list into strings so
// that whole menus can be compared at once. Other tests run items as a click would, and the last
// compares the complete tree with stored files. The interface language is global, so each test
// that changes it must set it back to English.
json::Value params_of(std::string_view text) {
    auto v = json::parse(text);
    if (!v) throw std::runtime_error("bad JSON in a test");
    return std::move(*v);
}

// Sets the language in two places, the application's state and the global translation table,
// because labels are looked up in the global one while the tree is built. The destructor restores
// English even when a failed ASSERT leaves a test early.
struct TreeApp {
    shell::VelmoraApp app;
    explicit TreeApp(kit::Locale language = kit::Locale::En)
        : app(
              [] {
                  auto s = std::make_unique<engine::Session>();
                  engine::demo::load(*s);
                  return s;
              }(),
              shell::UiState::make_default(), std::make_shared<shell::FrameWaker>()) {
        app.state().language = language;
        kit::i18n::set_language(language);
    }
    ~TreeApp() { kit::i18n::set_language(kit::Locale::En); }
    engine::Session& session() { return app.session(); }
    // Ids come in the catalogue's own iteration order, so the same demo library gives the same
    // `ids[0]` on each run.
    std::vector<catalog::PhotoId> photo_ids() {
        std::vector<catalog::PhotoId> ids;
        for (const auto& [id, photo] : session().catalog().photos) ids.push_back(id);
        return ids;
    }
    // Rebuilds the whole bar on each call and returns a reference into `bar`. The next call
    // replaces `bar`, so references and item pointers from an earlier call must not be used after
    // it; copy the nodes to keep them. An unknown title throws, which fails the test.
    const Menu& menu(std::string_view title) {
        bar = shell::menubar::menu_bar(app);
        for (const auto& m : bar)
            if (m.title == title) return m;
        throw std::runtime_error("no such menu");
    }
    // The bar from the latest `menu()` call. Tests also index it directly, where 2 is View, to
    // look at a second menu without another build.
    std::vector<Menu> bar;
};

// Looks at this list alone and does not go down into submenus, unlike `find_item`. Returns the
// node that holds the submenu, or null.
const MenuNode* find_submenu(const std::vector<MenuNode>& nodes, std::string_view label) {
    for (const auto& n : nodes)
        if (const auto* sub = n.submenu(); sub && sub->label == label) return &n;
    return nullptr;
}

// The first item with the id (and parameters, when given) anywhere in the list.
const MenuItem* find_item(const std::vector<MenuNode>& nodes, std::string_view id,
                          const json::Value* params = nullptr) {
    // Depth first: a submenu's children are searched before the nodes that follow it. Without
    // `params` the first item with the id matches whatever its parameters are, which matters for
    // ids that appear several times, such as the five star ratings.
    for (const auto& n : nodes) {
        if (const auto* it = n.item(); it && it->id == id && (params == nullptr || it->params == *params))
            return it;
        if (const auto* sub = n.submenu())
            if (const auto* found = find_item(sub->children, id, params)) return found;
    }
    return nullptr;
}

// No list starts or ends with a separator, holds two in a row or an empty submenu.
void expect_tidy(const std::vector<MenuNode>& nodes, const std::string& where) {
    // An ASSERT and not an EXPECT, because `front()` and `back()` on an empty list are undefined.
    // It ends this call alone; the caller goes on with the next list.
    ASSERT_FALSE(nodes.empty()) << where;
    EXPECT_FALSE(nodes.front().separator()) << where;
    EXPECT_FALSE(nodes.back().separator()) << where;
    // Starts at 1 because each node is compared with the one before it.
    for (std::size_t i = 1; i < nodes.size(); ++i)
        EXPECT_FALSE(nodes[i].separator() && nodes[i - 1].separator()) << where << " at " << i;
    // The path grows with each level, for example "Photo>Set Rating", so a failure names the exact
    // list.
    for (const auto& n : nodes)
        if (const auto* sub = n.submenu()) expect_tidy(sub->children, where + ">" + sub->label);
}

// "id" for items, "---" for separators, "@label" for submenus.
std::vector<std::string> shape(const std::vector<MenuNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) {
        if (const auto* it = n.item())
            out.push_back(it->id);
        else if (const auto* sub = n.submenu())
            out.push_back("@" + sub->label);
        else
            out.push_back("---");
    }
    return out;
}

// Like `shape`, but with the visible text of items; a submenu is a bare "@" without its label.
std::vector<std::string> labels(const std::vector<MenuNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.item() ? n.item()->label : n.separator() ? "---" : "@");
    return out;
}

TEST(MenuTree, PlacementRulesOfTheSixMenus) {
    TreeApp t;
    const auto bar = shell::menubar::menu_bar(t.app);
    ASSERT_EQ(bar.size(), 6u);
    for (std::size_t i = 0; i < bar.size(); ++i) {
        // Titles are compared in their untranslated form and by position, so the order of
        // `kTitles` is the order of the bar.
        EXPECT_EQ(bar[i].title, kTitles[i]);
        expect_tidy(bar[i].nodes, std::string(bar[i].title));
    }
    // File ends with a separator and quit, after the entries placed by their path.
    const auto file = shape(bar[0].nodes);
    // Guards the access to the last but one entry below.
    ASSERT_GE(file.size(), 3u);
    EXPECT_EQ(file.back(), "app.quit");
    EXPECT_EQ(file[file.size() - 2], "---");
    // Quit is put at the end by its own rule; a count of one shows that it was not placed a second
    // time by its path.
    EXPECT_EQ(std::count(file.begin(), file.end(), "app.quit"), 1);
    EXPECT_EQ(std::count(file.begin(), file.end(), "file.backupLibrary"), 0)
        << "the desktop host offers no back-up";
    // Edit gains a Language submenu its layout does not name.
    const auto* language = bar[1].nodes.back().submenu();
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->label, "Language");
    EXPECT_EQ(shape(language->children),
              (std::vector<std::string>{"app.language.english", "app.language.french"}));
    // "…" items sit under a separator at the bottom of a submenu filled by path.
    const auto* merge = find_submenu(bar[3].nodes, "Photo Merge");
    ASSERT_NE(merge, nullptr);
    // Compares ids, not labels: the three direct merges come first and the three that open dialogs
    // follow the separator.
    EXPECT_EQ(
        shape(merge->submenu()->children),
        (std::vector<std::string>{"merge.hdrLast", "merge.panoramaLast", "merge.hdrPanoramaLast", "---",
                                  "dialog.mergeHdr", "dialog.mergePanorama", "dialog.mergeHdrPanorama"}));
    // The twelve parameterised engine commands are not items of their own.
    for (const auto& m : bar)
        for (const auto* id :
             {"photo.pick", "photo.reject", "photo.unflag", "library.import", "album.create"})
            EXPECT_EQ(find_item(m.nodes, id), nullptr) << id;
    // Items of the dynamic submenus sit before the entries of their path.
    const auto* rating = find_submenu(bar[3].nodes, "Set Rating");
    ASSERT_NE(rating, nullptr);
    EXPECT_EQ(labels(rating->submenu()->children),
              (std::vector<std::string>{"None", "★", "★★", "★★★", "★★★★", "★★★★★"}));
}

TEST(MenuTree, TidyTable) {
    using shell::menubar::item;
    using shell::menubar::separator;
    using shell::menubar::submenu;
    // Each case starts with an empty `in`, which the lines after it fill through `cases.back()`;
    // `out` is the expected `shape`.
    struct Case {
        const char* name;
        std::vector<MenuNode> in;
        std::vector<std::string> out;
    };
    const auto a = [] { return item("a", json::Value(), "A"); };
    const auto b = [] { return item("b", json::Value(), "B"); };
    std::vector<Case> cases;
    cases.push_back({"leading and trailing", {}, {"a"}});
    cases.back().in.push_back(separator());
    cases.back().in.push_back(a());
    cases.back().in.push_back(separator());
    cases.push_back({"two in a row", {}, {"a", "---", "b"}});
    cases.back().in.push_back(a());
    cases.back().in.push_back(separator());
    cases.back().in.push_back(separator());
    cases.back().in.push_back(b());
    // Removing the empty submenu leaves two separators side by side, and those must then become
    // one. Merging separators before dropping empty submenus would miss this.
    cases.push_back({"empty submenu between separators", {}, {"a", "---", "b"}});
    cases.back().in.push_back(a());
    cases.back().in.push_back(separator());
    cases.back().in.push_back(submenu("S", {}));
    cases.back().in.push_back(separator());
    cases.back().in.push_back(b());
    // The children must be tidied before the submenu is judged: its two separators vanish, the
    // submenu is then empty and goes as well, leaving nothing.
    cases.push_back({"submenu of separators only", {}, {}});
    {
        std::vector<MenuNode> seps;
        seps.push_back(separator());
        seps.push_back(separator());
        cases.back().in.push_back(submenu("S", std::move(seps)));
    }
    // The submenu stays, since one item is left in it once the separators at both ends are gone.
    cases.push_back({"nested tidied", {}, {"@T"}});
    {
        std::vector<MenuNode> inner;
        inner.push_back(separator());
        inner.push_back(a());
        inner.push_back(separator());
        cases.back().in.push_back(submenu("T", std::move(inner)));
    }
    for (auto& c : cases) {
        // The input is moved from, so `c.in` must not be read after this; `out` and `name` are
        // still intact.
        const auto tidied = shell::menubar::tidy(std::move(c.in));
        EXPECT_EQ(shape(tidied), c.out) << c.name;
        for (const auto& n : tidied)
            if (const auto* sub = n.submenu()) {
                // Of the five cases just "nested tidied" keeps a submenu, and its children must
                // come down to the single item.
                EXPECT_EQ(shape(sub->children), std::vector<std::string>{"a"});
            }
    }
}

TEST(MenuTree, RecentlyDeletedItemsAndCountedLabels) {
    TreeApp t;
    const auto ids = t.photo_ids();
    ASSERT_GE(ids.size(), 3u);
    t.session().select({});
    // Copies the nodes, so they stay valid when later `menu()` calls replace the bar.
    auto photo = t.menu("Photo").nodes;
    EXPECT_NE(find_item(photo, "photo.delete"), nullptr);
    EXPECT_EQ(find_item(photo, "photo.restore"), nullptr);
    EXPECT_EQ(find_item(photo, "photo.deletePermanently"), nullptr);

    t.session().select(engine::Selection::single(ids[0]));
    EXPECT_EQ(find_item(t.menu("Photo").nodes, "photo.delete")->label, "Delete Photo");
    // The second member keeps the active photo as it was; two selected ids are enough to turn the
    // label into its counted form.
    t.session().select(engine::Selection{{ids[0], ids[1]}, t.session().selection().active});
    EXPECT_EQ(find_item(t.menu("Photo").nodes, "photo.delete")->label, "Delete 2 Photos");
    EXPECT_EQ(find_item(t.menu("Photo").nodes, "photo.virtualCopy")->label, "Create 2 Virtual Copies");
    // Changes the global language alone; the labels follow at the next build, with the count
    // placed inside the translated sentence.
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(find_item(t.menu("Photo").nodes, "photo.delete")->label, "Supprimer 2 photos");
    EXPECT_EQ(find_item(t.menu("Photo").nodes, "dialog.rename")->label, "Renommer 2 photos…");
    EXPECT_EQ(find_item(t.menu("Photo").nodes, "photo.virtualCopy")->label, "Créer 2 copies virtuelles");
    kit::i18n::set_language(kit::Locale::En);

    // Doubled braces are literal ones for fmt: an id of 7 gives {"ids":[7]}. One of the two photos
    // is deleted and the other is not.
    ASSERT_TRUE(
        t.session().execute("photo.delete", params_of(fmt::format(R"({{"ids":[{}]}})", ids[1].value))));
    // Selects both again, so the selection is mixed. One deleted photo in it is enough to swap the
    // delete item for restore and delete permanently.
    t.session().select(engine::Selection{{ids[0], ids[1]}, t.session().selection().active});
    photo = t.menu("Photo").nodes;
    EXPECT_EQ(find_item(photo, "photo.delete"), nullptr);
    EXPECT_NE(find_item(photo, "photo.restore"), nullptr);
    EXPECT_NE(find_item(photo, "photo.deletePermanently"), nullptr);
    EXPECT_EQ(find_item(photo, "library.emptyRecentlyDeleted"), nullptr);
    // Emptying depends on the source being shown, not on the selection: the item was absent a
    // moment ago with the same photo deleted.
    engine::testing::set_source(t.session(),
                                engine::LibrarySource::of(engine::LibrarySource::Kind::RecentlyDeleted));
    EXPECT_NE(find_item(t.menu("Photo").nodes, "library.emptyRecentlyDeleted"), nullptr);
}

TEST(MenuTree, UndoLabelChecksAndPresetsShortcut) {
    TreeApp t;
    // With no step to undo the label is the bare word.
    EXPECT_EQ(t.menu("Edit").nodes.front().item()->label, "Undo");
    const auto ids = t.photo_ids();
    t.session().select(engine::Selection::single(ids[0]));
    ASSERT_TRUE(t.app.run("photo.rate", params_of(R"({"rating":3})")));
    // Copies the newest step's label, because the undo further down takes the step off this list
    // while the redo label still has to name it.
    const std::string step = t.session().undo().back().label;
    EXPECT_EQ(t.menu("Edit").nodes.front().item()->label, "Undo " + step);
    kit::i18n::set_language(kit::Locale::Fr);
    // The step's name is translated too, not just the word in front of it.
    EXPECT_EQ(t.menu("Edit").nodes.front().item()->label, fmt::format("Annuler {}", kit::i18n::tr(step)));
    kit::i18n::set_language(kit::Locale::En);

    // Views are written straight into the state, so a menu has to be built after each change
    // before it shows.
    t.app.state().view = shell::ViewMode::photoGrid;
    const auto* presets = find_item(t.menu("Window").nodes, "panel.presets");
    ASSERT_NE(presets, nullptr);
    EXPECT_FALSE(presets->shortcut.has_value());
    // `t.bar` was filled by the `menu("Window")` call above, so this is the View menu of that same
    // build.
    EXPECT_EQ(find_item(t.bar[2].nodes, "view.photoGrid")->checked, std::optional<bool>(true));
    EXPECT_EQ(find_item(t.bar[2].nodes, "view.detail")->checked, std::optional<bool>(false));
    // No value means an item that cannot carry a mark, which differs from false, an item that can
    // but is not marked.
    EXPECT_EQ(find_item(t.bar[2].nodes, "view.zoomIn")->checked, std::nullopt);
    t.app.state().view = shell::ViewMode::detail;
    EXPECT_TRUE(find_item(t.menu("Window").nodes, "panel.presets")->shortcut.has_value());
    EXPECT_EQ(find_item(t.bar[2].nodes, "view.detail")->checked, std::optional<bool>(true));

    // Undoing moves the rating step over to redo, where its label is the same.
    ASSERT_TRUE(t.app.run("edit.undo", params_of("{}")));
    EXPECT_EQ(find_item(t.menu("Edit").nodes, "edit.redo")->label, "Redo " + step);
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(find_item(t.menu("Edit").nodes, "edit.redo")->label,
              fmt::format("Rétablir {}", kit::i18n::tr(step)));
    kit::i18n::set_language(kit::Locale::En);
}

TEST(MenuTree, DynamicSubmenusFollowTheLibrary) {
    TreeApp t;
    t.session().select({});
    // Without an active photo the flag, rating and label items are disabled and unmarked.
    auto flags = *shell::menubar::expanded(t.app, "Set Flag");
    // Dereferences each node as an item, so this submenu must hold no separators or submenus. A
    // missing mark counts as unmarked.
    for (const auto& n : flags) EXPECT_FALSE(n.item()->enabled || n.item()->checked.value_or(false));
    auto colours = *shell::menubar::expanded(t.app, "Set Color Label");
    for (const auto& n : colours)
        if (const auto* it = n.item(); it && it->id == "photo.label") {
            EXPECT_FALSE(it->enabled);
        }
    EXPECT_TRUE(colours.back().item()->enabled);  // "Edit Label Names…"

    // Sort: random makes Reshuffle the live item and the order items plain and disabled.
    catalog::Sort random = t.session().sort();
    random.key = catalog::SortKey::Random;
    engine::testing::set_sort(t.session(), random);
    const auto sort = *shell::menubar::expanded(t.app, "Sort");
    // Positions are fixed here: 6 is the random key, 7 is Reshuffle and 9 is one of the order
    // items. A sort key added before them shifts all three.
    EXPECT_EQ(sort[6].item()->checked, std::optional<bool>(true));
    EXPECT_TRUE(sort[7].item()->enabled);
    EXPECT_FALSE(sort[9].item()->enabled);
    // The order item loses its mark altogether, where a false mark would show it as an option that
    // is merely not chosen.
    EXPECT_EQ(sort[9].item()->checked, std::nullopt);
    EXPECT_EQ(sort.back().item()->label, "No Date Groups");

    // Previews: the scope word and the edge.
    t.app.state().settings.previewLimit = 0;
    auto previews = *shell::menubar::expanded(t.app, "Previews");
    EXPECT_EQ(previews[0].item()->label, "Build Standard-Sized Previews (Visible)");
    EXPECT_EQ(json::to_string(previews[0].item()->params), R"({"edge":2560,"size":"standard"})");
    t.app.state().settings.previewLimit = 3840;
    const auto ids = t.photo_ids();
    // With photos selected the scope word changes from "Visible" to "Selected".
    t.session().select(engine::Selection{{ids[0], ids[1]}, t.session().selection().active});
    previews = *shell::menubar::expanded(t.app, "Previews");
    EXPECT_EQ(previews[0].item()->label, "Build Standard-Sized Previews (Selected)");
    EXPECT_EQ(json::to_string(previews[0].item()->params), R"({"edge":3840,"size":"standard"})");

    // Albums: folders and smart albums left out, sorted without regard to case, then New Album….
    ASSERT_TRUE(t.session().execute("album.create", params_of(R"({"name":"beta"})")));
    ASSERT_TRUE(t.session().execute("album.create", params_of(R"({"name":"Alpha"})")));
    const auto albums = labels(*shell::menubar::expanded(t.app, "Add to Album"));
    EXPECT_EQ(albums, (std::vector<std::string>{"Alpha", "beta", "Coastlines", "Deserts", "Garden",
                                                "Mountains", "Night Sky", "Portfolio", "---", "New Album…"}));

    // Export presets: the built-in ones, a separator, the library's, a separator, Custom….
    const auto exports = *shell::menubar::expanded(t.app, "Export with Preset");
    EXPECT_EQ(exports.back().item()->label, "Custom…");
    // The raw string needs the delimiter `x` because the text itself contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    EXPECT_EQ(shell::menubar::MenuNode::key(exports[0].item()->id, exports[0].item()->params),
              R"x(app.export|{"background":true,"preset":"JPEG (Small)"})x");

    // Devices: none here, one disabled item.
    const auto devices = *shell::menubar::expanded(t.app, "Import from Device");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].item()->label, "No Camera or Card Found");
    EXPECT_FALSE(devices[0].item()->enabled);

    // Names match with regard to case, and a name that has no dynamic content gives no value
    // rather than an empty list.
    EXPECT_FALSE(shell::menubar::expanded(t.app, "sort").has_value());
    EXPECT_FALSE(shell::menubar::expanded(t.app, "Stack").has_value());
}

TEST(MenuNodes, KeysJsonAndDisplayLabels) {
    // Null parameters leave the key as the bare id; otherwise the parameters follow a bar as
    // compact JSON, which tells items with the same id apart.
    EXPECT_EQ(MenuNode::key("view.zoomIn", json::Value()), "view.zoomIn");
    EXPECT_EQ(MenuNode::key("library.sort", params_of(R"({"key":"rating"})")),
              R"(library.sort|{"key":"rating"})");
    // Shortcut, mark and parameters are left out of the JSON when absent. The next check shows
    // that a mark of false is still written.
    EXPECT_EQ(json::to_string(shell::menubar::to_value(
                  shell::menubar::item("a", json::Value(), "A", std::nullopt, false))),
              R"({"enabled":false,"id":"a","kind":"item","label":"A"})");
    EXPECT_EQ(
        json::to_string(shell::menubar::to_value(
            shell::menubar::item("a", params_of(R"({"x":1})"), "A", std::string("Cmd+A"), true, false))),
        R"({"checked":false,"enabled":true,"id":"a","kind":"item","label":"A","params":{"x":1},"shortcut":"Cmd+A"})");
    // French is needed here: in English a translated "Settings" and an untouched one look the
    // same.
    kit::i18n::set_language(kit::Locale::Fr);
    // With an album id or a preset in the parameters the label is a name from the library, so an
    // album called "Settings" keeps its name. The fixed item `app.settings` is translated.
    EXPECT_EQ(shell::menubar::display_item_label("album.addPhotos", params_of(R"({"id":3})"), "Settings"),
              "Settings");
    EXPECT_EQ(shell::menubar::display_item_label("app.settings", json::Value(), "Settings"), "Réglages");
    EXPECT_EQ(
        shell::menubar::display_item_label("app.export", params_of(R"({"preset":"Settings"})"), "Settings"),
        "Settings");
    // No `TreeApp` exists in this test to restore the language when it ends.
    kit::i18n::set_language(kit::Locale::En);
}

TEST(MenuTree, RunItemAsksForTheDeleteConfirmationAndAdvances) {
    TreeApp t;
    const auto ids = t.photo_ids();
    t.session().select(engine::Selection::single(ids[0]));
    t.app.state().settings.confirmDelete = true;
    const auto answer = shell::menubar::run_item(t.app, "photo.delete", json::Value());
    // Success with a null value means that the question was put, not that the photo was deleted;
    // the next lines check that it is still there and that the dialog is open.
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_FALSE(t.session().catalog().photo(ids[0])->deleted);
    ASSERT_NE(t.app.state().dialog, nullptr);
    // The dialog carries the count and the ids it was opened for.
    EXPECT_EQ(*dialogs::open_dialog_of(t.app.state()),
              (dialogs::Dialog{dialogs::removal::DeletePhotos{1, {ids[0].value}}}));
    // Confirming does the deletion and also clears the open dialog.
    ASSERT_TRUE(t.app.confirm_dialog());
    EXPECT_TRUE(t.session().catalog().photo(ids[0])->deleted);
    EXPECT_EQ(t.app.state().dialog, nullptr);

    // A photo from the middle has neighbours on both sides, so there is one to advance to; a photo
    // at the end might stay active and fail the check.
    const auto middle = ids[ids.size() / 2];
    t.session().select(engine::Selection::single(middle));
    t.app.state().autoAdvance = true;
    t.app.state().view = shell::ViewMode::detail;
    ASSERT_TRUE(shell::menubar::run_item(t.app, "photo.rate", params_of(R"({"rating":2})")));
    EXPECT_EQ(t.session().catalog().photo(middle)->rating, 2);
    EXPECT_NE(t.session().active(), std::optional(middle)) << "auto advance moved on";
    // An unknown id comes back as an error value, not as an exception.
    EXPECT_FALSE(shell::menubar::run_item(t.app, "no.such", json::Value()));
}

// The whole tree in both languages against the stored files; VM_UPDATE_GOLDEN=1 rewrites them.
TEST(MenuTree, GoldenTreeInBothLanguages) {
    for (const auto language : {kit::Locale::En, kit::Locale::Fr}) {
        // Built anew in each round, so the second language starts from an untouched library.
        TreeApp t(language);
        // One photo is selected so that the labels and enabled items written to the file do not
        // vary.
        t.session().select(engine::Selection::single(t.photo_ids()[0]));
        const std::string text = json::to_pretty_string(t.app.menu_tree()) + "\n";
        const std::string path = std::string(VM_UI_GOLDEN_DIR) + "/menu_tree_" +
                                 std::string(language == kit::Locale::Fr ? "fr" : "en") + ".json";
        // Just the exact value "1" rewrites. Such a run skips the comparison, so it checks
        // nothing; a second run without the variable does.
        if (const char* update = std::getenv("VM_UPDATE_GOLDEN"); update && std::string(update) == "1") {
            std::ofstream(path, std::ios::binary) << text;
            continue;
        }
        // Read and written in binary mode, so line ends are compared as they are on each platform.
        std::ifstream in(path, std::ios::binary);
        // A missing file ends the test here, before the other language is tried.
        ASSERT_TRUE(in) << path;
        std::stringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(text, golden.str()) << "the menu tree changed; VM_UPDATE_GOLDEN=1 rewrites " << path;
    }
}

}  // namespace
}  // namespace vm::ui::shell::menubar
