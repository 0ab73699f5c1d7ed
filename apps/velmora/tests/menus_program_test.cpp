// The menus end to end: the built program on a library made from sample photos, driven over its
// control channel without a window and, in the run under Xvfb (VM_TEST_WINDOW=1), with its real window.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <ui/shell/menus/menubar.hpp>
#include <vector>

#include "ui_remote.hpp"
// Xlib last: its macros (None, Status…) would clash with the names above.
#include "x_input.hpp"
#undef None
#undef Status

namespace vm::app::menus_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;

constexpr const char* kMenuJpeg = "jpeg/IMG_5910.jpg";
constexpr const char* kMenuDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
constexpr int kPolls = 100;
constexpr auto kPollGap = std::chrono::milliseconds(50);

using testing::at;

struct MenuLibrary : testing::DrivenLibrary {
    bool fill() {
        if (!fs::exists(testing::sample_dir() / kMenuJpeg) || !fs::exists(testing::sample_dir() / kMenuDng))
            return false;
        const std::string lines =
            fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", copy_sample(kMenuJpeg).string(),
                        copy_sample(kMenuDng).string()) +
            "\n" + R"({"step":"select","ids":[1],"active":1})" + "\n";
        EXPECT_EQ(drive(lines), "{\"ok\":[1,2]}\n{\"ok\":null}\n");
        return true;
    }
    std::unique_ptr<Program> start_program(std::string_view language = "en") {
        return start_ui(testing::window_run(), language);
    }
};

struct MenuRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    // The widget list once `ready` holds of it, for a few seconds; the last list.
    json::Value widgets_until(const std::function<bool(const json::Value&)>& ready) {
        json::Value last;
        for (int i = 0; i < kPolls; ++i) {
            last = ok("ui.widgets");
            if (ready(last)) break;
            std::this_thread::sleep_for(kPollGap);
        }
        return last;
    }
    static std::optional<std::array<float, 4>> rect_of(const json::Value& list, std::string_view name) {
        if (!list.is_array()) return std::nullopt;
        std::optional<std::array<float, 4>> found;
        for (const auto& w : list.as_array()) {
            if (at(w, {"id"}) != json::Value(name)) continue;
            const json::Value rect = at(w, {"rect"});
            if (!rect.is_array() || rect.as_array().size() != 4) continue;
            const auto& r = rect.as_array();
            found = std::array<float, 4>{
                static_cast<float>(r[0].number_as_f64()), static_cast<float>(r[1].number_as_f64()),
                static_cast<float>(r[2].number_as_f64()), static_cast<float>(r[3].number_as_f64())};
        }
        return found;
    }
    std::optional<std::array<float, 4>> wait_for(std::string_view name, bool present = true) {
        const auto list =
            widgets_until([&](const json::Value& l) { return rect_of(l, name).has_value() == present; });
        return rect_of(list, name);
    }
};

// Every enabled leaf of "ui.menu.tree", one after the other.
void leaves(const json::Value& nodes, std::vector<std::pair<std::string, json::Value>>& out) {
    for (const auto& n : nodes.as_array()) {
        if (at(n, {"kind"}) == json::Value("submenu")) leaves(at(n, {"children"}), out);
        if (at(n, {"kind"}) != json::Value("item") || at(n, {"enabled"}) != json::Value(true)) continue;
        const json::Value params = at(n, {"params"});
        out.emplace_back(at(n, {"id"}).as_string(), params.is_null() ? json::Value::object() : params);
    }
}

TEST(MenusProgram, EveryEnabledItemOfTheTreeAnswers) {
    MenuLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MenuRemote r(lib.start_program());
    ASSERT_TRUE(r.client);
    r.ok("command", R"({"command":"album.create","params":{"name":"Harbour"}})");
    r.ok("command",
         R"({"command":"metadata.savePreset","params":{"name":"Studio","fields":{"creator":"A"}}})");
    const json::Value tree = r.ok("ui.menu.tree");
    ASSERT_TRUE(tree.is_array());
    ASSERT_EQ(tree.as_array().size(), 6u);
    const std::string text = json::to_string(tree);
    // The dynamic submenus list the library's album, its metadata preset and the devices found.
    EXPECT_NE(text.find(R"("id":"album.addPhotos","kind":"item","label":"Harbour")"), std::string::npos);
    EXPECT_NE(text.find(R"("id":"metadata.applyPreset","kind":"item","label":"Studio")"), std::string::npos);
    EXPECT_NE(text.find(R"("label":"No Camera or Card Found")"), std::string::npos);

    std::vector<std::pair<std::string, json::Value>> items;
    for (const auto& menu : tree.as_array()) leaves(at(menu, {"children"}), items);
    ASSERT_GT(items.size(), 100u);
    std::size_t ran = 0;
    for (const auto& [id, params] : items) {
        // Quit ends the run (below); with a display these start the desktop's file browser or web browser
        // and wait for it.
        if (id == "app.quit") continue;
        if (testing::window_run() && (id == "app.showInFinder" || id == "app.openLogFolder" ||
                                      id == "app.help" || id == "app.website"))
            continue;
        const json::Value reply = r.call(
            "ui.menu.invoke", fmt::format(R"({{"command":"{}","params":{}}})", id, json::to_string(params)));
        const json::Value ok = at(reply, {"ok"});
        ASSERT_TRUE(ok.is_bool()) << id << " " << json::to_string(reply);
        if (ok != json::Value(true)) {
            const json::Value error = at(reply, {"error"});
            ASSERT_TRUE(error.is_string()) << id;
            EXPECT_FALSE(error.as_string().empty()) << id;
            EXPECT_EQ(error.as_string().find("unknown command"), std::string::npos)
                << id << " " << json::to_string(params) << ": " << error.as_string();
        }
        ++ran;
    }
    EXPECT_GT(ran, 100u);
    EXPECT_EQ(r.ok("ui.menu.invoke", R"({"command":"app.quit","params":{}})"), json::Value());
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// Whether the item `id` under `nodes` of "ui.menu.tree" is enabled; none while the menus do not show it.
std::optional<bool> item_enabled(const json::Value& nodes, std::string_view id) {
    for (const auto& n : nodes.as_array()) {
        if (at(n, {"kind"}) == json::Value("item") && at(n, {"id"}) == json::Value(std::string(id)))
            return at(n, {"enabled"}) == json::Value(true);
        if (const json::Value children = at(n, {"children"}); children.is_array())
            if (auto found = item_enabled(children, id)) return found;
    }
    return std::nullopt;
}

// A deletion done again takes the photo out of the selection, and the Photo menu, looked at before and
// after, follows the photos left: it offers Delete for them, and neither Restore nor Delete Permanently
// (no selected photo is in Recently Deleted).
TEST(MenusProgram, ADeletionDoneAgainLeavesThePhotoMenuToThePhotosLeftSelected) {
    MenuLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MenuRemote r(lib.start_program());
    ASSERT_TRUE(r.client);
    const auto both = [&] { r.command("library.select", R"({"ids":[1,2],"active":1})"); };
    both();
    r.command("photo.delete", R"({"ids":[2]})");
    r.command("edit.undo");
    both();
    ASSERT_EQ(r.selection(), (std::vector<std::uint64_t>{1, 2}));
    // The menus as they stand before the deletion is done again.
    ASSERT_EQ(item_enabled(r.ok("ui.menu.tree"), "photo.delete"), true);
    r.command("edit.redo");
    ASSERT_EQ(r.selection(), (std::vector<std::uint64_t>{1}));
    const json::Value tree = r.ok("ui.menu.tree");
    EXPECT_EQ(item_enabled(tree, "photo.delete"), true);
    EXPECT_EQ(item_enabled(tree, "photo.restore"), std::nullopt);
    EXPECT_EQ(item_enabled(tree, "photo.deletePermanently"), std::nullopt);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MenusProgram, ClickingATitleAndAnItemChangesTheState) {
    MenuLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MenuRemote r(lib.start_program());
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.wait_for("menu:Window"));
    EXPECT_EQ(at(r.ok("ui.inspect"), {"ui", "right"}), json::Value("edit"));
    r.ok("ui.clickWidget", R"({"id":"menu:Window"})");
    const auto level = r.wait_for("menu-level:1");
    ASSERT_TRUE(level);
    // The second row of Window is "Crop & Rotate" (rows are 22 points high).
    r.ok("ui.click", fmt::format(R"({{"x":{},"y":{}}})", (*level)[0] + 60, (*level)[1] + 22 + 11));
    json::Value seen;
    for (int i = 0; i < kPolls; ++i) {
        seen = r.ok("ui.inspect");
        if (at(seen, {"ui", "right"}) == json::Value("crop")) break;
        std::this_thread::sleep_for(kPollGap);
    }
    EXPECT_EQ(at(seen, {"ui", "right"}), json::Value("crop"));
    EXPECT_FALSE(r.wait_for("menu-level:1", false));

    // Each menu opened by name, kept as a picture; hovering the next title switches to its menu.
    const char* dir = std::getenv("VM_ARTIFACT_DIR");
    r.ok("ui.clickWidget", R"({"id":"menu:File"})");
    for (const char* title : {"File", "Edit", "View", "Photo", "Window", "Help"}) {
        r.ok("ui.hoverWidget", fmt::format(R"({{"id":"menu:{}"}})", title));
        const auto title_rect = r.wait_for(fmt::format("menu:{}", title));
        ASSERT_TRUE(title_rect);
        const auto open = r.widgets_until([&](const json::Value& l) {
            const auto lv = MenuRemote::rect_of(l, "menu-level:1");
            return lv && std::abs((*lv)[0] - (*title_rect)[0]) < 16.0f;
        });
        ASSERT_TRUE(MenuRemote::rect_of(open, "menu-level:1")) << title;
        if (dir != nullptr) {
            fs::create_directories(dir);
            const fs::path shot =
                fs::path(dir) / fmt::format("menu-{}{}.png", title, testing::window_run() ? "-window" : "");
            r.ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", shot.string()));
        }
    }
    r.ok("ui.key", R"({"key":"Escape"})");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MenusProgram, AShortWindowScrollsFileAndANarrowOneHasOneMenuButton) {
    MenuLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MenuRemote r(lib.start_program());
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.wait_for("menu:File"));
    // Wide enough for the six titles beside the top bar's search field, short enough for File to scroll.
    r.ok("ui.resize", R"({"width":1400,"height":560})");
    r.widgets_until([](const json::Value& l) {
        const auto f = MenuRemote::rect_of(l, "menu:File");
        return f.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    r.ok("ui.clickWidget", R"({"id":"menu:File"})");
    ASSERT_TRUE(r.wait_for("menu-level:1"));
    // Wait for the level with its strips: its rows no longer start at its top.
    auto list = r.widgets_until([](const json::Value& l) {
        const auto lv = MenuRemote::rect_of(l, "menu-level:1");
        const auto sub = MenuRemote::rect_of(l, "menusub:Import from Device");
        return lv && sub && (*sub)[1] >= (*lv)[1] + 16.0f;
    });
    const auto level = MenuRemote::rect_of(list, "menu-level:1");
    ASSERT_TRUE(level);
    EXPECT_LE((*level)[1] + (*level)[3], 560.0f);
    const float before = (*MenuRemote::rect_of(list, "menusub:Import from Device"))[1];
    // Resting the pointer on the lower strip scrolls the list up.
    const auto lower_strip = [](const std::array<float, 4>& lv) {
        return fmt::format(R"({{"x":{},"y":{}}})", lv[0] + lv[2] / 2, lv[1] + lv[3] - 8);
    };
    // The strip scrolls once per drawn frame, and a loaded machine draws few frames: allow 15 s. How far
    // the list can go depends on the rows the File menu holds at that moment: a scroll by most of a row
    // is enough to show that it moves.
    constexpr float kScrolledPoints = 20.0f;
    const auto scrolled = [&](const json::Value& l) {
        const auto sub = MenuRemote::rect_of(l, "menusub:Import from Device");
        return !sub || (*sub)[1] < before - kScrolledPoints;
    };
    // The pointer is reported on the strip before each look, as a window system reports a resting pointer:
    // each report is input, so a frame is drawn with the pointer there however few frames a loaded machine
    // draws by itself; the strip is found again in each look's list, as the level may still be laid out
    // anew (a resize taking effect) after the first list.
    std::string on_strip = lower_strip(*level);
    for (int look = 0; look < 3 * kPolls; ++look) {
        r.ok("ui.move", on_strip);
        list = r.ok("ui.widgets");
        if (scrolled(list)) break;
        if (const auto now = MenuRemote::rect_of(list, "menu-level:1")) on_strip = lower_strip(*now);
        std::this_thread::sleep_for(kPollGap);
    }
    const auto moved = MenuRemote::rect_of(list, "menusub:Import from Device");
    const auto level_now = MenuRemote::rect_of(list, "menu-level:1");
    EXPECT_TRUE(!moved || (*moved)[1] < before - kScrolledPoints)
        << "row at " << (*moved)[1] << " (first " << before << "), pointer " << on_strip << ", level "
        << (level_now ? json::to_string(json::Value((*level_now)[1])) + " + " +
                            json::to_string(json::Value((*level_now)[3]))
                      : std::string("gone"));
    r.ok("ui.key", R"({"key":"Escape"})");
    // A click beside the level, on the grid, closes it.
    const std::string outside = fmt::format(R"({{"x":{},"y":400}})", (*level)[0] + (*level)[2] + 100.0f);
    r.ok("ui.move", outside);
    r.ok("ui.click", outside);
    ASSERT_FALSE(r.wait_for("menu-level:1", false));

    // Too narrow for the titles: one "Menu" button, whose menu lists the six titles. The real window
    // is never narrower than 900 points, where the titles fit.
    if (testing::window_run()) {
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
        return;
    }
    r.ok("ui.resize", R"({"width":300,"height":700})");
    ASSERT_TRUE(r.wait_for("menu:all"));
    EXPECT_FALSE(MenuRemote::rect_of(r.ok("ui.widgets"), "menu:File"));
    r.ok("ui.clickWidget", R"({"id":"menu:all"})");
    ASSERT_TRUE(r.wait_for("menusub:Help"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

using Box = std::array<float, 4>;  // x, y, width, height
using Rgb = std::array<std::uint8_t, 3>;

// The colour most pixels of the box have.
Rgb commonest(const testing::Screen& s, const Box& b) {
    std::map<Rgb, std::size_t> counts;
    for (auto y = static_cast<std::uint32_t>(b[1]); y < static_cast<std::uint32_t>(b[1] + b[3]); ++y)
        for (auto x = static_cast<std::uint32_t>(b[0]); x < static_cast<std::uint32_t>(b[0] + b[2]); ++x)
            ++counts[s.at(x, y)];
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

// Pixels of the columns [x0, x1) and rows [y0, y1) that are neither `ground` nor the colour the row has
// at `left` (a separator's line runs across the whole level; text never starts at its left edge).
std::size_t ink(const testing::Screen& s, Rgb ground, float left, float x0, float x1, float y0, float y1) {
    std::size_t n = 0;
    for (auto y = static_cast<std::uint32_t>(y0); y < static_cast<std::uint32_t>(y1); ++y) {
        const Rgb line = s.at(static_cast<std::uint32_t>(left), y);
        for (auto x = static_cast<std::uint32_t>(x0); x < static_cast<std::uint32_t>(x1); ++x)
            n += s.at(x, y) != ground && s.at(x, y) != line ? 1 : 0;
    }
    return n;
}

// The six menus of the bar opened by a real click on File, then by the pointer moved onto each title,
// in both languages: no row's text reaches the level's right edge (the shortcuts end in the level), and
// each submenu row shows its arrow at its right end.
TEST(MenusProgram, EveryMenuShowsItsShortcutsAndSubmenuArrowsWhole) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    constexpr float kEdge = 4.0f;        // columns at the level's right edge that hold no text
    constexpr float kArrowRoom = 30.0f;  // where a submenu row's arrow stands, from its right end
    constexpr float kRowSlack = 4.0f;    // around a submenu row's text line, the rest of its row
    for (const char* language : {"en", "fr"}) {
        MenuLibrary lib;  // a home of its own: the settings file keeps the language chosen before
        if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
        MenuRemote r(lib.start_program(language));
        ASSERT_TRUE(r.client);
        r.ok("ui.set", R"({"view":"photoGrid"})");
        testing::XInput x("Orvane Kestrane Ruzidav");
        ASSERT_TRUE(x.ok()) << "no X display or window";
        const json::Value bar = r.widgets_until(
            [](const json::Value& l) { return MenuRemote::rect_of(l, "menu:Help").has_value(); });
        for (std::size_t i = 0; i < std::size(ui::shell::menubar::kTitles); ++i) {
            const std::string title(ui::shell::menubar::kTitles[i]);
            const auto t = MenuRemote::rect_of(bar, "menu:" + title);
            ASSERT_TRUE(t) << title;
            const float tx = (*t)[0] + (*t)[2] / 2.0f;
            const float ty = (*t)[1] + (*t)[3] / 2.0f;
            if (i == 0)
                x.click(tx, ty);
            else
                x.move(tx, ty);
            // The level of this title's menu, stood still.
            std::optional<Box> level;
            json::Value list;
            for (int look = 0; look < kPolls; ++look) {
                list = r.ok("ui.widgets");
                const auto now = MenuRemote::rect_of(list, "menu-level:1");
                if (now && (*now)[0] >= (*t)[0] && (*now)[0] < (*t)[0] + kArrowRoom && now == level) break;
                level = now;
                std::this_thread::sleep_for(kPollGap);
            }
            ASSERT_TRUE(level) << language << " " << title << ": no menu";
            r.shot(lib, fmt::format("menu-{}-{}", language, title));
            const auto screen = x.capture();
            ASSERT_TRUE(screen);
            const Box& b = *level;
            const Rgb ground = commonest(*screen, b);
            const float right = b[0] + b[2];
            // Each submenu row ends with its arrow; the rows between them hold no text at the right edge.
            std::vector<std::pair<float, float>> submenus;
            for (const auto& w : list.as_array()) {
                const std::string id = at(w, {"id"}).as_string();
                if (!id.starts_with("menusub:")) continue;
                const auto row = MenuRemote::rect_of(list, id);
                if (!row || (*row)[1] < b[1] || (*row)[1] + (*row)[3] > b[1] + b[3] + 1.0f) continue;
                submenus.emplace_back((*row)[1] - kRowSlack, (*row)[1] + (*row)[3] + kRowSlack);
                EXPECT_GT(ink(*screen, ground, b[0] + 2.0f, right - kArrowRoom, right, (*row)[1],
                              (*row)[1] + (*row)[3]),
                          0u)
                    << language << " " << title << ": no arrow on " << id;
            }
            std::size_t at_edge = 0;
            for (float y = b[1]; y < b[1] + b[3]; y += 1.0f) {
                const bool submenu = std::any_of(submenus.begin(), submenus.end(),
                                                 [&](const auto& s) { return y >= s.first && y < s.second; });
                if (!submenu) at_edge += ink(*screen, ground, b[0] + 2.0f, right - kEdge, right, y, y + 1.0f);
            }
            EXPECT_EQ(at_edge, 0u) << language << " " << title << ": text reaches the level's right edge";
        }
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
}

// The texts of one inspection, each with the point where it starts.
std::vector<std::pair<std::string, std::array<float, 2>>> drawn_texts(const json::Value& inspection) {
    std::vector<std::pair<std::string, std::array<float, 2>>> out;
    const json::Value texts = at(inspection, {"texts"});
    if (!texts.is_array()) return out;
    for (const auto& t : texts.as_array())
        out.emplace_back(at(t, {"text"}).as_string(),
                         std::array<float, 2>{static_cast<float>(at(t, {"x"}).number_as_f64()),
                                              static_cast<float>(at(t, {"y"}).number_as_f64())});
    return out;
}

// The ids of the tree's items that show a shortcut.
void with_shortcuts(const json::Value& nodes, std::vector<std::string>& out) {
    for (const auto& n : nodes.as_array()) {
        if (at(n, {"children"}).is_array()) with_shortcuts(at(n, {"children"}), out);
        if (at(n, {"kind"}) == json::Value("item") && !at(n, {"shortcut"}).is_null())
            out.push_back(at(n, {"id"}).as_string());
    }
}

// Every row shown of the open menu (the widgets whose names start with one of `rows`, within the widget
// `level` when one is named) holds the start of as many texts as it draws: its label, and its shortcut
// where it has one. Two rows read as one text leave the second without a start; a label cut in two gives
// its row one more. The texts of `behind` (drawn before the menu opened) are not the menu's.
void expect_rows_read_apart(MenuRemote& r, std::initializer_list<std::string_view> rows,
                            std::string_view level, const json::Value& behind,
                            const std::vector<std::string>& shortcuts, std::string_view what) {
    const json::Value list = r.ok("ui.widgets");
    std::vector<std::pair<std::string, std::array<float, 2>>> texts = drawn_texts(r.ok("ui.inspect"));
    for (const auto& old : drawn_texts(behind)) {
        const auto it = std::find(texts.begin(), texts.end(), old);
        if (it != texts.end()) texts.erase(it);
    }
    const auto shown = level.empty() ? std::nullopt : MenuRemote::rect_of(list, level);
    std::size_t seen = 0;
    for (const auto& w : list.as_array()) {
        const std::string id = at(w, {"id"}).as_string();
        const auto prefix =
            std::find_if(rows.begin(), rows.end(), [&](std::string_view p) { return id.starts_with(p); });
        if (prefix == rows.end()) continue;
        const auto row = MenuRemote::rect_of(list, id);
        if (!row || (*row)[3] < 1.0f) continue;
        if (shown && ((*row)[1] < (*shown)[1] || (*row)[1] + (*row)[3] > (*shown)[1] + (*shown)[3])) continue;
        ++seen;
        std::vector<std::string> in_row;
        for (const auto& [text, start] : texts)
            if (start[0] >= (*row)[0] && start[0] < (*row)[0] + (*row)[2] && start[1] >= (*row)[1] - 0.5f &&
                start[1] < (*row)[1] + (*row)[3] - 0.5f)
                in_row.push_back(text);
        const std::string command = id.substr(id.find(':') + 1);
        const bool shortcut = *prefix == "menuitem:" &&
                              std::find(shortcuts.begin(), shortcuts.end(), command) != shortcuts.end();
        EXPECT_EQ(in_row.size(), shortcut ? 2u : 1u)
            << what << ": " << id << " holds " << ::testing::PrintToString(in_row);
    }
    EXPECT_GE(seen, 3u) << what << ": the menu's rows are listed as widgets";
}

// The texts as drawn include `wanted`, each whole.
void expect_drawn(MenuRemote& r, std::initializer_list<std::string_view> wanted, std::string_view what) {
    const auto texts = drawn_texts(r.ok("ui.inspect"));
    for (std::string_view w : wanted)
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const auto& t) { return t.first == w; }))
            << what << ": \"" << w << "\" is not read back whole";
}

// The six menus of the bar, the point curve's preset menu, the profile menu and a photo's context menu,
// opened with the real pointer in both languages: the inspection reads every row's label and shortcut as
// drawn, one text each (not rows that follow closely as one text, not a label cut at a letter that
// reaches below its row).
TEST(MenusProgram, TheInspectionReadsEveryMenuRowAsDrawn) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    for (const char* language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const bool english = std::string_view(language) == "en";
        MenuLibrary lib;
        if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
        MenuRemote r(lib.start_program(language));
        ASSERT_TRUE(r.client);
        r.ok("ui.set", R"({"view":"photoGrid","right":"none"})");
        testing::XInput x("Orvane Kestrane Ruzidav");
        ASSERT_TRUE(x.ok()) << "no X display or window";
        const auto click = [&](std::string_view name, unsigned int button = Button1) {
            const auto b = r.wait_for(name);
            ASSERT_TRUE(b) << name;
            x.click((*b)[0] + (*b)[2] / 2.0f, (*b)[1] + (*b)[3] / 2.0f, button);
        };
        const auto settle = [&] {
            const json::Value first = r.ok("ui.widgets");
            for (int look = 0; look < kPolls; ++look) {
                std::this_thread::sleep_for(kPollGap * 4);
                if (r.ok("ui.widgets") == first) break;
            }
        };
        std::vector<std::string> shortcuts;
        with_shortcuts(r.ok("ui.menu.tree"), shortcuts);
        settle();
        const json::Value grid = r.ok("ui.inspect");
        const json::Value bar = r.widgets_until(
            [](const json::Value& l) { return MenuRemote::rect_of(l, "menu:Help").has_value(); });
        for (std::size_t i = 0; i < std::size(ui::shell::menubar::kTitles); ++i) {
            const std::string title(ui::shell::menubar::kTitles[i]);
            const auto t = MenuRemote::rect_of(bar, "menu:" + title);
            ASSERT_TRUE(t) << title;
            if (i == 0)
                x.click((*t)[0] + (*t)[2] / 2.0f, (*t)[1] + (*t)[3] / 2.0f);
            else
                x.move((*t)[0] + (*t)[2] / 2.0f, (*t)[1] + (*t)[3] / 2.0f);
            const auto open = r.widgets_until([&](const json::Value& l) {
                const auto lv = MenuRemote::rect_of(l, "menu-level:1");
                return lv && std::abs((*lv)[0] - (*t)[0]) < 16.0f;
            });
            ASSERT_TRUE(MenuRemote::rect_of(open, "menu-level:1")) << title;
            settle();
            expect_rows_read_apart(r, {"menuitem:", "menusub:"}, "menu-level:1", grid, shortcuts, title);
        }
        x.key("Escape");

        // The photo's context menu over its cell.
        r.wait_for("menu-level:1", false);
        settle();
        const json::Value cells = r.ok("ui.inspect");
        click("thumb:1", Button3);
        ASSERT_TRUE(r.wait_for("photomenu:Open in Detail"));
        settle();
        expect_rows_read_apart(r, {"photomenu:"}, "", cells, shortcuts, "context menu");
        x.key("Escape");

        // The point curve's preset menu and the profile menu of the Edit panel.
        r.ok("ui.set",
             R"({"view":"detail","right":"edit","openSections":["light"],"openFlyouts":["curve"]})");
        ASSERT_TRUE(r.wait_for("dropdown:curvePreset"));
        settle();
        const json::Value curve = r.ok("ui.inspect");
        click("dropdown:curvePreset");
        ASSERT_TRUE(r.wait_for("curvePreset:Linear"));
        settle();
        expect_rows_read_apart(r, {"curvePreset:", "curvePresetMenu:"}, "", curve, shortcuts,
                               "point curve presets");
        if (english) expect_drawn(r, {"Linear", "Medium Contrast", "Strong Contrast"}, "point curve presets");
        x.key("Escape");
        r.wait_for("curvePreset:Linear", false);
        r.ok("ui.set", R"({"openSections":[],"openFlyouts":[]})");
        settle();
        const json::Value panel = r.ok("ui.inspect");
        click("dropdown:profile");
        ASSERT_TRUE(r.wait_for("profileMenu:browse"));
        settle();
        expect_rows_read_apart(r, {"profileMenu:"}, "", panel, shortcuts, "profiles");
        x.key("Escape");
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
}

// An X server of the test's own with one screen of `width` × `height`, the display of the test's programs
// and input while it lives (the run's own screen is larger than a laptop's).
class OwnScreen {
  public:
    OwnScreen(int width, int height) {
        int fds[2] = {-1, -1};
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = fmt::format("{}x{}x24", width, height);
        pid_ = fork();
        if (pid_ == 0) {
            // The server ends with the test's process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-noreset",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        char c = 0;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        if (const char* was = std::getenv("DISPLAY")) saved_ = was;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        ok_ = true;
    }
    ~OwnScreen() {
        if (ok_) {
            if (saved_)
                setenv("DISPLAY", saved_->c_str(), 1);
            else
                unsetenv("DISPLAY");
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    OwnScreen(const OwnScreen&) = delete;
    OwnScreen& operator=(const OwnScreen&) = delete;
    bool ok() const { return ok_; }

  private:
    pid_t pid_ = -1;
    bool ok_ = false;
    std::optional<std::string> saved_;
};

// On a laptop's screen and on one of the window's least size, in both languages: the window opens within the
// screen, and every row of each menu of the bar is brought onto the screen by resting the real pointer on
// the level's arrow strips; the row chosen in each menu is then clicked and acts (the filter cleared by
// View → Clear Filters, a dialog opened, the photo deleted, the second window opened, the program quit).
TEST(MenusProgram, EveryRowOfEveryMenuIsReachedAndClickedOnASmallScreen) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    constexpr float kStrip = 16.0f;  // the arrow strips' height
    constexpr int kRestLooks = 300;  // looks while the pointer rests on a strip (at 50 ms each)
    constexpr float kInside = 4.0f;  // how far inside the list a row's middle must lie to be clicked
    // Where the pointer rests on the lower strip, above the level's bottom: the level's rectangle reaches up
    // to a row gap below its strip.
    constexpr float kLowerStripAim = 13.0f;
    constexpr std::string_view kDown = "Scroll menu down";
    constexpr std::string_view kDownFr = "Faire défiler le menu vers le bas";
    struct Chosen {
        const char* title;
        const char* row;
    };
    // File last: its chosen row quits.
    constexpr std::array<Chosen, 6> kMenus{{{"Edit", "menuitem:app.settings"},
                                            {"View", "menuitem:library.clearFilter"},
                                            {"Photo", "menuitem:photo.delete"},
                                            {"Window", "menuitem:view.secondWindow"},
                                            {"Help", "menuitem:app.about"},
                                            {"File", "menuitem:app.quit"}}};
    constexpr std::array<std::pair<int, int>, 2> kScreens{{{1366, 768}, {900, 560}}};
    for (const auto& [width, height] : kScreens)
        for (const char* language : {"en", "fr"}) {
            SCOPED_TRACE(fmt::format("{} × {} screen, {}", width, height, language));
            OwnScreen own(width, height);
            ASSERT_TRUE(own.ok()) << "no Xvfb of our own";
            MenuLibrary lib;
            if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
            MenuRemote r(lib.start_program(language));
            ASSERT_TRUE(r.client);
            testing::XInput x("Orvane Kestrane Ruzidav");
            ASSERT_TRUE(x.ok()) << "no X display or window";
            const json::Value window = at(r.ok("ui.inspect"), {"window"});
            EXPECT_LE(window.as_array().at(0).number_as_f64(), width) << json::to_string(window);
            EXPECT_LE(window.as_array().at(1).number_as_f64(), height) << json::to_string(window);
            r.ok("ui.set", R"({"view":"photoGrid"})");
            // The six titles, or at the least width the one "Menu" button whose level lists them.
            const json::Value bar = r.widgets_until([](const json::Value& l) {
                return MenuRemote::rect_of(l, "menu:Help").has_value() ||
                       MenuRemote::rect_of(l, "menu:all").has_value();
            });
            const bool collapsed = !MenuRemote::rect_of(bar, "menu:Help").has_value();
            const std::string level_name = collapsed ? "menu-level:2" : "menu-level:1";
            const auto middle_of = [](const Box& b) {
                return std::pair{b[0] + b[2] / 2.0f, b[1] + b[3] / 2.0f};
            };
            const auto open = [&](const std::string& title) {
                const auto t = MenuRemote::rect_of(bar, collapsed ? "menu:all" : "menu:" + title);
                EXPECT_TRUE(t) << title;
                if (!t) return false;
                const auto [tx, ty] = middle_of(*t);
                x.click(tx, ty);
                if (!collapsed) return r.wait_for(level_name).has_value();
                const auto sub = r.wait_for("menusub:" + title);
                if (!sub) return false;
                const auto [sx, sy] = middle_of(*sub);
                x.click(sx, sy);
                return r.wait_for(level_name).has_value();
            };
            const auto is_title = [](std::string_view id) {
                return std::any_of(std::begin(ui::shell::menubar::kTitles),
                                   std::end(ui::shell::menubar::kTitles),
                                   [&](std::string_view t) { return id == fmt::format("menusub:{}", t); });
            };
            // Rests the pointer on the level's strips until the row lies inside the level's list and on the
            // screen; the last list looked at.
            const auto bring = [&](const std::string& row) {
                json::Value list;
                for (int look = 0; look < kRestLooks; ++look) {
                    list = r.ok("ui.widgets");
                    const auto level = MenuRemote::rect_of(list, level_name);
                    const auto box = MenuRemote::rect_of(list, row);
                    if (!level || !box) {
                        ADD_FAILURE() << "no " << row << " in the open menu";
                        return json::Value();
                    }
                    // The level has its arrow strips while it scrolls: the accessibility tree reports them.
                    float strip = 0.0f;
                    const json::Value nodes = at(r.ok("ui.inspect"), {"accessNodes"});
                    for (const auto& n : nodes.as_array())
                        if (at(n, {"label"}) ==
                            json::Value(language == std::string_view("fr") ? kDownFr : kDown))
                            strip = kStrip;
                    const float top = (*level)[1] + strip;
                    const float bottom =
                        std::min((*level)[1] + (*level)[3] - strip, static_cast<float>(height));
                    // A row's own rectangle reaches a little past the level's edge: its middle is what a
                    // click aims at.
                    const float middle = (*box)[1] + (*box)[3] / 2.0f;
                    const bool above = middle < top + kInside;
                    if (!above && middle <= bottom - kInside) return list;
                    const float strip_y =
                        above ? (*level)[1] + kStrip / 2.0f : (*level)[1] + (*level)[3] - kLowerStripAim;
                    x.move((*level)[0] + (*level)[2] / 2.0f,
                           std::min(strip_y, static_cast<float>(height - 1)));
                    std::this_thread::sleep_for(kPollGap);
                }
                ADD_FAILURE() << row << " is never brought onto the screen: " << json::to_string(list);
                return json::Value();
            };
            for (const Chosen& menu : kMenus) {
                SCOPED_TRACE(menu.title);
                ASSERT_TRUE(open(menu.title));
                std::vector<std::pair<float, std::string>> rows;
                const json::Value shown = r.ok("ui.widgets");
                for (const auto& w : shown.as_array()) {
                    const std::string id = at(w, {"id"}).as_string();
                    if ((id.starts_with("menuitem:") || id.starts_with("menusub:")) &&
                        !(collapsed && is_title(id)))
                        rows.emplace_back((*MenuRemote::rect_of(shown, id))[1], id);
                }
                std::sort(rows.begin(), rows.end());
                EXPECT_GT(rows.size(), 4u);
                for (const auto& [y, id] : rows)
                    if (!bring(id).is_array()) break;  // the failure names the row
                // Back up the list to the chosen row, and a real click on it.
                const json::Value list = bring(menu.row);
                const auto box = MenuRemote::rect_of(list, menu.row);
                ASSERT_TRUE(box) << menu.row;
                if (std::string_view(menu.row) == "menuitem:library.clearFilter")
                    r.command("library.filter", R"({"text":"IMG"})");
                x.click((*box)[0] + (*box)[2] / 2.0f, (*box)[1] + (*box)[3] / 2.0f);
                if (std::string_view(menu.row) == "menuitem:app.quit") {
                    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
                    break;
                }
                ASSERT_FALSE(r.wait_for("menu-level:1", false)) << "the click left the menu open";
                const std::string_view chosen = menu.row;
                if (chosen == "menuitem:library.clearFilter") {
                    const json::Value filter = at(r.command("library.state"), {"filter", "text"});
                    EXPECT_EQ(filter, json::Value("")) << "View → Clear Filters left the filter";
                } else if (chosen == "menuitem:photo.delete") {
                    EXPECT_EQ(at(r.command("photo.inspect", R"({"id":1})"), {"deleted"}), json::Value(true));
                } else if (chosen == "menuitem:view.secondWindow") {
                    EXPECT_EQ(at(r.inspect_until([](const json::Value& v) {
                                  return at(v, {"ui", "secondWindow"}) == json::Value(true);
                              }),
                                 {"ui", "secondWindow"}),
                              json::Value(true));
                    r.command("view.secondWindow");
                    // The second window closes in a later frame; until it is gone it may lie over the bar
                    // the next title is clicked on.
                    EXPECT_FALSE(r.until([&] { return x.shows(testing::kSecondWindowTitle); },
                                         [](bool shown) { return !shown; }))
                        << "the second window stayed open";
                } else {
                    EXPECT_TRUE(r.wait_for("dialog:window")) << menu.row << " opened no dialog";
                    r.ok("ui.dialog.cancel");
                }
            }
        }
}

}  // namespace
}  // namespace vm::app::menus_program_test
