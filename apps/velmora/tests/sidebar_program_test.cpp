// The left sidebar end to end: the built program on a library imported from copies of sample photos in
// nested folders, its sidebar rows pressed and dragged over the control channel. Runs without a window,
// and with the real window on the virtual X server of the run under Xvfb (VM_TEST_WINDOW=1), where
// the screenshots are kept under artifacts/.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui_remote.hpp"
// Xlib last: its macros (None, Status…) would clash with the names above.
#include "x_input.hpp"
#undef None
#undef Status

namespace vm::app::sidebar_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;

constexpr int kPolls = 100;
constexpr auto kPollGap = std::chrono::milliseconds(50);

using testing::at;

// Sample photos copied into folders nested up to four levels below the originals folder.
struct SidebarLibrary : testing::DrivenLibrary {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"jpeg/IMG_5910.jpg", "2024/Trip/Day1/Morning/IMG_5910.jpg"},
        {"jpeg/exiftool_IPTC.jpg", "2024/Trip/Day2/exiftool_IPTC.jpg"},
        {"jpeg/immich_picasa_tags.jpg", "2025/immich_picasa_tags.jpg"},
        {"jpeg/iptc-agency-photographer-example.jpg", "2025/iptc-agency.jpg"},
    };
    fs::path originals() const { return home.path / "originals"; }
    bool fill() {
        std::string paths;
        for (const auto& [sample, place] : files) {
            if (!fs::exists(testing::sample_dir() / sample)) return false;
            const fs::path to = originals() / place;
            fs::create_directories(to.parent_path());
            fs::copy_file(testing::sample_dir() / sample, to);
            paths += (paths.empty() ? "\"" : ",\"") + to.string() + "\"";
        }
        EXPECT_EQ(drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n"),
                  "{\"ok\":[1,2,3,4]}\n");
        return true;
    }
};

using Box = std::array<float, 4>;  // x, y, width, height
// Looks at most for a widget to stay in place before it is clicked.
constexpr int kStableLooks = 20;

struct SidebarRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    json::Value state() { return command("library.state"); }
    static std::optional<Box> rect_of(const json::Value& list, std::string_view name) {
        if (!list.is_array()) return std::nullopt;
        std::optional<Box> found;
        for (const auto& w : list.as_array()) {
            if (at(w, {"id"}) != json::Value(name)) continue;
            const json::Value rect = at(w, {"rect"});
            if (!rect.is_array() || rect.as_array().size() != 4) continue;
            const auto& r = rect.as_array();
            found = Box{static_cast<float>(r[0].number_as_f64()), static_cast<float>(r[1].number_as_f64()),
                        static_cast<float>(r[2].number_as_f64()), static_cast<float>(r[3].number_as_f64())};
        }
        return found;
    }
    json::Value widgets_until(const std::function<bool(const json::Value&)>& ready) {
        json::Value last;
        for (int i = 0; i < kPolls; ++i) {
            last = ok("ui.widgets");
            if (ready(last)) break;
            std::this_thread::sleep_for(kPollGap);
        }
        return last;
    }
    std::optional<Box> wait_for(std::string_view name) {
        return rect_of(widgets_until([&](const json::Value& l) { return rect_of(l, name).has_value(); }),
                       name);
    }
    // The first widget whose name begins with `prefix`.
    std::optional<std::string> first_named(std::string_view prefix) {
        const json::Value list = widgets_until([&](const json::Value& l) {
            for (const auto& w : l.as_array())
                if (at(w, {"id"}).as_string().starts_with(prefix)) return true;
            return false;
        });
        for (const auto& w : list.as_array())
            if (at(w, {"id"}).as_string().starts_with(prefix)) return at(w, {"id"}).as_string();
        return std::nullopt;
    }
    // Polls `read` until it equals `want`; the last value read.
    json::Value until(const std::function<json::Value()>& read, const json::Value& want) {
        json::Value got;
        for (int i = 0; i < kPolls; ++i) {
            got = read();
            if (got == want) break;
            std::this_thread::sleep_for(kPollGap);
        }
        return got;
    }
    // Clicks a widget once two looks find it at the same place (a pop-up's rows are placed a frame after
    // they are laid out).
    void click(std::string_view name) {
        std::optional<Box> was = wait_for(name);
        ASSERT_TRUE(was) << name;
        for (int look = 0; look < kStableLooks; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const std::optional<Box> now = wait_for(name);
            if (now == was) break;
            was = now;
        }
        ok("ui.clickWidget", fmt::format(R"({{"id":"{}"}})", name));
    }
};

std::uint64_t id_of(const json::Value& created) {
    return at(created, {"id"}).as_u64();
}

TEST(SidebarProgram, RowsDriveTheBrowserAndAlbumsMoveByDrag) {
    SidebarLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    SidebarRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    const auto trips = id_of(r.command("album.create", R"({"name":"Trips"})"));
    const auto travel = id_of(r.command("album.create", R"({"name":"Travel","folder":true})"));
    const auto inner =
        id_of(r.command("album.create", fmt::format(R"({{"name":"Inner","parent":{}}})", travel)));
    const auto good = id_of(r.command("album.createSmart", R"({"name":"Good","rules":{"rating":3}})"));
    r.ok("ui.set", R"({"leftPanel":true})");
    ASSERT_TRUE(r.wait_for("source:all"));
    for (const std::string& name :
         {fmt::format("source:album:{}", trips), fmt::format("source:folder:{}", travel),
          fmt::format("source:album:{}", inner), fmt::format("source:album:{}", good)})
        EXPECT_TRUE(r.wait_for(name)) << name;
    r.screenshot("sidebar-whole");

    // Sources and albums.
    r.click("source:picks");
    EXPECT_EQ(r.until(
                  [&] {
                      return at(r.state(), {"source", "kind"});
                  },
                  json::Value("picks")),
              json::Value("picks"));
    r.click(fmt::format("source:album:{}", trips));
    EXPECT_EQ(r.until(
                  [&] {
                      return at(r.state(), {"source", "id"});
                  },
                  json::Value(trips)),
              json::Value(trips));
    r.click("source:all");
    EXPECT_EQ(r.until(
                  [&] {
                      return at(r.state(), {"source", "kind"});
                  },
                  json::Value("all")),
              json::Value("all"));

    // A library folder four levels down: its ancestors open once it is chosen elsewhere.
    const std::string deep = (lib.originals() / "2024/Trip/Day1/Morning").string();
    r.command("library.source", fmt::format(R"({{"kind":"libraryFolder","path":"{}"}})", deep));
    ASSERT_TRUE(r.wait_for("source:libfolder:" + deep));
    EXPECT_TRUE(r.wait_for("highlight:libfolder:" + deep));
    r.screenshot("sidebar-folders-open");
    const std::string other = (lib.originals() / "2025").string();
    r.click("source:libfolder:" + other);
    EXPECT_EQ(r.until([&] { return at(r.state(), {"libraryFolder"}); }, json::Value(other)),
              json::Value(other));

    // A date and a keyword filter, each after switching back to all photos.
    const auto date = r.first_named("source:date:");
    ASSERT_TRUE(date);
    r.click(*date);
    const json::Value date_key(date->substr(12));
    EXPECT_EQ(r.until([&] { return at(r.state(), {"filter", "date"}); }, date_key), date_key);
    EXPECT_EQ(at(r.state(), {"source", "kind"}), json::Value("all"));
    r.click(*date);
    EXPECT_EQ(r.until([&] { return at(r.state(), {"filter", "date"}); }, json::Value()), json::Value());
    r.command("photo.setMeta", R"({"ids":[1,3],"addKeywords":["Travel|France"]})");
    r.click("source:keyword:Travel");
    EXPECT_EQ(r.until(
                  [&] {
                      return at(r.state(), {"filter", "keyword"});
                  },
                  json::Value("Travel")),
              json::Value("Travel"));

    // A section header collapses its section and is saved in the UI state.
    r.click("sidebarSection:keywords");
    const auto collapsed = r.until(
        [&] {
            return at(r.ok("ui.inspect"), {"ui", "collapsedSidebar"});
        },
        json::Value(json::Array{json::Value("keywords")}));
    EXPECT_EQ(collapsed, json::Value(json::Array{json::Value("keywords")}));

    // An album dragged into the middle of a folder row moves inside it.
    const auto target = r.wait_for(fmt::format("source:folder:{}", travel));
    ASSERT_TRUE(target);
    r.ok("ui.dragWidget", fmt::format(R"({{"id":"source:album:{}","toX":{},"toY":{},"steps":12}})", trips,
                                      (*target)[0] + (*target)[2] / 2, (*target)[1] + (*target)[3] / 2));
    // Moved: the album's row now sits one tree level deeper than the folder's.
    const auto moved = r.widgets_until([&](const json::Value& l) {
        const auto a = SidebarRemote::rect_of(l, fmt::format("label:album:{}", trips));
        const auto f = SidebarRemote::rect_of(l, fmt::format("label:folder:{}", travel));
        return a && f && (*a)[0] - (*f)[0] == 16.0f;
    });
    const auto a = SidebarRemote::rect_of(moved, fmt::format("label:album:{}", trips));
    const auto f = SidebarRemote::rect_of(moved, fmt::format("label:folder:{}", travel));
    ASSERT_TRUE(a && f);
    EXPECT_FLOAT_EQ((*a)[0] - (*f)[0], 16.0f);
    r.screenshot("sidebar-after-drag");

    // Dropped on the section header, a nested album goes to the top level …
    const auto header = r.wait_for("sidebarSection:albums");
    ASSERT_TRUE(header);
    r.ok("ui.dragWidget", fmt::format(R"({{"id":"source:album:{}","toX":{},"toY":{},"steps":12}})", inner,
                                      (*header)[0] + (*header)[2] / 2, (*header)[1] + (*header)[3] / 2));
    const auto level = [&](std::uint64_t id) {
        return r.widgets_until([&](const json::Value& l) {
            const auto x = SidebarRemote::rect_of(l, fmt::format("label:album:{}", id));
            const auto g = SidebarRemote::rect_of(l, fmt::format("label:album:{}", good));
            return x && g && (*x)[0] == (*g)[0];
        });
    };
    const auto top = level(inner);
    EXPECT_EQ(SidebarRemote::rect_of(top, fmt::format("label:album:{}", inner)).value_or(Box{})[0],
              SidebarRemote::rect_of(top, fmt::format("label:album:{}", good)).value_or(Box{1})[0]);
    // … and dropped on the upper half of another album's row, it is placed before that album.
    const auto good_row = SidebarRemote::rect_of(top, fmt::format("source:album:{}", good));
    ASSERT_TRUE(good_row);
    r.ok("ui.dragWidget",
         fmt::format(R"({{"id":"source:album:{}","toX":{},"toY":{},"steps":12}})", inner,
                     (*good_row)[0] + (*good_row)[2] / 2, (*good_row)[1] + (*good_row)[3] / 4));
    const auto order = r.widgets_until([&](const json::Value& l) {
        const auto i = SidebarRemote::rect_of(l, fmt::format("source:album:{}", inner));
        const auto g = SidebarRemote::rect_of(l, fmt::format("source:album:{}", good));
        return i && g && (*i)[1] < (*g)[1];
    });
    const auto i_row = SidebarRemote::rect_of(order, fmt::format("source:album:{}", inner));
    const auto g_row = SidebarRemote::rect_of(order, fmt::format("source:album:{}", good));
    ASSERT_TRUE(i_row && g_row);
    EXPECT_LT((*i_row)[1], (*g_row)[1]);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    const std::string snapshot = lib.snapshot();
    EXPECT_NE(snapshot.find(fmt::format(R"("parent":{})", travel)), std::string::npos)
        << snapshot.substr(0, 2000);
}

// A fake `zenity` on the PATH: it counts its runs and waits until the test releases it, then answers the
// text of the "answer" file of its folder (an empty file: cancelled).
struct FakeZenity {
    fs::path bin;
    explicit FakeZenity(const fs::path& folder) : bin(folder / "bin") {
        fs::create_directories(bin);
        const std::string release = (bin / "release").string();
        testing::spit(bin / "zenity", "#!/bin/sh\necho run >> \"" + (bin / "runs").string() +
                                          "\"\nwhile [ ! -e \"" + release +
                                          "\" ]; do sleep 0.1; done\nrm -f \"" + release +
                                          "\"\nanswer=$(cat \"" + (bin / "answer").string() +
                                          "\")\n[ -n \"$answer\" ] || exit 1\nprintf '%s\\n' \"$answer\"\n");
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        answer("");
    }
    void answer(const std::string& text) const { testing::spit(bin / "answer", text); }
    void release() const { testing::spit(bin / "release", ""); }
    std::size_t runs() const {
        if (!fs::exists(bin / "runs")) return 0;
        const std::string text = testing::slurp(bin / "runs");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

// A real click on the "+" beside Albums opens its menu and leaves the section open; a click on the
// menu's first entry opens Create Album.
TEST(SidebarProgram, ThePlusBesideAlbumsOpensItsMenu) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    SidebarLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    SidebarRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid","leftPanel":true})");
    testing::XInput x("Orvane Kestrane Ruzidav");
    ASSERT_TRUE(x.ok()) << "no X display or window";
    const auto centre = [](const Box& b) { return std::pair{b[0] + b[2] / 2.0f, b[1] + b[3] / 2.0f}; };
    const std::optional<Box> plus = r.wait_for("icon:albumNew");
    ASSERT_TRUE(plus);
    const auto [px, py] = centre(*plus);
    x.click(px, py);
    r.settle(4);
    const json::Value collapsed = at(r.ok("ui.inspect"), {"ui", "collapsedSidebar"});
    EXPECT_EQ(json::to_string(collapsed).find("\"albums\""), std::string::npos) << json::to_string(collapsed);
    const std::optional<Box> entry = r.wait_for("menuItem:Create Album…");
    ASSERT_TRUE(entry) << "no album menu after the click";
    r.screenshot("sidebar-album-menu");
    const auto [ex, ey] = centre(*entry);
    x.click(ex, ey);
    EXPECT_TRUE(r.wait_for("dialog:window"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(SidebarProgram, FolderDialogsAnswerWithoutBlockingTheFrames) {
    SidebarLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const FakeZenity zenity(lib.home.path);
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    SidebarRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"leftPanel":true})");

    // "Browse Folder…": the click returns at once, frames go on while the dialog is open, a second click
    // opens nothing, and the answer browses the folder and keeps it in Local.
    const fs::path place = lib.home.path / "elsewhere";
    fs::create_directories(place / "inner");
    zenity.answer(place.string());
    r.click("source:local:browse");
    const json::Value one_dialog = testing::parse_reply(R"(["library.browse"])");
    EXPECT_EQ(r.until([&] { return at(r.ok("ui.inspect"), {"fileDialogs"}); }, one_dialog), one_dialog);
    r.click("source:local:browse");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Answered while the dialog is still open: requests are answered by frames, so frames go on.
    const json::Value during = r.ok("ui.inspect");
    EXPECT_EQ(at(during, {"fileDialogs"}), one_dialog);
    EXPECT_GT(at(during, {"perf", "fps"}).number_as_f64(), 0.0);
    zenity.release();
    const json::Value roots = testing::parse_reply(fmt::format(R"(["{}"])", place.string()));
    EXPECT_EQ(r.until([&] { return at(r.ok("ui.inspect"), {"ui", "localRoots"}); }, roots), roots);
    EXPECT_EQ(at(r.ok("ui.inspect"), {"fileDialogs"}), json::Value(json::Value::array()));
    EXPECT_EQ(zenity.runs(), 1u);
    EXPECT_EQ(at(r.state(), {"source", "kind"}), json::Value("folder"));
    EXPECT_TRUE(r.wait_for("source:local:" + place.string()));
    r.screenshot("sidebar-browsed");

    // "Move Folder To…" from a library folder's menu: cancelled first (nothing moves), then answered.
    const std::string from = (lib.originals() / "2025").string();
    const fs::path into = lib.home.path / "archive";
    fs::create_directories(into);
    r.command("library.source", fmt::format(R"({{"kind":"libraryFolder","path":"{}"}})", from));
    ASSERT_TRUE(r.wait_for("source:libfolder:" + from));
    for (const bool cancel : {true, false}) {
        zenity.answer(cancel ? "" : into.string());
        const auto row = r.wait_for("source:libfolder:" + from);
        ASSERT_TRUE(row);
        r.ok("ui.click", fmt::format(R"({{"x":{},"y":{},"button":"right"}})", (*row)[0] + (*row)[2] / 2,
                                     (*row)[1] + (*row)[3] / 2));
        r.click("menuItem:Move Folder To…");
        const json::Value moving = testing::parse_reply(R"(["folder.move"])");
        EXPECT_EQ(r.until([&] { return at(r.ok("ui.inspect"), {"fileDialogs"}); }, moving), moving);
        zenity.release();
        EXPECT_EQ(r.until([&] { return at(r.ok("ui.inspect"), {"fileDialogs"}); },
                          json::Value(json::Value::array())),
                  json::Value(json::Value::array()));
        EXPECT_EQ(fs::exists(from), cancel);
    }
    EXPECT_TRUE(fs::exists(into / "2025" / "iptc-agency.jpg"));
    EXPECT_EQ(zenity.runs(), 3u);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::sidebar_program_test
