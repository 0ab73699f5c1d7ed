// The left sidebar: its pure rules (row texts, drag scrolling, folder paths and listings, local places,
// album drops, the reveal chain, the missing-photo count) and whole frames of the application with
// the sidebar open, driven by pointer events.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <algorithm>
#include <catalog/date_groups.hpp>
#include <cstdlib>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/views/left/album_counts.hpp>
#include <ui/views/left/album_drag.hpp>
#include <ui/views/left/local_places.hpp>
#include <ui/views/left/missing_count.hpp>
#include <ui/views/left/rows.hpp>
#include <ui/views/left/sidebar.hpp>
#include <ui/views/left/sidebar_state.hpp>
#include <vector>

#include "gui_fixture.hpp"

namespace vm::ui::views::left {
namespace {

namespace fs = std::filesystem;

TEST(SidebarRules, RowTextsWidthsAndDragScrolling) {
    EXPECT_EQ(views::left::row_access_text("Trips", std::nullopt), "Trips");
    EXPECT_EQ(views::left::row_access_text("Trips", 3u), "Trips, 3 photos");
    // Label capped at 140, indent, 42 + 18, and the count's width + 16 when drawn.
    EXPECT_FLOAT_EQ(views::left::natural_width(100, 0, std::nullopt), 160);
    EXPECT_FLOAT_EQ(views::left::natural_width(300, 16, std::nullopt), 216);
    EXPECT_FLOAT_EQ(views::left::natural_width(100, 32, 20.0f), 228);
    struct Case {
        float y;
        float speed;
    };
    // List clipped to 100 … 500: 36-point zones at both edges, 700 points a second at most.
    const Case cases[] = {{300, 0}, {136, 0},   {118, -350}, {100, -700}, {40, -700},
                          {464, 0}, {482, 350}, {500, 700},  {900, 700}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(views::left::drag_scroll_speed(c.y, 100, 500), c.speed) << c.y;
}

TEST(SidebarRules, FolderPathsAndLabels) {
    struct Label {
        const char* path;
        const char* label;
    };
    const Label labels[] = {{"/home/ana/Pictures", "Pictures"},
                            {"/home/ana/Trip/", "Trip"},
                            {"/", "/"},
                            {"relative", "relative"},
                            {"/a/b\xff", "b\xef\xbf\xbd"}};
    for (const auto& l : labels) EXPECT_EQ(views::left::folder_label(l.path), l.label) << l.path;
    EXPECT_TRUE(views::left::same_folder("/a/b", "/a/b"));
    EXPECT_TRUE(views::left::same_folder("/a/b/", "/a/./b"));
    EXPECT_FALSE(views::left::same_folder("/a/b", "/a/bc"));
}

TEST(SidebarRules, SubfoldersAreVisibleFoldersSortedByLowerCaseName) {
    const fs::path root = fs::temp_directory_path() / ("vm-sidebar-list-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* d : {"Gamma", "beta", ".hidden", "alpha", "Alpha"}) fs::create_directories(root / d);
    std::ofstream(root / "file.jpg") << "x";
    fs::create_directory_symlink(root / "beta", root / "link-to-beta");
    const auto listed = views::left::list_subfolders(root.string());
    std::vector<std::string> names;
    for (const auto& [name, path] : listed) {
        names.push_back(name);
        EXPECT_EQ(path, (root / name).string());
    }
    // "alpha" and "Alpha" keep the directory's own order between them.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(views::left::list_subfolders(root.string()).size(), 4u);
    EXPECT_TRUE((names[0] == "alpha" && names[1] == "Alpha") || (names[0] == "Alpha" && names[1] == "alpha"));
    EXPECT_EQ(names[2], "beta");
    EXPECT_EQ(names[3], "Gamma");
    EXPECT_TRUE(views::left::list_subfolders((root / "file.jpg").string()).empty());
    EXPECT_TRUE(views::left::list_subfolders((root / "missing").string()).empty());
    fs::remove_all(root);
}

TEST(SidebarRules, HomeFolderFallsBackToUserProfileOnlyWhenUnset) {
    const char* saved_home = std::getenv("HOME");
    const std::string home = saved_home ? saved_home : "";
    ::setenv("USERPROFILE", "/profile", 1);
    ::unsetenv("HOME");
    EXPECT_EQ(views::left::home_folder(), "/profile");
    ::setenv("HOME", "", 1);
    EXPECT_EQ(views::left::home_folder(), std::nullopt);
    ::setenv("HOME", "/home/ana", 1);
    EXPECT_EQ(views::left::home_folder(), "/home/ana");
    ::unsetenv("USERPROFILE");
    if (saved_home)
        ::setenv("HOME", home.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(SidebarRules, LocalPlacesTable) {
    const auto base = [] {
        PlaceInputs in;
        in.defaults = {{"Pictures", "/h/Pictures"},
                       {"Desktop", "/h/Desktop"},
                       {"Downloads", "/h/Downloads"},
                       {"Home", "/h"}};
        in.is_dir = [](const std::string& p) { return p != "/h/Desktop"; };
        return in;
    };
    const auto paths = [](const LocalPlaces& p) {
        std::vector<std::string> out;
        for (const auto& [label, path] : p.places) out.push_back(path);
        return out;
    };
    using Paths = std::vector<std::string>;
    {  // a default that is not a folder is left out; an added root equal to a default is not listed twice
        auto in = base();
        in.roots = {"/h/Pictures/", "/data/Photos"};
        const auto p = views::left::local_places(in);
        EXPECT_EQ(paths(p), (Paths{"/h/Pictures", "/h/Downloads", "/h", "/data/Photos"}));
        EXPECT_EQ(p.places.back().first, "Photos");
        EXPECT_FALSE(p.active);
    }
    {  // hidden places go; a browsed folder inside "Pictures" makes it active rather than "Home"
        auto in = base();
        in.hidden = {"/h/Downloads"};
        in.browsed = "/h/Pictures/2024/Trip";
        const auto p = views::left::local_places(in);
        EXPECT_EQ(paths(p), (Paths{"/h/Pictures", "/h"}));
        EXPECT_EQ(p.active, 0u);
        EXPECT_FALSE(p.adhoc);
    }
    {  // a browsed folder outside every place is added, and kept while its subfolders are browsed
        auto in = base();
        in.browsed = "/mnt/card/DCIM";
        auto p = views::left::local_places(in);
        EXPECT_EQ(p.adhoc, "/mnt/card/DCIM");
        EXPECT_EQ(p.active, 3u);  // after Pictures, Downloads and Home
        in.browse_root = p.browse_root;
        in.browsed = "/mnt/card/DCIM/100";
        p = views::left::local_places(in);
        EXPECT_EQ(p.adhoc, "/mnt/card/DCIM");
        EXPECT_EQ(p.places.back().first, "DCIM");
        in.hidden = {"/mnt/card/DCIM"};  // a hidden extra place is not added
        p = views::left::local_places(in);
        EXPECT_FALSE(p.adhoc);
        EXPECT_FALSE(p.browse_root);
    }
}

// A catalog with albums made through the engine's commands.
struct AlbumLibrary {
    engine::Session session;
    catalog::AlbumId make(const std::string& name, bool folder, std::optional<catalog::AlbumId> parent = {}) {
        json::Value p = json::Value::object();
        p.set("name", name);
        p.set("folder", folder);
        if (parent) p.set("parent", parent->value);
        auto r = session.execute("album.create", std::move(p));
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        return catalog::AlbumId(r->find("id")->as_u64());
    }
    const catalog::Album& album(catalog::AlbumId id) const { return *session.catalog().album(id); }
};

TEST(SidebarAlbumDrop, KindsByKindAndFraction) {
    AlbumLibrary lib;
    const auto trips = lib.make("Trips", true);
    const auto work = lib.make("Work", true);
    const auto inner = lib.make("Inner", true, trips);
    const auto a = lib.make("A", false);
    const auto b = lib.make("B", false);
    const auto c = lib.make("C", false);
    const auto nested = lib.make("Nested", false, inner);
    using K = DropKind;
    struct Case {
        catalog::AlbumId dragged;
        catalog::AlbumId target;
        float f;
        std::optional<bool> open;
        std::optional<K> kind;
    };
    const Case cases[] = {
        {work, trips, 0.1f, false, K{K::Before, trips}},        // folder on a folder: top 30 % before
        {work, trips, 0.5f, false, K{K::Into, trips}},          // middle into
        {work, trips, 0.8f, false, std::nullopt},               // right after the folder it already follows
        {trips, work, 0.8f, false, K{K::After, std::nullopt}},  // after the last folder: before null
        {trips, work, 0.1f, false, std::nullopt},               // right before the folder it already precedes
        {work, trips, 0.8f, true, K{K::Into, trips}},           // an open folder takes the bottom part too
        {a, trips, 0.05f, std::nullopt, K{K::Into, trips}},     // an album on a folder: into, anywhere
        {trips, a, 0.5f, std::nullopt, std::nullopt},           // a folder on an album: nothing
        {trips, inner, 0.5f, false, std::nullopt},              // a folder into its own subfolder: nothing
        {a, b, 0.2f, std::nullopt, std::nullopt},               // right before the sibling it precedes
        {a, b, 0.7f, std::nullopt, K{K::After, c}},             // after B: before C
        {c, b, 0.7f, std::nullopt, std::nullopt},               // right after the sibling it follows
        {c, a, 0.2f, std::nullopt, K{K::Before, a}},
        {a, a, 0.5f, std::nullopt, std::nullopt},    // itself
        {nested, inner, 0.5f, false, std::nullopt},  // already in that folder
        {nested, trips, 0.5f, false, K{K::Into, trips}},
        {catalog::AlbumId(999), a, 0.5f, std::nullopt, std::nullopt},  // a dragged album that is gone
    };
    for (const auto& x : cases)
        EXPECT_EQ(views::left::drop_kind(lib.session.catalog(), x.dragged, lib.album(x.target), x.f, x.open),
                  x.kind)
            << lib.session.catalog().album(x.target)->name << " " << x.f;
}

TEST(SidebarAlbumDrop, RevealChainStopsAtARepeatedParent) {
    AlbumLibrary lib;
    const auto top = lib.make("Top", true);
    const auto mid = lib.make("Mid", true, top);
    const auto leaf = lib.make("Leaf", false, mid);
    EXPECT_EQ(views::left::reveal_chain(lib.session.catalog(), leaf),
              (std::vector<catalog::AlbumId>{mid, top}));
    EXPECT_TRUE(views::left::reveal_chain(lib.session.catalog(), top).empty());
    // A parent chain that loops (Top's parent set to Mid directly in a copy of the record).
    catalog::Catalog looped = lib.session.catalog();
    looped.albums.at(top).parent = mid;
    EXPECT_EQ(views::left::reveal_chain(looped, leaf), (std::vector<catalog::AlbumId>{mid, top}));
}

TEST(SidebarMissingCount, OneCountAtATimeEveryFiveSecondsOrOnChange) {
    testing::Gui gui;
    kit::Memory& memory = gui.ctx.memory();
    catalog::Catalog catalog;
    std::vector<std::function<void()>> started;
    const kit::Spawn hold = [&](std::function<void()> body) {
        started.push_back(std::move(body));
        return true;
    };
    int repaints = 0;
    const auto repaint = [&] { ++repaints; };
    EXPECT_EQ(views::left::missing_count(memory, catalog, 0.0, repaint, hold), 0u);
    ASSERT_EQ(started.size(), 1u);
    catalog.revision += 1;  // a change while the count runs starts no second count
    EXPECT_EQ(views::left::missing_count(memory, catalog, 1.0, repaint, hold), 0u);
    EXPECT_EQ(started.size(), 1u);
    started.front()();
    EXPECT_EQ(repaints, 1);
    views::left::missing_count(memory, catalog, 1.1, repaint,
                               hold);  // the change is counted on the next frame
    EXPECT_EQ(started.size(), 2u);
    started.back()();
    views::left::missing_count(memory, catalog, 4.0, repaint, hold);
    EXPECT_EQ(started.size(), 2u);
    views::left::missing_count(memory, catalog, 6.2, repaint, hold);  // 5 s after the last start
    EXPECT_EQ(started.size(), 3u);
    started.back()();
    // A thread that cannot start is tried again on the next frame.
    catalog.revision += 1;
    views::left::missing_count(memory, catalog, 6.3, repaint, [](std::function<void()>) { return false; });
    views::left::missing_count(memory, catalog, 6.4, repaint, hold);
    EXPECT_EQ(started.size(), 4u);
}

// The paths are gathered on the count thread from the photo handles taken when the count starts: a
// photo added afterwards waits for the next count, a deleted photo is not a candidate. A count of the
// unchanged catalog 5 s later takes no photo handles and asks for the same files again, so a file
// renamed away meanwhile is counted.
TEST(SidebarMissingCount, PathsGatheredOnTheCountThread) {
    testing::Gui gui;
    kit::Memory& memory = gui.ctx.memory();
    std::string pattern = (fs::temp_directory_path() / "vm-missing-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    catalog::Catalog catalog;
    const auto add = [&](const std::string& name, bool deleted, bool file) {
        if (file) std::ofstream(dir / name) << "x";
        const catalog::PhotoId id = catalog.alloc_photo_id();
        auto p =
            catalog::Photo::make(id, catalog::Source::file((dir / name).string()), name, "JPEG", 6, 4, "");
        p.deleted = deleted;
        ASSERT_TRUE(catalog.apply(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    };
    add("kept.jpg", false, true);
    add("renamed.jpg", false, true);
    add("never-there.jpg", false, false);
    add("deleted.jpg", true, false);
    std::vector<std::function<void()>> started;
    const kit::Spawn hold = [&](std::function<void()> body) {
        started.push_back(std::move(body));
        return true;
    };
    views::left::missing_count(memory, catalog, 0.0, {}, hold);
    ASSERT_EQ(started.size(), 1u);
    add("added-later.jpg", false, false);
    started.front()();
    EXPECT_EQ(views::left::missing_count(memory, catalog, 0.1, {}, hold), 1u);
    ASSERT_EQ(started.size(), 2u);
    started.back()();
    EXPECT_EQ(views::left::missing_count(memory, catalog, 0.2, {}, hold), 2u);

    fs::rename(dir / "renamed.jpg", dir / "elsewhere.jpg");
    // The catalog's own hand-off pieces hold a handle too; the count thread takes none.
    const long holders = catalog.photos.begin()->second.use_count();
    views::left::missing_count(memory, catalog, 5.2, {}, hold);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(catalog.photos.begin()->second.use_count(), holders);
    started.back()();
    EXPECT_EQ(views::left::missing_count(memory, catalog, 5.3, {}, hold), 3u);
    fs::remove_all(dir);
}

TEST(SidebarMissingCount, CountsFilesThatCannotBeRead) {
    const std::string sample = std::string(VM_SAMPLES_DIR) + "/jpeg";
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(sample)) {
        if (e.is_regular_file()) paths.push_back(e.path().string());
        if (paths.size() == 3) break;
    }
    ASSERT_EQ(paths.size(), 3u);
    paths.push_back(sample + "/renamed-away.jpg");
    paths.push_back("/nonexistent-volume/DCIM/IMG_0001.CR2");
    EXPECT_EQ(views::left::count_missing(paths), 2u);
    EXPECT_EQ(views::left::count_missing({}), 0u);
}

// Album counts made on a count thread: the rows keep the last counts until the new ones are in, one
// count runs at a time, and a small catalog is counted at once.
TEST(SidebarAlbumCounts, MadeInTheBackgroundTheLastCountsShownMeanwhile) {
    testing::Gui gui;
    kit::Memory& memory = gui.ctx.memory();
    catalog::Catalog catalog;
    std::vector<catalog::PhotoId> photos;
    for (std::uint8_t rating : {1, 3, 4, 5}) {
        const catalog::PhotoId id = catalog.alloc_photo_id();
        auto p = catalog::Photo::make(id, catalog::Source::demo(0), "IMG.jpg", "JPEG", 6, 4, "");
        p.rating = rating;
        ASSERT_TRUE(catalog.apply(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        photos.push_back(id);
    }
    catalog::Album plain;
    plain.id = catalog.alloc_album_id();
    plain.name = "Plain";
    plain.photos = {photos[0], photos[1]};
    ASSERT_TRUE(catalog.apply(catalog::Op{catalog::Op::AddAlbum{plain, false}}));
    catalog::RuleSet rated;
    rated.rules.push_back(catalog::Rule::field_test("rating", "gte", json::Value(std::uint64_t{3})));
    catalog::Filter filter;
    filter.rule_set = std::move(rated);
    catalog::Album smart;
    smart.id = catalog.alloc_album_id();
    smart.name = "Rated";
    smart.smart = std::make_shared<const catalog::SmartFilter>(std::move(filter));
    ASSERT_TRUE(catalog.apply(catalog::Op{catalog::Op::AddAlbum{smart, false}}));
    EXPECT_EQ(views::left::album_count_work(catalog), 2u + 4u);

    std::vector<std::function<void()>> started;
    const kit::Spawn hold = [&](std::function<void()> body) {
        started.push_back(std::move(body));
        return true;
    };
    int repaints = 0;
    const auto repaint = [&] { ++repaints; };
    const std::string_view now = "2026-01-31T09:05:07";
    const auto counts = [&] { return views::left::album_counts(memory, catalog, now, repaint, hold, 0); };
    EXPECT_EQ(counts(), nullptr);  // nothing counted yet
    ASSERT_EQ(started.size(), 1u);
    started.front()();
    EXPECT_EQ(repaints, 1);
    const auto first = counts();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, (shell::AlbumCounts{{plain.id, 2}, {smart.id, 3}}));
    EXPECT_EQ(started.size(), 1u);  // no change, no count

    // A change: the last counts stay until the new ones are in, and a second change meanwhile starts
    // no second count; the next frame after it counts the catalog as it is then.
    ASSERT_TRUE(catalog.apply(catalog::Op{catalog::Op::SetRating{photos[0], 4}}));
    EXPECT_EQ(counts(), first);
    ASSERT_EQ(started.size(), 2u);
    ASSERT_TRUE(catalog.apply(catalog::Op{catalog::Op::SetRating{photos[3], 0}}));
    EXPECT_EQ(counts(), first);
    EXPECT_EQ(started.size(), 2u);
    started.back()();
    EXPECT_EQ(*counts(), (shell::AlbumCounts{{plain.id, 2}, {smart.id, 4}}));
    ASSERT_EQ(started.size(), 3u);
    started.back()();
    EXPECT_EQ(*counts(), (shell::AlbumCounts{{plain.id, 2}, {smart.id, 3}}));
    EXPECT_EQ(*counts(), shell::count_albums(catalog, now, false));

    // A thread that cannot start is tried again on the next frame.
    ASSERT_TRUE(catalog.apply(catalog::Op{catalog::Op::SetRating{photos[0], 1}}));
    views::left::album_counts(
        memory, catalog, now, repaint, [](std::function<void()>) { return false; }, 0);
    counts();
    EXPECT_EQ(started.size(), 4u);
    started.back()();
    // Work within the limit is counted at once.
    ASSERT_TRUE(catalog.apply(catalog::Op{catalog::Op::SetRating{photos[0], 5}}));
    EXPECT_EQ(*views::left::album_counts(memory, catalog, now, repaint, hold),
              (shell::AlbumCounts{{plain.id, 2}, {smart.id, 3}}));
    EXPECT_EQ(started.size(), 4u);
}

// Farther than any list of these tests reaches.
constexpr float kFarDown = 1e6f;

// The application with the sidebar open on the demo library, in a context without a window.
struct SidebarApp {
    testing::Gui gui;
    kit::input::InputFeed feed;
    shell::VelmoraApp app;
    double now = 0.0;
    explicit SidebarApp(kit::Locale language = kit::Locale::En,
                        std::unique_ptr<engine::Session> session = make_session())
        : app(std::move(session), shell::UiState::make_default(), std::make_shared<shell::FrameWaker>()) {
        app.state().language = language;
        app.state().leftPanel = true;
        // The Local places appear as the background folder tests answer; closed, they move no row.
        app.state().collapsedSidebar = {"local"};
        kit::i18n::set_language(language);
    }
    static std::unique_ptr<engine::Session> make_session() {
        auto s = std::make_unique<engine::Session>();
        engine::demo::load(*s);
        return s;
    }
    void frame() {
        gui.ctx.make_current();
        now += 0.05;
        const kit::input::FrameInput in = feed.feed();
        app.logic(now, in);
        gui.frame([&] { app.ui(); });
    }
    void settle() {
        do frame();
        while (!feed.empty());
        frame();
    }
    const kit::Rect* rect(std::string_view name) const {
        const auto* e = kit::widgets::find(app.widgets(), name);
        return e ? &e->rect : nullptr;
    }
    // Scrolls the list by `points` (positive: down), the pointer over the middle of the panel.
    void scroll_list(float points) {
        const kit::Rect* r = rect("panel:left_panel");
        ASSERT_NE(r, nullptr);
        feed.push(kit::input::PointerMove{(r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2});
        settle();
        feed.push(kit::input::Wheel{0.0f, -points, true});
        settle();
    }
    void click(std::string_view name) {
        const kit::Rect* r = rect(name);
        ASSERT_NE(r, nullptr) << name;
        feed.push(kit::input::PointerMove{(r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2});
        feed.push(kit::input::PointerButton{0, true, 0});
        feed.push(kit::input::PointerButton{0, false, 0});
        settle();
    }
    // The id of the album or folder `command` creates.
    std::uint64_t created(std::string_view command, const std::string& params) {
        auto r = app.session().execute(command, *json::parse(params));
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        return r ? r->find("id")->as_u64() : 0;
    }
    // Opens the context menu of the row `name` with a right click; false when no such row is shown.
    bool open_menu(std::string_view name) {
        settle();
        const kit::Rect* r = rect(name);
        EXPECT_NE(r, nullptr) << name;
        if (!r) return false;
        feed.push(kit::input::PointerMove{(r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2});
        feed.push(kit::input::PointerButton{1, true, 0});
        feed.push(kit::input::PointerButton{1, false, 0});
        settle();
        return true;
    }
    void press_escape() {
        feed.push(kit::input::Key{kit::input::keys::kEscape, 0, true, false, 0});
        feed.push(kit::input::Key{kit::input::keys::kEscape, 0, false, false, 0});
    }
};

TEST(SidebarFrames, SourcesCountsAndSections) {
    SidebarApp f;
    f.settle();
    ASSERT_NE(f.rect("panel:left_panel"), nullptr);
    EXPECT_FLOAT_EQ(f.rect("panel:left_panel")->width(), 268.0f);
    for (const char* name :
         {"source:all", "source:recentlyAdded", "source:picks", "sidebarSection:albums",
          "sidebarSection:local", "sidebarSection:byDate", "icon:albumNew", "highlight:all", "count:all"})
        EXPECT_NE(f.rect(name), nullptr) << name;
    EXPECT_EQ(f.rect("source:missing"), nullptr);  // demo photos have no files to lose
    EXPECT_EQ(f.rect("count:recentlyAdded"), nullptr);
    // The last row lies below the view: it is left out until the list is scrolled to it.
    EXPECT_EQ(f.rect("source:recentlyDeleted"), nullptr);
    f.scroll_list(kFarDown);
    EXPECT_NE(f.rect("source:recentlyDeleted"), nullptr);
    EXPECT_EQ(f.rect("source:all"), nullptr);
    f.scroll_list(-kFarDown);
    // Every album of the demo library has its row.
    for (const auto& [id, album] : f.app.session().catalog().albums)
        EXPECT_NE(f.rect((album.folder ? "source:folder:" : "source:album:") + std::to_string(id.value)),
                  nullptr)
            << album.name;

    f.click("source:picks");
    EXPECT_EQ(f.app.session().source().kind, engine::LibrarySource::Kind::Picks);
    EXPECT_NE(f.rect("highlight:picks"), nullptr);
    EXPECT_EQ(f.rect("highlight:all"), nullptr);

    f.click("sidebarSection:albums");
    EXPECT_EQ(f.app.state().collapsedSidebar, (std::vector<std::string>{"local", "albums"}));
    EXPECT_EQ(f.rect("icon:albumNew") == nullptr, false);
    for (const auto& [id, album] : f.app.session().catalog().albums)
        EXPECT_EQ(f.rect((album.folder ? "source:folder:" : "source:album:") + std::to_string(id.value)),
                  nullptr);
    f.click("sidebarSection:albums");
    EXPECT_EQ(f.app.state().collapsedSidebar, std::vector<std::string>{"local"});

    f.app.state().showCounts = false;
    f.settle();
    EXPECT_EQ(f.rect("count:all"), nullptr);
    // The accessible text keeps the count while counts are not drawn.
    const auto& nodes = f.app.access_nodes();
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const kit::access::Node& n) {
        return n.label.starts_with("All Photos, ") && n.label.ends_with(" photos");
    }));
}

TEST(SidebarFrames, DatesFilterAndAlbumsSelect) {
    SidebarApp f;
    f.settle();
    const auto groups = f.app.caches().date_groups(f.app.session().catalog());
    ASSERT_FALSE(groups->empty());
    const std::string year = groups->front().year;
    const std::string month = groups->front().months.front().first;
    EXPECT_EQ(f.rect("source:date:" + month), nullptr);  // years start closed
    f.click("dateToggle:" + year);
    ASSERT_NE(f.rect("source:date:" + month), nullptr);
    EXPECT_EQ(f.app.session().filter().date, std::nullopt);  // the triangle only opens

    f.click("source:picks");
    f.click("source:date:" + month);
    EXPECT_EQ(f.app.session().filter().date, month);
    EXPECT_EQ(f.app.session().source().kind,
              engine::LibrarySource::Kind::All);  // switched to all photos first
    EXPECT_NE(f.rect("highlight:date:" + month), nullptr);
    f.click("source:date:" + month);
    EXPECT_EQ(f.app.session().filter().date, std::nullopt);

    const catalog::Album* plain = nullptr;
    for (const auto& [id, album] : f.app.session().catalog().albums)
        if (!album.folder && !album.smart && !plain) plain = &album;
    ASSERT_NE(plain, nullptr);
    f.click("source:album:" + std::to_string(plain->id.value));
    EXPECT_EQ(f.app.session().source().kind, engine::LibrarySource::Kind::Album);
    EXPECT_EQ(f.app.session().source().album, plain->id);
}

// The album menu's entries by kind of album, read from the widget names of the open menu.
TEST(SidebarFrames, AlbumMenuEntriesByKind) {
    SidebarApp f;
    engine::Session& s = f.app.session();
    const auto make = [&](std::string_view command, std::string params) {
        return f.created(command, params);
    };
    const auto folder = make("album.create", R"({"name":"Folder A","folder":true})");
    const auto inside =
        make("album.create", R"({"name":"Beta","folder":true,"parent":)" + std::to_string(folder) + "}");
    const auto plain = make("album.create", R"({"name":"Plain"})");
    const auto smart = make("album.createSmart", R"({"name":"Smart","rules":{"rating":5}})");
    json::Value add = json::Value::object();
    add.set("id", plain);
    ASSERT_TRUE(s.execute("album.addPhotos", std::move(add)));
    const auto quick = s.catalog().quick_collection();
    const auto entries = [&](const std::string& row) {
        std::vector<std::string> names;
        if (!f.open_menu(row)) return names;
        for (const auto& e : f.app.widgets())
            if (e.name.starts_with("menuItem:")) names.push_back(e.name.substr(9));
        f.press_escape();
        f.settle();
        return names;
    };
    using Names = std::vector<std::string>;
    const Names tail = {"Move to", "Rename…", "Delete"};
    const auto with_tail = [&](Names head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    EXPECT_EQ(entries("source:folder:" + std::to_string(folder)), with_tail({"New"}));
    EXPECT_EQ(entries("source:album:" + std::to_string(plain)),
              with_tail({"Add Selected Photos", "Set as Target Album (B adds to it)", "Export Album…",
                         "Export Album with Preset"}));
    EXPECT_EQ(entries("source:album:" + std::to_string(smart)),
              with_tail({"Edit Smart Album…", "Update Rules from Current Filter", "Export Album…",
                         "Export Album with Preset"}));
    if (quick) {  // the quick collection offers to become the target only while another album is
        EXPECT_EQ(entries("source:album:" + std::to_string(quick->value)),
                  with_tail({"Add Selected Photos", "Clear Quick Collection", "Export Album…",
                             "Export Album with Preset"}));
    }
    json::Value target = json::Value::object();
    target.set("id", plain);
    ASSERT_TRUE(f.app.run("album.setTarget", std::move(target)));
    EXPECT_EQ(entries("source:album:" + std::to_string(plain)),
              with_tail({"Add Selected Photos", "Stop Using as Target Album", "Export Album…",
                         "Export Album with Preset"}));
    // The target album's row carries the mark; a folder with a child has its triangle.
    const auto& nodes = f.app.access_nodes();
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(),
                            [](const kit::access::Node& n) { return n.label == "Plain +, 1 photos"; }));
    EXPECT_NE(f.rect("albumToggle:" + std::to_string(folder)), nullptr);
    EXPECT_EQ(f.rect("albumToggle:" + std::to_string(inside)), nullptr);
}

// The album menu's Export Album… is chosen with the pointer: an album that shows no photo opens no export
// dialog, and once a change gives it photos (the counts made again off the frame) the same click opens it.
TEST(SidebarFrames, AlbumMenuExportsOnlyAnAlbumWithPhotos) {
    SidebarApp f;
    engine::Session& s = f.app.session();
    const auto make = [&](std::string_view command, std::string params) {
        return f.created(command, params);
    };
    const auto plain = make("album.create", R"({"name":"Plain"})");
    const auto smart = make("album.createSmart", R"({"name":"Smart","rules":{"label":"purple"}})");
    const auto choose_export = [&](std::uint64_t album) {
        if (!f.open_menu("source:album:" + std::to_string(album))) return false;
        f.click("menuItem:Export Album…");
        const bool opened = f.app.state().dialog != nullptr;
        if (opened) {
            f.app.state().dialog.reset();
        } else {
            f.press_escape();
        }
        f.settle();
        return opened;
    };
    for (const auto album : {plain, smart}) {
        SCOPED_TRACE(album);
        EXPECT_FALSE(choose_export(album));
    }
    const std::uint64_t photo = s.catalog().photos.begin()->first.value;
    ASSERT_TRUE(
        s.execute("album.addPhotos", *json::parse(fmt::format(R"({{"id":{},"ids":[{}]}})", plain, photo))));
    ASSERT_TRUE(
        s.execute("photo.label", *json::parse(fmt::format(R"({{"ids":[{}],"label":"purple"}})", photo))));
    for (const auto album : {plain, smart}) {
        SCOPED_TRACE(album);
        bool opened = false;
        for (int tries = 0; tries < 50 && !opened; ++tries) opened = choose_export(album);
        EXPECT_TRUE(opened);
    }
}

// An album dragged onto a closed folder with children opens it after 0.6 s; Escape ends the drag with
// nothing sent.
TEST(SidebarFrames, SpringLoadedFolderAndEscape) {
    SidebarApp f;
    engine::Session& s = f.app.session();
    const auto make = [&](std::string params) { return f.created("album.create", params); };
    const auto folder = make(R"({"name":"Closed","folder":true})");
    const auto child = make(R"({"name":"Child","parent":)" + std::to_string(folder) + "}");
    const auto loose = make(R"({"name":"Loose"})");
    f.settle();
    f.click("albumToggle:" + std::to_string(folder));  // closed by the user
    ASSERT_EQ(f.rect("source:album:" + std::to_string(child)), nullptr);
    const kit::Rect from = *f.rect("source:album:" + std::to_string(loose));
    const kit::Rect to = *f.rect("source:folder:" + std::to_string(folder));
    f.feed.push(kit::input::PointerMove{(from.min_x + from.max_x) / 2, (from.min_y + from.max_y) / 2});
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.settle();
    f.feed.push(kit::input::PointerMove{(to.min_x + to.max_x) / 2, (to.min_y + to.max_y) / 2});
    f.settle();
    ASSERT_EQ(views::left::sidebar_state(f.app).dragged_album, catalog::AlbumId(loose));
    EXPECT_NE(f.rect("dragAlbum"), nullptr);  // the badge follows the pointer
    EXPECT_EQ(f.rect("source:album:" + std::to_string(child)),
              nullptr);                      // hovered for less than 0.6 s: still closed
    for (int i = 0; i < 14; ++i) f.frame();  // 0.05 s a frame
    EXPECT_NE(f.rect("source:album:" + std::to_string(child)), nullptr);
    const std::size_t undo = s.undo().size();
    f.feed.push(kit::input::Key{kit::input::keys::kEscape, 0, true, false, 0});
    f.feed.push(kit::input::Key{kit::input::keys::kEscape, 0, false, false, 0});
    f.settle();
    EXPECT_FALSE(views::left::sidebar_state(f.app).dragged_album);
    EXPECT_EQ(f.rect("dragAlbum"), nullptr);
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.settle();
    EXPECT_EQ(s.undo().size(), undo);  // nothing was sent
    EXPECT_EQ(s.catalog().album(catalog::AlbumId(loose))->parent, std::nullopt);
}

// Photos dragged from the grid and released over a plain album are added to it, with a toast in the
// interface's language; over a smart album nothing happens.
TEST(SidebarFrames, PhotosDroppedOnAPlainAlbum) {
    for (const kit::Locale language : {kit::Locale::En, kit::Locale::Fr}) {
        SidebarApp f(language);
        engine::Session& s = f.app.session();
        auto trips = s.execute("album.create", *json::parse(R"({"name":"Trips"})"));
        auto smart = s.execute("album.createSmart", *json::parse(R"({"name":"Best","rules":{"rating":5}})"));
        ASSERT_TRUE(trips && smart);
        const catalog::AlbumId id(trips->find("id")->as_u64());
        const catalog::AlbumId smart_id(smart->find("id")->as_u64());
        std::vector<catalog::PhotoId> three;
        for (const auto& [photo, record] : s.catalog().photos)
            if (three.size() < 3) three.push_back(photo);
        ASSERT_EQ(three.size(), 3u);
        f.settle();
        for (const auto& [target, added] : {std::pair{smart_id, false}, std::pair{id, true}}) {
            const kit::Rect r = *f.rect("source:album:" + std::to_string(target.value));
            f.feed.push(kit::input::PointerMove{(r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2});
            f.feed.push(kit::input::PointerButton{0, true, 0});
            f.settle();
            views::left::sidebar_state(f.app).dragged_photos =
                three;  // as the grid's cell sets it while its photos are dragged
            f.feed.push(kit::input::PointerButton{0, false, 0});
            f.frame();
            EXPECT_EQ(s.catalog().album(id)->photos.size(), added ? 3u : 0u);
            views::left::sidebar_state(f.app).dragged_photos.reset();
            f.settle();
        }
        ASSERT_TRUE(f.app.state().toast);
        EXPECT_EQ(f.app.state().toast->text, language == kit::Locale::Fr ? "3 photos ajoutée(s) à « Trips »"
                                                                         : "Added 3 photos to “Trips”");
    }
}

TEST(SidebarFrames, EdgeDragStoresTheWidth) {
    SidebarApp f;
    f.settle();
    const kit::Rect panel = *f.rect("panel:left_panel");
    f.feed.push(kit::input::PointerMove{panel.max_x - 2, 500});
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.settle();
    for (const float x : {400.0f, 700.0f, 2000.0f}) {
        f.feed.push(kit::input::PointerMove{x, 500});
        f.settle();
    }
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.settle();
    EXPECT_FLOAT_EQ(f.app.state().leftWidth, 480.0f);
    EXPECT_FLOAT_EQ(f.rect("panel:left_panel")->width(), 480.0f);
}

// A library of `n` photos, each with its own keyword "Keyword {n + i}" (photo i); the last keyword
// gets the long name `last` when given.
std::unique_ptr<engine::Session> keywords_session(int n, std::string_view last = {}) {
    auto session = std::make_unique<engine::Session>();
    for (int i = 0; i < n; ++i) {
        const catalog::PhotoId id = session->new_photo_id();
        const std::string name = "IMG_" + std::to_string(i) + ".jpg";
        auto p = catalog::Photo::make(id, catalog::Source::demo(0), name, "JPEG", 6, 4, "");
        p.meta.keywords = {i + 1 == n && !last.empty() ? std::string(last)
                                                       : "Keyword " + std::to_string(n + i)};
        EXPECT_TRUE(session->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    return session;
}

// Taller than the list of 3,000 keyword rows.
constexpr float kAllRowsInView = 100'000.0f;

// The list's scroll area: its content height as laid out in the last frame.
float list_content_height() {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("left-list") != std::string_view::npos) return w->ContentSize.y;
    return 0.0f;
}

// Rows out of view are left out of the frame (not drawn, not registered) yet keep the list's height and
// width: the list scrolls as far as with every row drawn, the widest row out of view still widens it,
// and a row scrolled into view is drawn and answers clicks.
TEST(SidebarFrames, RowsOutOfViewKeepTheListsSize) {
    constexpr int kKeywords = 2'000;
    const std::string wide = "Keyword with a name far wider than the sidebar shows";
    SidebarApp tall(kit::Locale::En, keywords_session(kKeywords, wide));
    tall.gui.ctx.make_current();
    ImGui::GetIO().DisplaySize.y = kAllRowsInView;
    tall.settle();
    const std::string last = "source:keyword:" + wide;
    ASSERT_NE(tall.rect(last), nullptr);
    const float height = list_content_height();
    const float* width = kit::toolkit::memory().find<float>(kContentWidthKey);
    ASSERT_NE(width, nullptr);
    const float all_width = *width;

    SidebarApp f(kit::Locale::En, keywords_session(kKeywords, wide));
    f.settle();
    EXPECT_EQ(f.rect(last), nullptr);
    EXPECT_EQ(f.rect("source:keyword:Keyword " + std::to_string(kKeywords + kKeywords / 2)), nullptr);
    std::size_t rows = 0;
    for (const auto& e : f.app.widgets()) rows += e.name.starts_with("source:") ? 1 : 0;
    EXPECT_LT(rows, static_cast<std::size_t>(kit::toolkit::kDefaultHeight / kRowHeight) + 1);
    EXPECT_FLOAT_EQ(list_content_height(), height);
    ASSERT_NE(kit::toolkit::memory().find<float>(kContentWidthKey), nullptr);
    EXPECT_FLOAT_EQ(*kit::toolkit::memory().find<float>(kContentWidthKey), all_width);

    f.scroll_list(kFarDown);
    ASSERT_NE(f.rect(last), nullptr);
    EXPECT_NE(f.rect("source:recentlyDeleted"), nullptr);
    EXPECT_EQ(f.rect("source:all"), nullptr);
    f.click(last);
    EXPECT_EQ(f.app.session().filter().keyword, wide);
}

// A keyword list long enough that the sidebar's draw list holds more than 65,536 vertices: the toolkit
// splits it by vertex offset (as the window's renderer and the software painter draw it) and the frame
// reaches its end in a context without a window too.
TEST(SidebarFrames, ThousandsOfKeywordRowsReachTheEndOfTheFrame) {
    constexpr int kKeywords = 3'000;
    constexpr int kShortIndexLimit = 1 << 16;
    SidebarApp f(kit::Locale::En, keywords_session(kKeywords));
    f.gui.ctx.make_current();
    // A display tall enough that every row is in view, so every row is drawn.
    ImGui::GetIO().DisplaySize.y = kAllRowsInView;
    f.settle();
    EXPECT_NE(f.rect("source:keyword:Keyword " + std::to_string(2 * kKeywords - 1)), nullptr);
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    int largest = 0;
    for (int i = 0; i < data->CmdListsCount; ++i)
        largest = std::max(largest, data->CmdLists[i]->VtxBuffer.Size);
    EXPECT_GT(largest, kShortIndexLimit);
}

}  // namespace
}  // namespace vm::ui::views::left
