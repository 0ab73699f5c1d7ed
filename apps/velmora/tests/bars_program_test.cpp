// The library bars end to end: the built program on a library made from sample photos, driven over its
// control channel without a window and, in the run under Xvfb (VM_TEST_WINDOW=1), with its real window;
// the pictures of the filter bar in one row and in two are kept under the artefacts folder.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "ui_remote.hpp"

namespace vm::app::bars_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;

constexpr const char* kBarsSamples[] = {"jpeg/IMG_5910.jpg", "heic/exiv2_Stonehenge.heic",
                                        "jxl/immich_8bit-sRGB.jxl",
                                        "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng"};
constexpr int kPolls = 200;
constexpr auto kPollGap = std::chrono::milliseconds(50);
constexpr auto kFocusWait = std::chrono::milliseconds(500);

json::Value field(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value* p = &v;
    for (const auto k : keys) {
        p = p->find(k);
        if (p == nullptr) return json::Value();
    }
    return *p;
}

struct BarsLibrary : testing::DrivenLibrary {
    bool fill() {
        std::string paths;
        for (const char* s : kBarsSamples) {
            if (!fs::exists(testing::sample_dir() / s)) return false;
            paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", copy_sample(s).string());
        }
        const std::string out = drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n" +
                                      R"({"step":"select","ids":[1],"active":1})" + "\n");
        EXPECT_EQ(out, "{\"ok\":[1,2,3,4]}\n{\"ok\":null}\n");
        return true;
    }
};

struct BarsRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    // The first value `read` gives that `ready` accepts, polled for a few seconds; the last one.
    json::Value until(const std::function<json::Value()>& read,
                      const std::function<bool(const json::Value&)>& ready) {
        json::Value last;
        for (int i = 0; i < kPolls; ++i) {
            last = read();
            if (ready(last)) break;
            std::this_thread::sleep_for(kPollGap);
        }
        return last;
    }
    static bool listed(const json::Value& list, std::string_view name) {
        if (!list.is_array()) return false;
        for (const auto& w : list.as_array())
            if (field(w, {"id"}) == json::Value(name)) return true;
        return false;
    }
    // The height of the widget's rectangle (0 when not listed).
    static float height_of(const json::Value& list, std::string_view name) {
        float h = 0.0f;
        if (!list.is_array()) return h;
        for (const auto& w : list.as_array()) {
            if (field(w, {"id"}) != json::Value(name)) continue;
            const json::Value rect = field(w, {"rect"});
            if (!rect.is_array() || rect.as_array().size() != 4) continue;
            const auto& v = rect.as_array();
            h = static_cast<float>(v[3].number_as_f64());  // x, y, width, height
        }
        return h;
    }
    bool shows(std::string_view name, bool present = true) {
        return listed(until([&] { return ok("ui.widgets"); },
                            [&](const json::Value& l) { return listed(l, name) == present; }),
                      name) == present;
    }
    json::Value state_until(std::initializer_list<std::string_view> path, const json::Value& expected) {
        return until([&] { return field(command("library.state"), path); },
                     [&](const json::Value& v) { return v == expected; });
    }
};

TEST(BarsProgram, FilterBarTopAndBottomBarsDriveTheLibrary) {
    BarsLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    BarsRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.command("view.photoGrid");
    ASSERT_TRUE(r.shows("icon:sort"));
    for (const char* name :
         {"icon:sidebar", "icon:back", "field:search", "icon:filter", "icon:bell", "icon:share", "icon:help",
          "icon:cloud", "star:bottom:4", "flag:pick", "button:copySettings"})
        EXPECT_TRUE(r.shows(name)) << name;
    EXPECT_TRUE(r.shows("region:titlebar", false));
    EXPECT_TRUE(r.shows("filterbar", false));

    // Shift+F shows the filter bar; the filter buttons change the session's filter.
    r.ok("ui.key", R"({"key":"F","shift":true})");
    ASSERT_TRUE(r.shows("filterbar"));
    r.screenshot("bars-filterbar-one-row");
    r.ok("ui.clickWidget", R"({"id":"filter:star3"})");
    EXPECT_EQ(r.state_until({"filter", "rating"}, json::Value(3)), json::Value(3));
    ASSERT_TRUE(r.shows("chip:0"));  // the chips row stands above the bar now: the bar's widgets moved
    r.ok("ui.clickWidget", R"({"id":"filter:label-blue"})");
    json::Value blue = json::Value::array();
    blue.push_back("blue");
    EXPECT_EQ(r.state_until({"filter", "labels"}, blue), blue);
    EXPECT_TRUE(r.shows("chip:1"));
    r.ok("ui.clickWidget", R"({"id":"button:filterClear"})");
    EXPECT_EQ(r.state_until({"filter", "rating"}, json::Value(0)), json::Value(0));
    EXPECT_TRUE(r.shows("filterchips", false));

    // Cmd+F focuses the search field: typed text filters the library.
    r.ok("ui.key", R"({"key":"F","cmd":true})");
    std::this_thread::sleep_for(kFocusWait);  // the focus moves over the next frames
    r.ok("ui.text", R"({"text":"zzz"})");
    EXPECT_EQ(r.state_until({"filter", "text"}, json::Value("zzz")), json::Value("zzz"));
    EXPECT_EQ(field(r.ok("ui.inspect"), {"ui", "search"}), json::Value("zzz"));
    ASSERT_TRUE(r.shows("chip:0"));
    r.ok("ui.clickWidget", R"({"id":"chip:0"})");
    EXPECT_EQ(r.state_until({"filter", "text"}, json::Value("")), json::Value(""));

    // The sort menu: its button, then an entry.
    r.ok("ui.clickWidget", R"({"id":"icon:sort"})");
    ASSERT_TRUE(r.shows("sort:fileName"));
    r.screenshot("bars-sort-menu");
    r.ok("ui.clickWidget", R"({"id":"sort:fileName"})");
    EXPECT_EQ(r.state_until({"sort", "key"}, json::Value("fileName")), json::Value("fileName"));
    EXPECT_TRUE(r.shows("sort:fileName", false));  // the menu closed

    // The action pill rates, flags and copies the active photo's settings.
    r.command("library.select", R"({"ids":[1]})");
    // Photo 1 as the catalog holds it.
    const auto first_photo = [&] {
        const json::Value photos =
            field(r.command("catalog.query", R"({"filter":{},"limit":10})"), {"photos"});
        if (photos.is_array())
            for (const auto& p : photos.as_array())
                if (field(p, {"id"}) == json::Value(1)) return p;
        return json::Value();
    };
    // Two clicks sent back to back: each acts where it was aimed.
    r.ok("ui.clickWidget", R"({"id":"star:bottom:4"})");
    r.ok("ui.clickWidget", R"({"id":"flag:pick"})");
    const json::Value photo = r.until(first_photo, [](const json::Value& p) {
        return field(p, {"rating"}) == json::Value(4) && field(p, {"flag"}) == json::Value("pick");
    });
    EXPECT_EQ(field(photo, {"rating"}), json::Value(4)) << json::to_string(photo);
    EXPECT_EQ(field(photo, {"flag"}), json::Value("pick")) << json::to_string(photo);
    r.ok("ui.clickWidget", R"({"id":"button:copySettings"})");
    // The copy button now pastes.
    const auto paste_shown = [](const json::Value& in) {
        return json::to_string(field(in, {"accessNodes"})).find("Paste Edit Settings") != std::string::npos;
    };
    EXPECT_TRUE(paste_shown(r.until([&] { return r.ok("ui.inspect"); }, paste_shown)));

    // A narrower window puts the filter bar in two rows.
    r.ok("ui.resize", R"({"width":1100,"height":800})");
    const json::Value two_rows =
        r.until([&] { return r.ok("ui.widgets"); },
                [](const json::Value& l) { return BarsRemote::height_of(l, "filterbar") > 70.0f; });
    EXPECT_GT(BarsRemote::height_of(two_rows, "filterbar"), 70.0f);
    r.screenshot("bars-filterbar-two-rows");

    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::bars_program_test
