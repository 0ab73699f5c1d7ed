// The Detail, Compare, Survey and Reference views end to end: the built program on a library made from
// sample photos, driven over its control channel without a window and, in the run under Xvfb
// (VM_TEST_WINDOW=1), with its real window; each layout kept as a screenshot under artifacts/.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <map>
#include <numeric>
#include <optional>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "detail_photos.hpp"
#include "png_screen.hpp"
#include "shell_command.hpp"
#include "ui_remote.hpp"
#include "xwd.hpp"
// libpng and Xlib last: their macros (None, Status, Window…) would clash with the names above.
#include <png.h>

#include "x_input.hpp"
#include "x_windows.hpp"
#undef None
#undef Status

namespace vm::app::loupe_program_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSamples[] = {"jpeg/IMG_5910.jpg", "jpeg/immich_rating.jpg", "jpeg/exiftool_XMP.jpg",
                                    "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng"};
constexpr const char* kTitle = "Orvane Kestrane Ruzidav";
constexpr int kPolls = 600;
constexpr auto kPollGap = std::chrono::milliseconds(50);

using testing::at;
using testing::Difference;
using testing::write_png;

struct LoupeLibrary : testing::DrivenLibrary {
    bool fill() { return testing::fill_samples(*this, kSamples); }
};

struct LoupeRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    json::Value inspect_until(const std::function<bool(const json::Value&)>& ready) {
        return UiRemote::inspect_until(ready, kPolls);
    }
    bool has_widget(std::string_view name) {
        for (int i = 0; i < kPolls / 10; ++i) {
            const json::Value list = ok("ui.widgets");
            if (list.is_array())
                for (const auto& w : list.as_array())
                    if (at(w, {"id"}) == json::Value(name)) return true;
            std::this_thread::sleep_for(kPollGap);
        }
        return false;
    }
    void shot(std::string_view name) {
        const char* dir = std::getenv("VM_ARTIFACT_DIR");
        if (dir == nullptr) return;
        fs::create_directories(dir);
        const fs::path path =
            fs::path(dir) / fmt::format("loupe-{}{}.png", name, testing::window_run() ? "-window" : "");
        ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
    }
};

double num(const json::Value& v) {
    return v.is_number() ? v.number_as_f64() : -1.0;
}

TEST(LoupeProgram, ZoomPanLayoutsAndTheCompareViews) {
    LoupeLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    LoupeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true})");

    // A quick source word, or the thumbnail, before the full render.
    std::set<std::string> words;
    const json::Value first = r.inspect_until([&](const json::Value& v) {
        const json::Value w = at(v, {"loupe", "source"});
        if (w.is_string()) words.insert(w.as_string());
        return w == json::Value("render");
    });
    ASSERT_EQ(at(first, {"loupe", "source"}), json::Value("render"));
    for (const auto& w : words)
        EXPECT_TRUE(
            std::set<std::string>({"none", "cached", "embedded", "small", "preview", "thumb", "render"})
                .contains(w))
            << w;
    EXPECT_TRUE(at(first, {"imageRect"}).is_array());
    EXPECT_TRUE(at(first, {"canvasRect"}).is_array());
    r.shot("fit");

    // A click on the image zooms to clickZoom around the clicked point; the navigator shows.
    r.ok("ui.clickWidget", R"({"id":"canvas:image","fx":0.25,"fy":0.75})");
    const json::Value zoomed = r.inspect_until([](const json::Value& v) {
        return at(v, {"ui", "zoom", "percent"}).is_number();
    });
    EXPECT_EQ(num(at(zoomed, {"ui", "zoom", "percent"})), 100.0);
    EXPECT_NEAR(num(at(zoomed, {"ui", "pan"}).as_array()[0]), 0.25, 0.01);
    ASSERT_TRUE(r.has_widget("canvas:navigator"));
    r.shot("100-navigator");
    r.ok("ui.clickWidget", R"({"id":"canvas:navigator","fx":0.8,"fy":0.2})");
    const json::Value moved = r.inspect_until([](const json::Value& v) {
        return std::abs(num(at(v, {"ui", "pan"}).as_array()[0]) - 0.8) < 0.02;
    });
    EXPECT_NEAR(num(at(moved, {"ui", "pan"}).as_array()[1]), 0.2, 0.02);
    // The click's zoom and the pan move the image for a fifth of a second, and a pinch zooms from the size
    // shown: the image has arrived once two looks in a row find it at the same place.
    std::string shown;
    r.inspect_until([&](const json::Value& v) {
        const std::string now = json::to_string(at(v, {"imageRect"}));
        const bool same = now == shown;
        shown = now;
        return same;
    });
    // "ui.zoom" about the pointer: twice, then half again.
    r.ok("ui.hoverWidget", R"({"id":"canvas:image"})");
    r.ok("ui.zoom", R"({"factor":2})");
    const json::Value doubled = r.inspect_until([](const json::Value& v) {
        return num(at(v, {"ui", "zoom", "percent"})) > 150.0;
    });
    EXPECT_NEAR(num(at(doubled, {"ui", "zoom", "percent"})), 200.0, 1.0);
    r.ok("ui.zoom", R"({"factor":0.5})");
    const json::Value halved = r.inspect_until([](const json::Value& v) {
        return num(at(v, {"ui", "zoom", "percent"})) < 150.0;
    });
    EXPECT_NEAR(num(at(halved, {"ui", "zoom", "percent"})), 100.0, 1.0);
    // Out-of-range navigation answers its error and changes nothing.
    EXPECT_EQ(
        at(r.call("command", R"({"command":"view.navigate","params":{"zoom":{"percent":900}}})"), {"ok"}),
        json::Value(false));
    EXPECT_NEAR(num(at(r.ok("ui.inspect"), {"ui", "zoom", "percent"})), 100.0, 1.0);

    // Z toggles back to fit; the before/after layouts by key.
    r.ok("ui.key", R"({"key":"Z"})");
    r.inspect_until([](const json::Value& v) { return at(v, {"ui", "zoom"}) == json::Value("fit"); });
    const std::pair<const char*, const char*> layouts[] = {{R"({"key":"Y"})", "sideBySide"},
                                                           {R"({"key":"Y","alt":true})", "topBottom"},
                                                           {R"({"key":"Y","shift":true})", "split"}};
    for (const auto& [key, mode] : layouts) {
        r.ok("ui.set", R"({"beforeAfter":"off"})");
        r.ok("ui.key", key);
        const json::Value v = r.inspect_until([&](const json::Value& i) {
            return at(i, {"ui", "beforeAfter"}) == json::Value(mode);
        });
        EXPECT_EQ(at(v, {"ui", "beforeAfter"}), json::Value(mode)) << key;
        r.shot(mode);
    }
    // Toggles by key: J clipping, Cmd+I the information overlay, / the filmstrip.
    const std::tuple<const char*, const char*, const char*, const char*> toggles[] = {
        {R"({"key":"J"})", "showClipping", "false", "true"},
        {R"({"key":"I","cmd":true})", "infoOverlay", R"("off")", R"("basic")"},
        {R"({"key":"/"})", "filmstrip", "true", "false"},
        {R"({"key":"/"})", "filmstrip", "false", "true"}};
    for (const auto& [key, field, from, to] : toggles) {
        EXPECT_EQ(json::to_string(at(r.ok("ui.inspect"), {"ui", field})), from) << key;
        r.ok("ui.key", key);
        const json::Value v = r.inspect_until([&](const json::Value& i) {
            return json::to_string(at(i, {"ui", field})) == std::string(to);
        });
        EXPECT_EQ(json::to_string(at(v, {"ui", field})), to) << key;
    }
    r.ok("ui.set", R"({"showClipping":false,"infoOverlay":"off"})");
    r.ok("ui.set", R"({"beforeAfter":"off","softProof":true})");
    r.shot("proof");
    r.ok("ui.set", R"({"softProof":false,"showClipping":true,"infoOverlay":"basic"})");
    r.shot("clipping-info-basic");
    r.ok("ui.set", R"({"showClipping":false,"infoOverlay":"exposure"})");
    ASSERT_TRUE(r.has_widget("canvas:infoOverlay"));
    r.shot("info-exposure");
    r.ok("ui.set", R"({"infoOverlay":"off"})");

    // The filmstrip selects; Compare, Survey and Reference by command.
    ASSERT_TRUE(r.has_widget("film:2"));
    r.ok("ui.clickWidget", R"({"id":"film:2","cmd":true})");
    const json::Value two =
        r.inspect_until([](const json::Value& v) { return at(v, {"selection"}).as_array().size() == 2; });
    EXPECT_EQ(json::to_string(at(two, {"selection"})), "[1,2]");
    const json::Value pair = r.command("view.compare");
    EXPECT_EQ((std::set<double>{num(at(pair, {"select"})), num(at(pair, {"candidate"}))}),
              (std::set<double>{1, 2}));
    ASSERT_TRUE(r.has_widget("cull:1"));
    ASSERT_TRUE(r.has_widget("cull:2"));
    r.shot("compare");
    r.command("library.selectAll");
    EXPECT_EQ(num(at(r.command("view.survey"), {"photos"})), 4.0);
    ASSERT_TRUE(r.has_widget("cull:4"));
    r.shot("survey");
    r.command("photo.setReference", R"({"id":3})");
    r.command("view.reference");
    ASSERT_TRUE(r.has_widget("cull:3"));
    r.shot("reference");
    // The views by key: Shift+C Compare, N Survey, Shift+R Reference.
    const std::pair<const char*, const char*> views[] = {{R"({"key":"C","shift":true})", "compare"},
                                                         {R"({"key":"N"})", "survey"},
                                                         {R"({"key":"R","shift":true})", "reference"}};
    for (const auto& [key, view] : views) {
        r.ok("ui.set", R"({"view":"detail"})");
        r.ok("ui.key", key);
        const json::Value v = r.inspect_until([&](const json::Value& i) {
            return at(i, {"ui", "view"}) == json::Value(view);
        });
        EXPECT_EQ(at(v, {"ui", "view"}), json::Value(view)) << key;
    }

    // The second window by command: on, then off.
    EXPECT_EQ(json::to_string(r.command("view.secondWindow")), R"({"show":true})");
    r.inspect_until([](const json::Value& v) { return at(v, {"ui", "secondWindow"}) == json::Value(true); });
    EXPECT_EQ(json::to_string(r.command("view.secondWindow")), R"({"show":false})");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The rating of photo `id` in the catalog's summary, or -1.
// Photo → Reload from Disk chosen with real clicks on the menu's title and its row; false when the X
// display, the menu or the row is not there.
bool choose_reload(LoupeRemote& r) {
    testing::XInput x(kTitle);
    if (!x.ok()) return false;
    const auto title = r.wait_for("menu:Photo");
    if (!title) return false;
    x.click((*title)[0] + (*title)[2] / 2.0f, (*title)[1] + (*title)[3] / 2.0f);
    const auto row = r.wait_for("menuitem:photo.reload");
    if (!row) return false;
    x.click((*row)[0] + (*row)[2] / 2.0f, (*row)[1] + (*row)[3] / 2.0f);
    return true;
}

double rating_of(LoupeRemote& r, std::uint64_t id) {
    const json::Value photos = at(r.command("catalog.query"), {"photos"});
    if (photos.is_array())
        for (const auto& p : photos.as_array())
            if (at(p, {"id"}) == json::Value(id)) return num(at(p, {"rating"}));
    return -1.0;
}

// The photo ids of the filmstrip's cells, left to right.
std::vector<std::uint64_t> strip_order(LoupeRemote& r) {
    std::vector<std::pair<double, std::uint64_t>> cells;
    const json::Value list = r.ok("ui.widgets");
    if (list.is_array())
        for (const auto& w : list.as_array()) {
            const json::Value id = at(w, {"id"});
            if (!id.is_string() || !id.as_string().starts_with("film:")) continue;
            const json::Value rect = at(w, {"rect"});
            if (rect.is_array() && !rect.as_array().empty())
                cells.emplace_back(num(rect.as_array()[0]), std::stoull(id.as_string().substr(5)));
        }
    std::ranges::sort(cells);
    std::vector<std::uint64_t> ids;
    for (const auto& c : cells) ids.push_back(c.second);
    return ids;
}

// The selection as a sorted list.
std::string sorted_selection(const json::Value& inspection) {
    std::vector<std::uint64_t> ids;
    const json::Value sel = at(inspection, {"selection"});
    if (sel.is_array())
        for (const auto& i : sel.as_array()) ids.push_back(static_cast<std::uint64_t>(num(i)));
    std::ranges::sort(ids);
    return fmt::format("[{}]", fmt::join(ids, ","));
}

// The zoom as "fit", "fill" or its percent ("100").
std::string zoom_of(const json::Value& inspection) {
    const json::Value z = at(inspection, {"ui", "zoom"});
    if (z.is_string()) return z.as_string();
    return fmt::format("{:g}", num(at(z, {"percent"})));
}

// Waits until the image rectangle holds still (a zoom animation has arrived).
void steady_image(LoupeRemote& r) {
    std::string last;
    for (int i = 0; i < kPolls; ++i) {
        r.frames(2);
        std::string now = json::to_string(at(r.ok("ui.inspect"), {"imageRect"}));
        if (now == last) return;
        last = std::move(now);
    }
}

// Waits until a render of the loupe's photo is shown and no render waits or runs.
void rendered(LoupeRemote& r) {
    r.inspect_until([](const json::Value& v) {
        return at(v, {"loupe", "source"}) == json::Value("render") &&
               at(v, {"loupe", "pending"}) == json::Value(false) &&
               at(v, {"perf", "rendersInFlight"}) == json::Value(0);
    });
}

std::optional<testing::Screen> x_dump(::Window w, const fs::path& dump) {
    const auto run = testing::shell(fmt::format("xwd -silent -id {} -out '{}'", w, dump.string()));
    std::ifstream in(dump, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (run.status != 0) return std::nullopt;
    return testing::read_xwd(bytes);
}

std::array<float, 4> rect_of(const json::Value& v) {
    std::array<float, 4> r{};
    if (!v.is_array() || v.as_array().size() != 4) return r;
    for (std::size_t i = 0; i < 4; ++i) r[i] = static_cast<float>(num(v.as_array()[i]));
    return r;
}

// At 100 % the loupe shows one pixel of the photo per pixel of the screen, whatever the photo's size and
// the panels around the view: in the real window, photos 1.0 to 1.3 times the view's size (a real sample
// and pictures with single-pixel detail) in layouts with the side panels closed and open, each clicked to
// 100 %, and the window's pixels (xwd) over the visible part of the photo compared with the photo's own
// full-size export: a mean difference of at most half a level, and 99 of 100 values within 2 levels.
// The window's pictures and the exports are kept under artifacts/.
TEST(LoupeProgram, AtOneHundredPercentTheWindowShowsTheExportsPixels) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    // Photo 1 is the sample; the others are made here.
    const testing::DetailPhoto photos[] = {{"IMG_5910", 1394, 930},
                                           {"detail-1300", 1300, 866},
                                           {"detail-1410", 1410, 940},
                                           {"detail-1540", 1540, 1026},
                                           {"detail-1660", 1660, 1106}};
    testing::DrivenLibrary lib;
    if (!fs::exists(testing::sample_dir() / testing::kDetailSampleFile))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const std::string paths = testing::detail_photo_paths(lib, photos);
    ASSERT_FALSE(paths.empty()) << "the detail pictures are written";
    EXPECT_EQ(lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n"),
              "{\"ok\":[1,2,3,4,5]}\n");
    LoupeRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    const char* artifacts = std::getenv("VM_ARTIFACT_DIR");
    if (artifacts != nullptr) fs::create_directories(artifacts);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const ::Window main = r.until([&] { return testing::find_x_window(d, DefaultRootWindow(d), kTitle); },
                                  [](::Window w) { return w != 0; });
    ASSERT_NE(main, 0u);
    testing::XInput x(kTitle);
    ASSERT_TRUE(x.ok());
    struct Layout {
        const char* name;
        const char* ui;
    };
    // The side panels closed, the edit panel alone, both panels open; the edit panel alone and both panels
    // at widths that leave the view an odd number of pixels wide (the photo's centred origin then falls
    // between two pixels).
    const Layout layouts[] = {
        {"closed", R"({"leftPanel":false,"right":"none"})"},
        {"right", R"({"leftPanel":false,"right":"edit","rightWidth":283})"},
        {"left-and-right", R"({"leftPanel":true,"leftWidth":268,"right":"edit","rightWidth":270})"},
        {"odd-widths", R"({"leftPanel":true,"leftWidth":231,"right":"edit","rightWidth":283})"},
    };
    for (std::size_t id = 1; id <= std::size(photos); ++id) {
        const testing::DetailPhoto& p = photos[id - 1];
        const auto exported = testing::exported_detail(r, lib.home.path, id, p);
        ASSERT_TRUE(exported) << "the export of " << p.name;
        ASSERT_EQ(exported->width, p.width);
        ASSERT_EQ(exported->height, p.height);
        if (artifacts != nullptr)
            write_png(*exported, fs::path(artifacts) / fmt::format("loupe-100-{}-export.png", p.name));
        r.command("library.select", fmt::format(R"({{"ids":[{}]}})", id));
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(fmt::format("{} in layout {}", p.name, layout.name));
            r.ok("ui.set",
                 R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true,"infoOverlay":"off",)"
                 R"("navigator":false})");
            r.ok("ui.set", layout.ui);
            rendered(r);
            steady_image(r);
            const json::Value fit = r.ok("ui.inspect");
            const float ppp = static_cast<float>(num(at(fit, {"pixelsPerPoint"})));
            ASSERT_GT(ppp, 0.0f);
            const auto canvas = rect_of(at(fit, {"canvasRect"}));
            const auto image = rect_of(at(fit, {"imageRect"}));
            const float ratio =
                static_cast<float>(std::max(p.width, p.height)) / (ppp * std::max(canvas[2], canvas[3]));
            x.click(ppp * (image[0] + image[2] / 2), ppp * (image[1] + image[3] / 2));
            const json::Value zoomed = r.inspect_until([](const json::Value& v) {
                return at(v, {"ui", "zoom", "percent"}).is_number();
            });
            ASSERT_EQ(num(at(zoomed, {"ui", "zoom", "percent"})), 100.0)
                << json::to_string(at(zoomed, {"ui", "zoom"}));
            steady_image(r);
            rendered(r);
            r.frames(4);
            rendered(r);
            const json::Value shown = r.ok("ui.inspect");
            const auto view = rect_of(at(shown, {"canvasRect"}));
            const auto photo = rect_of(at(shown, {"imageRect"}));
            EXPECT_NEAR(photo[2] * ppp, static_cast<float>(p.width), 0.5f);
            const fs::path dump = lib.home.path / "loupe.xwd";
            const auto screen = x_dump(main, dump);
            ASSERT_TRUE(screen);
            if (artifacts != nullptr)
                write_png(*screen, fs::path(artifacts) /
                                       fmt::format("loupe-100-{}-{}-window.png", p.name, layout.name));
            // The photo's part inside the view, a few pixels in from its edges. The window's pixel (x, y)
            // shows the photo's pixel under its centre.
            constexpr float kInset = 6.0f;
            const float x0 = ppp * std::max(view[0], photo[0]) + kInset;
            const float y0 = ppp * std::max(view[1], photo[1]) + kInset;
            const float x1 = ppp * std::min(view[0] + view[2], photo[0] + photo[2]) - kInset;
            const float y1 = ppp * std::min(view[1] + view[3], photo[1] + photo[3]) - kInset;
            Difference diff;
            for (auto y = static_cast<std::uint32_t>(std::max(y0, 0.0f));
                 y < std::min<float>(y1, screen->height); ++y)
                for (auto x = static_cast<std::uint32_t>(std::max(x0, 0.0f));
                     x < std::min<float>(x1, screen->width); ++x) {
                    const float u = std::floor(static_cast<float>(x) + 0.5f - ppp * photo[0]);
                    const float v = std::floor(static_cast<float>(y) + 0.5f - ppp * photo[1]);
                    if (u < 0.0f || v < 0.0f || u >= exported->width || v >= exported->height) continue;
                    const auto a = screen->at(x, y);
                    const auto b = exported->at(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v));
                    for (int c = 0; c < 3; ++c) diff.add(int{a[c]} - int{b[c]});
                }
            ASSERT_GT(diff.total, 3u * 400'000u) << "the photo covers most of the view";
            std::printf(
                "[ %s in %s ] view ratio %.3f, image at (%.2f, %.2f), mean difference %.3f levels, "
                "99th percentile %zu, over %llu values\n",
                p.name, layout.name, static_cast<double>(ratio), static_cast<double>(photo[0] * ppp),
                static_cast<double>(photo[1] * ppp), diff.mean(), diff.percentile(0.99),
                static_cast<unsigned long long>(diff.total));
            EXPECT_LE(diff.mean(), 0.5) << "mean difference from the export, in levels, view ratio " << ratio;
            EXPECT_LE(diff.percentile(0.99), 2u) << "99th percentile of the difference, view ratio " << ratio;
            r.ok("ui.set", R"({"zoom":"fit"})");
        }
    }
    XCloseDisplay(d);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A library of `count` copies of a 3840 × 2160 JPEG, large_000.jpg on, that differ by a byte after the
// picture, so that no cached picture answers for another copy; photo 1 active. False without the sample.
bool large_copies(LoupeLibrary& lib, int count) {
    const fs::path sample = testing::sample_dir() / "jpeg/libvips_ultra-hdr_gainmap.jpg";
    if (!fs::exists(sample)) return false;
    std::string paths;
    const std::string bytes = testing::slurp(sample);
    for (int i = 0; i < count; ++i) {
        const fs::path copy = lib.home.path / "originals" / fmt::format("large_{:03}.jpg", i);
        fs::create_directories(copy.parent_path());
        testing::spit(copy, bytes + std::string(1, static_cast<char>(i)));
        paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", copy.string());
    }
    const std::string added = lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n" +
                                        R"({"step":"select","ids":[1],"active":1})" + "\n");
    EXPECT_NE(added.find("\"ok\":[1,"), std::string::npos) << added;
    return true;
}

// Quick taps of an arrow, 36 ms apart in the loupe of large photos (faster than it shows one after another)
// and 29 a second in the grid: every tap steps one photo, however close the taps come, and the view comes
// to rest as many photos on as there were taps.
TEST(LoupeProgram, EveryQuickTapOfAnArrowStepsOnePhoto) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    constexpr int kPhotos = 120;
    constexpr auto kRest = std::chrono::milliseconds(1500);  // unmoved this long: the view is at rest
    constexpr auto kGiveUp = std::chrono::seconds(120);
    LoupeLibrary lib;
    if (!large_copies(lib, kPhotos)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    LoupeRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    r.command("library.sort", R"({"key":"fileName","ascending":true})");
    std::map<std::string, std::string> names;  // photo id → file name
    const json::Value photos = at(r.command("catalog.query", R"({"limit":1000})"), {"photos"});
    ASSERT_TRUE(photos.is_array());
    for (const auto& p : photos.as_array())
        names[json::to_string(at(p, {"id"}))] = at(p, {"fileName"}).as_string();
    const auto active_name = [&] { return names[json::to_string(at(r.ok("ui.inspect"), {"active"}))]; };
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true})");
    r.inspect_until([](const json::Value& v) { return at(v, {"loupe", "source"}) == json::Value("render"); });
    ASSERT_EQ(active_name(), "large_000.jpg");
    testing::XInput x(kTitle);
    ASSERT_TRUE(x.ok());
    x.move(10, 10);

    struct Case {
        const char* view;
        int taps;
        std::chrono::microseconds period;
    };
    const Case cases[] = {{"detail", 20, std::chrono::microseconds(36'000)},
                          {"photoGrid", 90, std::chrono::microseconds(34'500)}};
    int at_photo = 0;
    for (const auto& c : cases) {
        r.ok("ui.set", fmt::format(R"({{"view":"{}"}})", c.view));
        r.inspect_until([&](const json::Value& v) { return at(v, {"ui", "view"}) == json::Value(c.view); });
        using Clock = std::chrono::steady_clock;
        x.key_stream("Right", c.taps, c.period);
        const auto sent = Clock::now();
        std::string last = active_name();
        auto moved = Clock::now();
        while (Clock::now() - moved < kRest && Clock::now() - sent < kGiveUp) {
            std::this_thread::sleep_for(kPollGap);
            const std::string now = active_name();
            if (now != last) moved = Clock::now();
            last = now;
        }
        at_photo += c.taps;
        const std::string want = fmt::format("large_{:03}.jpg", at_photo);
        std::printf("[ taps ] %s: %d taps %lld us apart, the view at %s (%s wanted)\n", c.view, c.taps,
                    static_cast<long long>(c.period.count()), last.c_str(), want.c_str());
        EXPECT_EQ(last, want) << c.taps << " taps in the " << c.view << " view";
        if (last != want) break;
    }
    r.shot("taps");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A held arrow key in the loupe of a library of large photos: the X server repeats it every 36 ms (28 a
// second), faster than the view can show one photo after another. The view keeps up with the key: it comes
// to rest within a moment of the key's release, and a rating key pressed then lands on the photo the view
// showed when it was pressed.
TEST(LoupeProgram, AHeldArrowKeyStopsWhenLetGoAndTheRatingLandsOnTheShownPhoto) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    constexpr int kPhotos = 120;
    constexpr auto kHeld = std::chrono::milliseconds(4'000);
    constexpr auto kRepeatDelay = std::chrono::milliseconds(250);
    constexpr auto kRepeatPeriod = std::chrono::milliseconds(36);
    constexpr auto kBeat = std::chrono::milliseconds(200);   // a person's pause before the rating key
    constexpr double kBeatFrames = 4.0;                      // at least this many of the view's frames
    constexpr auto kRest = std::chrono::milliseconds(1500);  // unmoved this long: the view is at rest
    constexpr auto kGiveUp = std::chrono::seconds(120);
    LoupeLibrary lib;
    if (!large_copies(lib, kPhotos)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    LoupeRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true})");
    r.inspect_until([](const json::Value& v) { return at(v, {"loupe", "source"}) == json::Value("render"); });
    const json::Value first = at(r.ok("ui.inspect"), {"active"});
    testing::XInput x(kTitle);
    ASSERT_TRUE(x.ok());
    x.move(10, 10);

    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    x.hold("Left", kHeld, kRepeatDelay, kRepeatPeriod);  // photo 1 is the last of the view
    const auto let_go = Clock::now();
    // The view's photo until it has not moved for kRest; the rating key once the beat has passed. The
    // view takes one queued key a frame, so on a loaded machine, where a frame of the loupe lasts longer,
    // the beat is a few of its frames.
    json::Value last = at(r.ok("ui.inspect"), {"active"});
    json::Value shown;
    auto moved = let_go;
    double longest_frame_ms = 0.0;
    const auto beat = [&] {
        return std::max<Clock::duration>(
            kBeat,
            std::chrono::microseconds(static_cast<long long>(kBeatFrames * longest_frame_ms * 1000.0)));
    };
    // A move seen by a look happened after the look before it answered: its time is taken as that
    // answer's, so that the gap between looks is not counted as the view moving on.
    auto looked = let_go;
    while ((shown.is_null() || Clock::now() - moved < kRest) && Clock::now() - let_go < kGiveUp) {
        std::this_thread::sleep_for(kPollGap);
        const json::Value inspected = r.ok("ui.inspect");
        const json::Value now = at(inspected, {"active"});
        longest_frame_ms = std::max(longest_frame_ms, at(inspected, {"perf", "frameMs"}).number_as_f64());
        if (now != last) moved = looked;
        looked = Clock::now();
        last = now;
        if (shown.is_null() && Clock::now() - let_go >= beat()) {
            shown = last;
            x.key_stream("3", 1, kRepeatPeriod);
        }
    }
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    const long long behind = std::max<long long>(static_cast<long long>(ms(moved - let_go)), 0);
    std::printf(
        "[ held key ] held for %lld ms; the view moved on for %lld ms after the release; "
        "photo %s at the start, %s when 3 was pressed, %s at rest\n",
        static_cast<long long>(ms(let_go - began)), behind, json::to_string(first).c_str(),
        json::to_string(shown).c_str(), json::to_string(last).c_str());
    r.shot("held-key");
    EXPECT_NE(json::to_string(shown), json::to_string(first)) << "the key moved nothing";
    EXPECT_EQ(json::to_string(last), json::to_string(shown))
        << "the view moved on after the keys for " << behind << " ms";
    EXPECT_LE(behind, ms(beat())) << "the view moved on for " << behind
                                  << " ms after the last key; frames up to " << longest_frame_ms << " ms";
    // One photo took the rating: the one in the view when the key was pressed.
    const json::Value photos = at(r.command("catalog.query", R"({"limit":1000})"), {"photos"});
    ASSERT_TRUE(photos.is_array());
    std::vector<std::string> rated;
    for (const auto& p : photos.as_array())
        if (num(at(p, {"rating"})) == 3.0) rated.push_back(json::to_string(at(p, {"id"})));
    EXPECT_EQ(rated, std::vector<std::string>{json::to_string(shown)});
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The filmstrip of a library of 100,000 photos in the real window at two sizes: the active photo's cell
// is drawn wholly inside the window wherever in the library the photo is (the strip scrolls to it), after a
// jump by command and after steps by the arrow keys, and the strip draws the cells across the window and a
// few beyond its edges, never the library's.
TEST(LoupeProgram, TheFilmstripOfAHundredThousandPhotosShowsTheActivePhotoAtTwoWindowSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    constexpr int kPhotos = 100'000;
    constexpr int kDrawnBeyond = 4;  // cells drawn past each edge of the strip's view
    constexpr float kCell = 120.0f;
    constexpr int kSteps = 3;
    LoupeLibrary lib;
    const std::string added = lib.drive(fmt::format(R"({{"step":"addPhotos","count":{}}})", kPhotos) + "\n");
    ASSERT_EQ(added.find("\"error\""), std::string::npos) << added.substr(0, 200);
    LoupeRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true})");
    testing::XInput x(kTitle);
    ASSERT_TRUE(x.ok());

    // The filmstrip's cells once the active photo's cell stands still in two looks a frame apart.
    struct Strip {
        std::optional<std::array<float, 4>> active;  // x, y, width, height
        std::size_t cells = 0;
    };
    const auto strip = [&](const std::string& active_id) {
        Strip last;
        for (int i = 0; i < kPolls; ++i) {
            r.frames(2);
            const json::Value widgets = r.ok("ui.widgets");
            Strip now;
            for (const auto& w : widgets.as_array()) {
                const std::string id = at(w, {"id"}).is_string() ? at(w, {"id"}).as_string() : "";
                if (!id.starts_with("film:")) continue;
                ++now.cells;
                if (id == "film:" + active_id) now.active = rect_of(at(w, {"rect"}));
            }
            if (now.active && last.active && *now.active == *last.active) return now;
            last = now;
        }
        return last;
    };
    const auto active_id = [&] { return json::to_string(at(r.ok("ui.inspect"), {"active"})); };

    for (const auto& [width, height] : {std::pair{1600, 1000}, std::pair{900, 700}}) {
        x.place(0, 0, width, height);
        const std::string wanted = fmt::format("[{}.0,{}.0]", width, height);
        r.inspect_until([&](const json::Value& v) { return json::to_string(at(v, {"window"})) == wanted; });
        x.move(width / 2.0, height / 3.0);
        const auto check = [&](const std::string& id, const std::string& how) {
            const Strip s = strip(id);
            const std::string where = fmt::format("{} × {}, photo {} ({})", width, height, id, how);
            ASSERT_TRUE(s.active.has_value()) << "no cell of the active photo: " << where;
            EXPECT_GE((*s.active)[0], 0.0f) << where;
            EXPECT_LE((*s.active)[0] + (*s.active)[2], static_cast<float>(width)) << where;
            EXPECT_LE((*s.active)[1] + (*s.active)[3], static_cast<float>(height)) << where;
            const auto in_view = static_cast<std::size_t>(std::ceil(static_cast<float>(width) / kCell));
            EXPECT_LE(s.cells, in_view + 2 * kDrawnBeyond + 2) << where;
            EXPECT_GE(s.cells, in_view - 1) << where;
        };
        for (const int photo : {70'000, 3, kPhotos, 50'000}) {
            r.command("library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", photo));
            check(std::to_string(photo), "selected");
        }
        for (int i = 0; i < kSteps; ++i) {
            const std::string before = active_id();
            x.key("Right");
            const json::Value moved = r.inspect_until(
                [&](const json::Value& v) { return json::to_string(at(v, {"active"})) != before; });
            check(json::to_string(at(moved, {"active"})), "stepped with Right");
        }
    }
    r.shot("filmstrip-100000");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A rating sent right after a sort change, in the Detail view of a library of 100,000 photos with its
// filmstrip shown (and, for the figures, one right after a filter change: the filter's answer makes its
// list, and in the window the frame after it draws a new strip). The photos are sorted again off the frame
// thread while the strip keeps the order shown before, so the rating is answered about as fast as one sent
// with nothing changed before it; a frame that sorted every photo again held it for the most part of that
// list made at once (measured in the same run as the reply of a filter every photo passes, which makes it).
// Each figure is the best of several tries, taken in turn, so that a busy machine's stalls, which only
// lengthen a try, fall on none of them; a rating held by the sort waits for it in every try. The strip then
// shows each new order, the Detail view entered right after a sort change shows the active photo in the new
// order, and every rating is on its photo.
TEST(LoupeProgram, ARatingRightAfterASortOrFilterChangeOfAHundredThousandPhotosWaitsForNoSort) {
    constexpr int kPhotos = 100'000;
    constexpr int kTries = 9;
    // Sorting every photo again is half the list made at once or more; a rating that waited for it took a
    // quarter of that list's time longer at least.
    constexpr double kSortShare = 4.0;
    // A rating comes a moment after the answer to the change before it, as a person's does: by then the
    // frame after the change has begun.
    constexpr auto kBeforeRating = std::chrono::milliseconds(1);
    // A new order of a hundred thousand photos reaches the strip within 20 s on a busy machine.
    constexpr int kOrderPolls = 400;
    using Clock = std::chrono::steady_clock;
    LoupeLibrary lib;
    const std::string added = lib.drive(fmt::format(R"({{"step":"addPhotos","count":{}}})", kPhotos) + "\n" +
                                        R"({"step":"select","ids":[1],"active":1})" + "\n");
    ASSERT_EQ(added.find("\"error\""), std::string::npos) << added.substr(0, 200);
    LoupeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    // The synthetic photos are named IMG_<id>.jpg, the id in five digits at least: by name the strip's cells
    // run up (or down) by one id each wherever it is scrolled, but for IMG_100000.jpg, which falls between
    // IMG_10000.jpg and IMG_10001.jpg and is left out.
    const auto runs_by = [](int step) {
        return [step](std::vector<std::uint64_t> ids) {
            std::erase(ids, std::uint64_t{kPhotos});
            if (ids.size() < 2) return false;
            for (std::size_t i = 1; i < ids.size(); ++i)
                if (static_cast<std::int64_t>(ids[i]) - static_cast<std::int64_t>(ids[i - 1]) != step)
                    return false;
            return true;
        };
    };
    const auto sort_by_name = [&](std::string_view ascending) {
        r.command("library.sort", fmt::format(R"({{"key":"fileName","ascending":{}}})", ascending));
    };
    const auto strip_shows = [&](std::string_view ascending, int step) {
        sort_by_name(ascending);
        const std::vector<std::uint64_t> strip =
            r.until([&] { return strip_order(r); }, runs_by(step), kOrderPolls);
        EXPECT_TRUE(runs_by(step)(strip))
            << "by name, ascending " << ascending << ": " << fmt::format("{}", strip);
    };
    // The Detail view entered from the grid right after a sort change: the strip shows the active photo in
    // the new order (the order before, capture date newest first and equal dates by falling id, has it
    // last).
    r.ok("ui.set", R"({"view":"photoGrid"})");
    r.frames(2);
    sort_by_name("true");
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true})");
    const auto with_active = [&](const std::vector<std::uint64_t>& ids) {
        return runs_by(1)(ids) && std::ranges::find(ids, std::uint64_t{1}) != ids.end();
    };
    const std::vector<std::uint64_t> entered =
        r.until([&] { return strip_order(r); }, with_active, kOrderPolls);
    EXPECT_TRUE(with_active(entered)) << fmt::format("{}", entered);

    const auto timed = [&](std::string_view name, const std::string& params) {
        const auto t0 = Clock::now();
        r.command(name, params);
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    std::uint64_t next_photo = 2;
    std::vector<std::pair<std::uint64_t, int>> rated;  // photo, stars
    const auto rate = [&] {
        std::this_thread::sleep_for(kBeforeRating);
        const std::uint64_t id = next_photo++;
        const int stars = 1 + static_cast<int>(id % 5);
        rated.emplace_back(id, stars);
        return timed("photo.rate", fmt::format(R"({{"ids":[{}],"rating":{}}})", id, stars));
    };
    std::vector<double> alone, made_at_once, after_sort, after_filter;
    for (int i = 0; i < kTries; ++i) {
        r.frames(2);
        alone.push_back(rate());
        // A filter every photo passes: its answer counts a list of all of them made anew.
        made_at_once.push_back(timed("library.filter", R"({"text":"IMG_"})"));
        r.command("library.clearFilter");
        r.frames(2);
        r.command("library.sort", fmt::format(R"({{"ascending":{}}})", i % 2 == 0 ? "false" : "true"));
        after_sort.push_back(rate());
        r.frames(2);
        r.command("library.filter", fmt::format(R"({{"text":"IMG_{}"}})", i + 1));
        after_filter.push_back(rate());
        r.command("library.clearFilter");
    }
    const auto best = [](const std::vector<double>& ms) { return std::ranges::min(ms); };
    const double reference = best(alone) + best(made_at_once) / kSortShare;
    std::printf(
        "[ rating ] best of %d at %d photos: alone %.2f ms, right after a sort change %.2f ms, right after a "
        "filter change %.2f ms; the list made at once %.2f ms\n",
        kTries, kPhotos, best(alone), best(after_sort), best(after_filter), best(made_at_once));
    EXPECT_LT(best(after_sort), reference) << "the rating waited for the photos sorted again";

    strip_shows("true", 1);
    strip_shows("false", -1);
    for (const auto& [id, stars] : rated)
        EXPECT_EQ(num(at(r.command("photo.inspect", fmt::format(R"({{"id":{}}})", id)), {"rating"})), stars)
            << "photo " << id;
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The pointer over the photo: a double-click zooms about the clicked point and another one fits; a
// drag pans; the wheel pans; the bar's before/after and filmstrip buttons and the zoom menu; the
// filter pill clears the filter; the filmstrip selects with a click, Command and Shift.
TEST(LoupeProgram, PointerWheelBarButtonsFilterPillAndFilmstripClicks) {
    LoupeLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    LoupeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.command("library.sort", R"({"key":"fileName","ascending":true})");
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true,"clickZoom":100})");
    r.command("library.select", R"({"ids":[1]})");
    rendered(r);

    // A click on the fitted image zooms in about the point, a click on the zoomed image fits again.
    r.ok("ui.clickWidget", R"({"id":"canvas:image","fx":0.5,"fy":0.5})");
    EXPECT_EQ(zoom_of(r.inspect_until([](const json::Value& v) {
                  return at(v, {"ui", "zoom", "percent"}).is_number();
              })),
              "100");
    r.ok("ui.clickWidget", R"({"id":"canvas:image","fx":0.5,"fy":0.5})");
    EXPECT_EQ(zoom_of(r.inspect_until([](const json::Value& v) { return zoom_of(v) == "fit"; })), "fit");

    steady_image(r);
    // "ui.pointer": a click zooms in about the clicked point (the loupe's double-click is left to the
    // frame tests, whose clock does not depend on how fast frames come).
    r.ok("ui.pointer", R"({"events":[{"kind":"down","x":0.3,"y":0.6},{"kind":"up","x":0.3,"y":0.6}]})");
    json::Value v = r.inspect_until([](const json::Value& i) { return zoom_of(i) == "100"; });
    EXPECT_EQ(zoom_of(v), "100");
    EXPECT_NEAR(num(at(v, {"ui", "pan"}).as_array()[0]), 0.3, 0.01);
    EXPECT_NEAR(num(at(v, {"ui", "pan"}).as_array()[1]), 0.6, 0.01);

    // At 200 %: a drag of a tenth of the image to the left moves the view a tenth to the right.
    r.ok("ui.set", R"({"zoom":{"percent":200},"pan":[0.5,0.5]})");
    r.inspect_until([](const json::Value& i) { return num(at(i, {"ui", "zoom", "percent"})) == 200.0; });
    steady_image(r);
    r.ok("ui.pointer", R"({"events":[{"kind":"down","x":0.5,"y":0.5},{"x":0.45,"y":0.5},{"x":0.4,"y":0.5},)"
                       R"({"kind":"up","x":0.4,"y":0.5}]})");
    v = r.inspect_until([](const json::Value& i) { return num(at(i, {"ui", "pan"}).as_array()[0]) > 0.55; });
    EXPECT_NEAR(num(at(v, {"ui", "pan"}).as_array()[0]), 0.6, 0.01);
    EXPECT_NEAR(num(at(v, {"ui", "pan"}).as_array()[1]), 0.5, 0.01);
    EXPECT_EQ(zoom_of(v), "200");
    // The wheel over the photo pans downwards and leaves the zoom.
    r.ok("ui.hoverWidget", R"({"id":"canvas:image"})");
    r.ok("ui.scroll", R"({"dy":-100})");
    v = r.inspect_until([](const json::Value& i) { return num(at(i, {"ui", "pan"}).as_array()[1]) > 0.52; });
    EXPECT_GT(num(at(v, {"ui", "pan"}).as_array()[1]), 0.52);
    EXPECT_NEAR(num(at(v, {"ui", "pan"}).as_array()[0]), 0.6, 0.01);
    EXPECT_EQ(zoom_of(v), "200");

    // The zoom menu of the bottom bar: its last entry, 400 %, then the one above it, 200 %.
    r.ok("ui.set", R"({"zoom":"fit"})");
    const auto zoom_entry = [&](float rise, const char* want) {
        const auto menu = r.wait_for("dropdown:zoom");
        ASSERT_TRUE(menu);
        r.click("dropdown:zoom");
        r.settle(3);
        r.ok("ui.click", fmt::format(R"({{"x":{},"y":{}}})", (*menu)[0] + 12.0f, (*menu)[1] - rise));
        EXPECT_EQ(zoom_of(r.inspect_until([&](const json::Value& i) { return zoom_of(i) == want; })), want);
    };
    zoom_entry(13.0f, "400");
    zoom_entry(30.0f, "200");
    r.ok("ui.set", R"({"zoom":"fit"})");
    // The before/after button turns side by side on and off; the filmstrip button hides and shows it.
    r.click("icon:beforeAfter");
    EXPECT_EQ(at(r.inspect_until([](const json::Value& i) {
                  return at(i, {"ui", "beforeAfter"}) != json::Value("off");
              }),
                 {"ui", "beforeAfter"}),
              json::Value("sideBySide"));
    r.click("icon:beforeAfter");
    EXPECT_EQ(at(r.inspect_until([](const json::Value& i) {
                  return at(i, {"ui", "beforeAfter"}) == json::Value("off");
              }),
                 {"ui", "beforeAfter"}),
              json::Value("off"));
    r.click("icon:filmstrip");
    EXPECT_EQ(at(r.inspect_until([](const json::Value& i) {
                  return at(i, {"ui", "filmstrip"}) == json::Value(false);
              }),
                 {"ui", "filmstrip"}),
              json::Value(false));
    EXPECT_FALSE(r.rect_of("film:1"));
    r.click("icon:filmstrip");
    ASSERT_TRUE(r.wait_for("film:4"));

    // A filter shows its pill; a click on it clears the filter and every photo is back in the strip.
    EXPECT_EQ(num(at(r.command("library.filter", R"({"kind":"image"})"), {"count"})), 3.0);
    ASSERT_TRUE(r.wait_for("loupe:filters"));
    EXPECT_FALSE(r.rect_of("film:4"));
    r.click("loupe:filters");
    ASSERT_TRUE(r.wait_for("film:4"));
    EXPECT_FALSE(r.rect_of("loupe:filters"));

    // The filmstrip: a click selects one photo, Command adds one, Shift a range from the active photo.
    const std::vector<std::uint64_t> order = strip_order(r);
    ASSERT_EQ(order.size(), 4u);
    const auto selection_is = [&](const std::string& want) {
        return sorted_selection(
            r.inspect_until([&](const json::Value& i) { return sorted_selection(i) == want; }));
    };
    const auto film = [](std::uint64_t id) { return fmt::format("film:{}", id); };
    const auto sorted = [](std::vector<std::uint64_t> ids) {
        std::ranges::sort(ids);
        return fmt::format("[{}]", fmt::join(ids, ","));
    };
    r.click(film(order[1]));
    EXPECT_EQ(selection_is(sorted({order[1]})), sorted({order[1]}));
    r.click(film(order[3]), R"(,"cmd":true)");
    EXPECT_EQ(selection_is(sorted({order[1], order[3]})), sorted({order[1], order[3]}));
    r.click(film(order[0]));
    EXPECT_EQ(selection_is(sorted({order[0]})), sorted({order[0]}));
    r.click(film(order[2]), R"(,"shift":true)");
    EXPECT_EQ(selection_is(sorted({order[0], order[1], order[2]})), sorted({order[0], order[1], order[2]}));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The keys of the loupe and of Compare: the fourth before/after layout, zoom keys, the second window,
// stepping through photos, and a rating with auto-advance in Compare; the Compare commands' errors.
TEST(LoupeProgram, ZoomStepAndCompareKeysAndTheCompareErrors) {
    LoupeLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    LoupeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.command("library.sort", R"({"key":"fileName","ascending":true})");
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":false,"clickZoom":100})");
    r.command("library.select", R"({"ids":[1]})");
    ASSERT_TRUE(r.wait_for("canvas:image"));
    const auto key = [&](const char* name, const char* mods = "") {
        r.ok("ui.key", fmt::format(R"({{"key":"{}"{}}})", name, mods));
    };
    const auto ui_json = [&](const char* field, const std::string& want) {
        return json::to_string(at(r.inspect_until([&](const json::Value& i) {
            return json::to_string(at(i, {"ui", field})) == want;
        }),
                                  {"ui", field}));
    };

    const auto zoom_is = [&](const std::string& want) {
        return zoom_of(r.inspect_until([&](const json::Value& i) { return zoom_of(i) == want; }));
    };
    key("Y", R"(,"alt":true,"shift":true)");
    EXPECT_EQ(ui_json("beforeAfter", R"("splitTopBottom")"), R"("splitTopBottom")");
    r.ok("ui.set", R"({"beforeAfter":"off"})");
    // Space toggles the zoom like Z; Cmd+Alt+0 is 100 %, Cmd+= and Cmd+- step, Cmd+0 fits.
    const std::pair<std::pair<const char*, const char*>, std::string> zooms[] = {
        {{"Space", ""}, "100"},
        {{"Space", ""}, "fit"},
        {{"0", R"(,"cmd":true,"alt":true)"}, "100"},
        {{"0", R"(,"cmd":true)"}, "fit"},
    };
    for (const auto& [k, want] : zooms) {
        key(k.first, k.second);
        EXPECT_EQ(zoom_is(want), want) << k.first << k.second;
    }
    key("0", R"(,"cmd":true,"alt":true)");
    zoom_is("100");
    key("Equals", R"(,"cmd":true)");
    const double in = num(at(r.inspect_until([](const json::Value& i) {
        return num(at(i, {"ui", "zoom", "percent"})) > 100.0;
    }),
                             {"ui", "zoom", "percent"}));
    EXPECT_GT(in, 100.0);
    key("Minus", R"(,"cmd":true)");
    const double out = num(at(r.inspect_until([&](const json::Value& i) {
        const json::Value z = at(i, {"ui", "zoom"});
        return !at(z, {"percent"}).is_number() || num(at(z, {"percent"})) < in;
    }),
                              {"ui", "zoom", "percent"}));
    EXPECT_LT(out, in);
    key("0", R"(,"cmd":true)");
    EXPECT_EQ(zoom_is("fit"), "fit");

    // Cmd+F11 opens the second window and closes it again.
    key("F11", R"(,"cmd":true)");
    EXPECT_EQ(ui_json("secondWindow", "true"), "true");
    key("F11", R"(,"cmd":true)");
    EXPECT_EQ(ui_json("secondWindow", "false"), "false");

    // Right and Left step through the photos in view.
    r.ok("ui.set", R"({"filmstrip":true})");
    ASSERT_TRUE(r.wait_for("film:4"));
    const std::vector<std::uint64_t> o = strip_order(r);
    ASSERT_EQ(o.size(), 4u);
    const auto active_is = [&](std::uint64_t want) {
        return static_cast<std::uint64_t>(num(
            at(r.inspect_until([&](const json::Value& i) { return at(i, {"active"}) == json::Value(want); }),
               {"active"})));
    };
    r.command("library.select", fmt::format(R"({{"ids":[{}]}})", o[0]));
    EXPECT_EQ(active_is(o[0]), o[0]);
    key("Right");
    EXPECT_EQ(active_is(o[1]), o[1]);
    key("Right");
    EXPECT_EQ(active_is(o[2]), o[2]);
    key("Left");
    EXPECT_EQ(active_is(o[1]), o[1]);

    // Compare of the first two: Right steps the candidate past the select; with auto-advance, 3 rates
    // the active photo only and moves the candidate on.
    r.command("library.select", fmt::format(R"({{"ids":[{0},{1}],"active":{0}}})", o[0], o[1]));
    const json::Value pair = r.command("view.compare");
    EXPECT_EQ(at(pair, {"select"}), json::Value(o[0])) << json::to_string(pair);
    EXPECT_EQ(at(pair, {"candidate"}), json::Value(o[1])) << json::to_string(pair);
    EXPECT_EQ(active_is(o[1]), o[1]);
    ASSERT_TRUE(r.wait_for(fmt::format("cull:{}", o[1])));
    key("Right");
    EXPECT_EQ(active_is(o[2]), o[2]);
    ASSERT_TRUE(r.wait_for(fmt::format("cull:{}", o[2])));
    EXPECT_TRUE(r.rect_of(fmt::format("cull:{}", o[0])));
    // A click on the select's tile makes it active; one on the candidate's, the candidate again.
    r.click(fmt::format("cull:{}", o[0]));
    EXPECT_EQ(active_is(o[0]), o[0]);
    r.click(fmt::format("cull:{}", o[2]));
    EXPECT_EQ(active_is(o[2]), o[2]);
    EXPECT_EQ(json::to_string(r.command("view.autoAdvance")), R"({"autoAdvance":true})");
    key("3");
    EXPECT_EQ(active_is(o[3]), o[3]);
    EXPECT_EQ(rating_of(r, o[2]), 3.0);
    for (const std::uint64_t other : {o[0], o[1], o[3]}) EXPECT_EQ(rating_of(r, other), 0.0) << other;
    EXPECT_EQ(at(r.ok("ui.inspect"), {"ui", "view"}), json::Value("compare"));

    // The errors: no photo in view but the candidate; then one photo in view and selected.
    ASSERT_EQ(o[3], 4u) << "the DNG sorts last";
    EXPECT_EQ(num(at(r.command("library.filter", R"({"kind":"raw"})"), {"count"})), 1.0);
    const json::Value no_next = r.call("command", R"({"command":"compare.makeSelect","params":{}})");
    EXPECT_EQ(at(no_next, {"error"}), json::Value("no next photo")) << json::to_string(no_next);
    r.command("library.select", R"({"ids":[4]})");
    const json::Value enter = r.call("command", R"({"command":"view.compare","params":{}})");
    EXPECT_EQ(at(enter, {"error"}), json::Value("Compare needs at least two photos"))
        << json::to_string(enter);
    const json::Value none = r.call("command", R"({"command":"compare.swap","params":{}})");
    EXPECT_EQ(at(none, {"error"}), json::Value("nothing to compare")) << json::to_string(none);
    EXPECT_EQ(at(r.ok("ui.inspect"), {"ui", "view"}), json::Value("compare"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// Photos taken away under the views: a reference photo moved to Recently Deleted still shows beside
// the active one; an active photo deleted for good leaves the loupe's empty state.
TEST(LoupeProgram, AReferenceInRecentlyDeletedStaysAndADeletedActivePhotoLeavesTheEmptyState) {
    LoupeLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    LoupeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","filmstrip":false})");
    r.command("library.select", R"({"ids":[1]})");
    r.command("photo.setReference", R"({"id":3})");
    r.command("view.reference");
    ASSERT_TRUE(r.wait_for("cull:3"));
    ASSERT_TRUE(r.wait_for("cull:1"));
    r.command("photo.delete", R"({"ids":[3]})");
    r.command("library.select", R"({"ids":[1]})");
    r.settle(4);
    EXPECT_TRUE(r.wait_for("cull:3")) << "the reference in Recently Deleted";
    EXPECT_TRUE(r.rect_of("cull:1"));
    r.shot("reference-deleted");

    // Only photo 2 selected in the loupe; deleted for good, the loupe shows nothing.
    r.ok("ui.set", R"({"view":"detail"})");
    r.command("library.select", R"({"ids":[2]})");
    ASSERT_TRUE(r.wait_for("canvas:image"));
    r.command("photo.deletePermanently", R"({"ids":[2]})");
    const json::Value gone = r.inspect_until([](const json::Value& i) { return at(i, {"loupe"}).is_null(); });
    EXPECT_TRUE(at(gone, {"loupe"}).is_null()) << json::to_string(at(gone, {"loupe"}));
    EXPECT_TRUE(at(gone, {"imageRect"}).is_null());
    EXPECT_FALSE(r.rect_of("canvas:image"));
    r.shot("deleted-empty");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

constexpr const char* kKinds[] = {"jpeg/IMG_5910.jpg",
                                  "jpeg/orientation/f1t.jpg",
                                  "jpeg/orientation/f2t.jpg",
                                  "jpeg/orientation/f3t.jpg",
                                  "jpeg/orientation/f4t.jpg",
                                  "jpeg/orientation/f5t.jpg",
                                  "jpeg/orientation/f6t.jpg",
                                  "jpeg/orientation/f7t.jpg",
                                  "jpeg/orientation/f8t.jpg",
                                  "jpeg/orientation/libvips_rotation_1.jpg",
                                  "heic/exiv2_Stonehenge.heic",
                                  "jxl/immich_8bit-sRGB.jxl",
                                  "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng"};
constexpr std::uint64_t kHeicId = 11;
constexpr std::uint64_t kJxlId = 12;
constexpr std::uint64_t kBigDngId = 14;  // after the samples
constexpr std::size_t kBigWidth = 6000;
constexpr std::size_t kBigHeight = 4000;
constexpr std::uint8_t kLosslessJpeg = 1;  // the DNG writer's code for lossless JPEG
constexpr int kSurveyed = 12;
// A 24-megapixel render may take long on a loaded machine: polls of the loupe's source word.
constexpr int kRenderPolls = 24000;
// Looks at the grid, 50 ms apart, while its thumbnails are made (the big DNG's takes a decode of the file).
constexpr int kThumbnailPolls = 2400;
// The share of sampled pixels that differ from the first one for a picture to count as a photo.
constexpr double kPhotoShare = 0.2;

// The colour-chart sample's sensor data tiled to 6000 × 4000 and written as a DNG at `to`; false when
// the sample cannot be read.
bool write_big_dng(const fs::path& to) {
    std::ifstream in(testing::sample_dir() / kKinds[std::size(kKinds) - 1], std::ios::binary);
    const std::vector<std::uint8_t> chart{std::istreambuf_iterator<char>(in), {}};
    auto decoded = raw::decode(chart);
    if (!decoded) return false;
    raw::dngwrite::DngOptions options;
    options.compression = kLosslessJpeg;
    auto bytes = raw::dngwrite::write_dng(raw::testing::tiled(*decoded, kBigWidth, kBigHeight), options);
    if (!bytes) return false;
    fs::create_directories(to.parent_path());
    std::ofstream out(to, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return static_cast<bool>(out);
}

// The files of the preview disk cache.
std::size_t cached_previews(const fs::path& library) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(library / "thumbs", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".jpg") ++n;
    return n;
}

// The share of every 97th pixel that differs from the first pixel.
double variety(const testing::Screen& s) {
    constexpr std::size_t kStep = 97;
    const std::size_t n = std::size_t{s.width} * s.height;
    if (n == 0) return 0.0;
    std::size_t seen = 0, other = 0;
    for (std::size_t i = 0; i < n; i += kStep, ++seen)
        if (s.at(static_cast<std::uint32_t>(i % s.width), static_cast<std::uint32_t>(i / s.width)) !=
            s.at(0, 0))
            ++other;
    return static_cast<double>(other) / static_cast<double>(seen);
}

// A library of every kind of photo (the orientation set, HEIC, JPEG XL, a small DNG; AVIF refused) and a
// 24-megapixel DNG: its progressive render and a slider drag that leaves the preview disk cache alone, its
// clipping frames at +3 EV, each kind in the loupe, a survey of 12, and the second window closed by its close
// button.
TEST(LoupeProgram, EveryKindOfPhotoTheBigDngsProgressiveRenderAndTheSecondWindow) {
    testing::DrivenLibrary lib;
    std::string paths;
    for (const char* k : kKinds) {
        if (!fs::exists(testing::sample_dir() / k)) GTEST_SKIP() << k << " not found";
        paths += fmt::format("\"{}\",", lib.copy_sample(k).string());
    }
    const fs::path big = lib.home.path / "originals" / "chart-24mp.dng";
    ASSERT_TRUE(write_big_dng(big));
    paths += fmt::format("\"{}\"", big.string());
    const std::string added =
        lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n" +
                  fmt::format(R"({{"step":"select","ids":[{0}],"active":{0}}})", kBigDngId) + "\n");
    ASSERT_NE(added.find(fmt::format(",{}]", kBigDngId)), std::string::npos) << added;
    // The program starts in the grid: a loupe that showed the big DNG from the start would have made its
    // render before the grid below, however soon the grid is asked for.
    const fs::path settings = lib.settings_dir() / "ui.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"view":"photoGrid"})";
    LoupeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);

    // The grid first, until every photo's thumbnail is made: the big DNG has no embedded preview, so its
    // quick picture and its render both decode the whole file, and either may arrive first; its thumbnail,
    // shown as the user comes from the grid, is there at once.
    r.ok("ui.set", R"({"view":"photoGrid"})");
    const std::size_t photos = std::size(kKinds) + 1;
    r.UiRemote::inspect_until(
        [&](const json::Value& v) {
            return cached_previews(lib.dir) >= photos && at(v, {"perf", "rendersInFlight"}) == json::Value(0);
        },
        kThumbnailPolls);
    ASSERT_GE(cached_previews(lib.dir), photos) << "the grid's thumbnails were not made";
    r.ok("ui.set",
         R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true,"infoOverlay":"off"})");

    // A quick picture of the big DNG (its thumbnail, or a small decode) before the render.
    std::vector<std::string> words;
    for (int i = 0; i < kRenderPolls; ++i) {
        const json::Value v = r.ok("ui.inspect");
        const json::Value w = at(v, {"loupe", "source"});
        if (at(v, {"loupe", "photo"}) == json::Value(kBigDngId) && w.is_string() && w.as_string() != "none" &&
            (words.empty() || words.back() != w.as_string()))
            words.push_back(w.as_string());
        if (w == json::Value("render")) break;
        // Each request is answered on the next frame: no pause, so that a quick picture shown for a
        // frame or two before the render is seen.
    }
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back(), "render");
    EXPECT_TRUE(
        std::set<std::string>({"cached", "embedded", "small", "preview", "thumb"}).contains(words.front()))
        << fmt::format("{}", fmt::join(words, " "));
    rendered(r);
    r.shot("dng-24mp");

    // A drag of Exposure to +3: each step rendered, nothing written to the preview disk cache (the
    // filmstrip's thumbnail of the photo waits for the drag's end too); after it the settled render is
    // written.
    r.ok("ui.set", R"({"filmstrip":true})");
    rendered(r);
    const std::size_t before_drag = cached_previews(lib.dir);
    r.command("develop.beginInteraction", R"({"label":"Exposure"})");
    for (const double ev : {1.0, 2.0, 3.0}) {
        r.command("develop.set", fmt::format(R"({{"control":"light.exposure","value":{}}})", ev));
        r.settle(2);
        rendered(r);
    }
    EXPECT_EQ(cached_previews(lib.dir), before_drag) << "the drag wrote to the preview disk cache";
    r.command("develop.endInteraction");
    rendered(r);
    EXPECT_GT(
        r.until([&] { return cached_previews(lib.dir); }, [&](std::size_t n) { return n > before_drag; }),
        before_drag);
    r.ok("ui.set", R"({"filmstrip":false})");
    rendered(r);
    r.ok("ui.set", R"({"showClipping":true})");
    r.settle(3);
    r.shot("dng-exposure3-clipping");
    r.ok("ui.set", R"({"showClipping":false})");

    // The AVIF samples are refused at import with their reason, and nothing is added for them (after the
    // big DNG's quick picture, which an import before it would outrun).
    std::string avifs;
    std::size_t avif_count = 0;
    for (const char* a : {"avif/immich_8bit-sRGB.avif", "avif/libvips_avif-orientation-6.avif"})
        if (fs::exists(testing::sample_dir() / a)) {
            avifs += fmt::format("{}\"{}\"", avifs.empty() ? "" : ",", lib.copy_sample(a).string());
            ++avif_count;
        }
    if (avif_count > 0) {
        const json::Value refused = r.command("library.import", fmt::format(R"({{"paths":[{}]}})", avifs));
        EXPECT_TRUE(at(refused, {"imported"}).as_array().empty()) << json::to_string(refused);
        const json::Value failed = at(refused, {"failed"});
        ASSERT_EQ(failed.as_array().size(), avif_count) << json::to_string(refused);
        for (const auto& f : failed.as_array())
            EXPECT_EQ(f.as_array().at(1), json::Value("Avif files are not supported yet"))
                << json::to_string(f);
    }

    // HEIC and JPEG XL in the loupe, the orientation set in a survey of 12.
    for (const auto& [id, name] : {std::pair{kHeicId, "heic"}, std::pair{kJxlId, "jxl"}}) {
        r.command("library.select", fmt::format(R"({{"ids":[{}]}})", id));
        r.inspect_until([&](const json::Value& v) { return at(v, {"loupe", "photo"}) == json::Value(id); });
        rendered(r);
        EXPECT_EQ(at(r.ok("ui.inspect"), {"loupe", "source"}), json::Value("render")) << name;
        r.shot(name);
    }
    std::vector<int> twelve(kSurveyed);
    std::iota(twelve.begin(), twelve.end(), 1);
    r.command("library.select", fmt::format(R"({{"ids":[{}]}})", fmt::join(twelve, ",")));
    EXPECT_EQ(num(at(r.command("view.survey"), {"photos"})), static_cast<double>(kSurveyed));
    for (const int id : twelve) ASSERT_TRUE(r.wait_for(fmt::format("cull:{}", id))) << id;
    r.settle(3);
    r.shot("survey-12");

    // The second window: opened by its command, closed by its close button.
    r.ok("ui.set", R"({"view":"detail"})");
    r.command("library.select", R"({"ids":[1]})");
    EXPECT_EQ(json::to_string(r.command("view.secondWindow")), R"({"show":true})");
    if (testing::window_run()) {
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        const ::Window second = r.until(
            [&] { return testing::find_x_window(d, DefaultRootWindow(d), testing::kSecondWindowTitle); },
            [](::Window w) { return w != 0; });
        ASSERT_NE(second, 0u);
        // Its picture: the photo, not one colour.
        const fs::path dump = lib.home.path / "second.xwd";
        double photo = 0.0;
        for (int i = 0; i < kPolls / 10 && photo < kPhotoShare; ++i) {
            r.frames(2);
            const auto run =
                testing::shell(fmt::format("xwd -silent -id {} -out '{}'", second, dump.string()));
            std::ifstream in(dump, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            if (const auto screen = testing::read_xwd(bytes); run.status == 0 && screen)
                photo = variety(*screen);
        }
        EXPECT_GT(photo, kPhotoShare);
        if (const char* dir = std::getenv("VM_ARTIFACT_DIR"); dir != nullptr && fs::exists(dump))
            fs::copy_file(dump, fs::path(dir) / "loupe-second-window.xwd",
                          fs::copy_options::overwrite_existing);
        testing::send_close(d, second);
        EXPECT_EQ(at(r.inspect_until([](const json::Value& v) {
                      return at(v, {"ui", "secondWindow"}) == json::Value(false);
                  }),
                     {"ui", "secondWindow"}),
                  json::Value(false));
        XCloseDisplay(d);
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A JPEG original cut to a third while it is shown: Photo → Reload from Disk, chosen with real clicks in
// the window, answers by "This photo can't be opened" with the reason in the loupe, the old picture gone
// from under it, and so does the loupe after a restart, where it would otherwise show the top third and
// grey below it.
TEST(LoupeProgram, ADamagedOriginalShowsThePlateAfterReloadAndAfterRestart) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    LoupeLibrary lib;
    static constexpr std::array<const char*, 1> kOne{"jpeg/IMG_5910.jpg"};
    if (!testing::fill_samples(lib, kOne))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path original = lib.copy_sample(kOne[0]);
    constexpr std::uint8_t kDarkLevel = 70;
    const auto plate_shown = [&](LoupeRemote& r, const char* when) {
        // Nothing of the picture the file held before is drawn under the failure.
        const json::Value loupe = at(r.inspect_until([](const json::Value& v) {
            return at(v, {"loupe", "failure"}).is_string() &&
                   at(v, {"loupe", "source"}) == json::Value("none");
        }),
                                     {"loupe"});
        ASSERT_TRUE(at(loupe, {"failure"}).is_string()) << when << ": " << json::to_string(loupe);
        EXPECT_EQ(at(loupe, {"source"}), json::Value("none")) << when << ": " << json::to_string(loupe);
        EXPECT_NE(at(loupe, {"failure"}).as_string().find("Premature end of JPEG file"), std::string::npos)
            << when << ": " << json::to_string(loupe);
        const auto plate = r.wait_for("notice:cantOpen:loupe");
        ASSERT_TRUE(plate) << when;
        // The plate is drawn in the window: nearly all of its pixels are of its dark fill (it lets a tenth of
        // the picture under it through), where the photo's leaves, or the grey of a picture decoded from a
        // third of its file, are bright.
        testing::XInput x(kTitle);
        ASSERT_TRUE(x.ok());
        r.frames(3);
        const auto screen = x.capture();
        ASSERT_TRUE(screen);
        std::size_t pixels = 0, dark = 0;
        const auto x0 = static_cast<std::uint32_t>(std::max(0.0f, (*plate)[0]));
        const auto y0 = static_cast<std::uint32_t>(std::max(0.0f, (*plate)[1]));
        for (std::uint32_t y = y0; y < std::min<std::uint32_t>(screen->height, y0 + (*plate)[3]); ++y)
            for (std::uint32_t px = x0; px < std::min<std::uint32_t>(screen->width, x0 + (*plate)[2]); ++px) {
                const auto c = screen->at(px, y);
                ++pixels;
                dark += std::max({c[0], c[1], c[2]}) <= kDarkLevel ? 1 : 0;
            }
        ASSERT_GT(pixels, 1000u) << when;
        EXPECT_GT(static_cast<double>(dark) / static_cast<double>(pixels), 0.8) << when;
        EXPECT_LT(dark, pixels) << when << ": no text on the plate";
        r.shot(fmt::format("damaged-{}", when));
    };
    {
        LoupeRemote r(lib.start_ui(true));
        ASSERT_TRUE(r.client);
        r.ok("ui.set", R"({"view":"detail","zoom":"fit"})");
        const json::Value shown = r.inspect_until([](const json::Value& v) {
            return at(v, {"loupe", "source"}) == json::Value("render");
        });
        ASSERT_EQ(at(shown, {"loupe", "source"}), json::Value("render"));
        EXPECT_TRUE(at(shown, {"loupe", "failure"}).is_null());
        fs::resize_file(original, fs::file_size(original) / 3);

        ASSERT_TRUE(choose_reload(r)) << "no Photo menu or no Reload from Disk row in it";
        plate_shown(r, "reload");
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
    LoupeRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","zoom":"fit"})");
    plate_shown(r, "restart");
}

// A JPEG shown in an earlier session, so that its view waits in the preview cache, shown again and cut to a
// third: Photo → Reload from Disk, chosen with real clicks, leaves no picture of the file it held in the
// loupe under "This photo can't be opened", fitted and at 100 %, at two window sizes.
TEST(LoupeProgram, AReloadedDamagedOriginalKeepsNoPictureOfItsOldFile) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    struct Case {
        const char* zoom;
        int width;
        int height;
    };
    constexpr std::array<Case, 2> kCases{{{R"("fit")", 1366, 768}, {R"({"percent":100})", 1920, 1080}}};
    static constexpr std::array<const char*, 1> kOne{"jpeg/IMG_5910.jpg"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(fmt::format("zoom {} at {} × {}", c.zoom, c.width, c.height));
        LoupeLibrary lib;
        if (!testing::fill_samples(lib, kOne))
            GTEST_SKIP() << "samples not found under " << testing::sample_dir();
        const fs::path original = lib.copy_sample(kOne[0]);
        const std::string view = fmt::format(R"({{"view":"detail","zoom":{},"right":"none"}})", c.zoom);
        const auto rendered = [](const json::Value& v) {
            return at(v, {"loupe", "source"}) == json::Value("render");
        };
        {
            LoupeRemote r(lib.start_ui(true));
            ASSERT_TRUE(r.client);
            r.ok("ui.set", view);
            ASSERT_EQ(at(r.inspect_until(rendered), {"loupe", "source"}), json::Value("render"));
            r.ok("app.quit");
            EXPECT_EQ(r.program->wait(), 0) << r.program->err();
        }
        LoupeRemote r(lib.start_ui(true));
        ASSERT_TRUE(r.client);
        r.ok("ui.resize", fmt::format(R"({{"width":{},"height":{}}})", c.width, c.height));
        const std::string size = fmt::format("[{}.0,{}.0]", c.width, c.height);
        r.inspect_until([&](const json::Value& v) { return json::to_string(at(v, {"window"})) == size; });
        r.ok("ui.set", view);
        ASSERT_EQ(at(r.inspect_until(rendered), {"loupe", "source"}), json::Value("render"));
        fs::resize_file(original, fs::file_size(original) / 3);
        ASSERT_TRUE(choose_reload(r)) << "no Photo menu or no Reload from Disk row in it";
        const json::Value loupe = at(r.inspect_until([](const json::Value& v) {
            return at(v, {"loupe", "failure"}).is_string() &&
                   at(v, {"loupe", "source"}) == json::Value("none");
        }),
                                     {"loupe"});
        EXPECT_TRUE(at(loupe, {"failure"}).is_string()) << json::to_string(loupe);
        EXPECT_EQ(json::to_string(at(loupe, {"source"})), R"("none")")
            << "a picture of the file before the reload is drawn under the failure: "
            << json::to_string(loupe);
        r.shot(fmt::format("reloaded-damaged-{}x{}", c.width, c.height));
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
}

// A portrait whose file names two faces, shown in the French window with its face boxes and cut to a third:
// Photo → Recharger depuis le disque, chosen with real clicks, puts "Cette photo ne peut pas être ouverte"
// in place of the picture with its reason in French, and nothing of the picture is drawn over the plate (no
// face box, label or handle), at two window sizes. The control channel still gives the reason in English.
TEST(LoupeProgram, TheDamagedPlateSaysWhyInFrenchWithNothingOfThePictureOverIt) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    constexpr std::array<const char*, 1> kPortrait{"jpeg/immich_portrait_mwg_faces.jpg"};
    constexpr std::string_view kTitleFr = "Cette photo ne peut pas être ouverte";
    constexpr std::string_view kReasonFr = "données Jpeg malformées : fin prématurée du fichier JPEG";
    constexpr std::string_view kReasonEn = "malformed Jpeg data: Premature end of JPEG file";
    constexpr std::array<std::string_view, 3> kFaceWidgets{"regionLabel:", "regionHandle:", "regionRemove:"};
    constexpr std::array<std::pair<int, int>, 2> kSizes{{{1366, 768}, {1920, 1080}}};
    const auto face_widgets = [&](const json::Value& list) {
        std::vector<std::string> found;
        for (const auto& w : list.as_array()) {
            const std::string id = at(w, {"id"}).as_string();
            for (const std::string_view prefix : kFaceWidgets)
                if (id.starts_with(prefix)) found.push_back(id);
        }
        return found;
    };
    for (const auto& [width, height] : kSizes) {
        SCOPED_TRACE(fmt::format("{} × {}", width, height));
        LoupeLibrary lib;
        if (!fs::exists(testing::sample_dir() / kPortrait[0]))
            GTEST_SKIP() << "samples not found under " << testing::sample_dir();
        const fs::path portrait = lib.copy_sample(kPortrait[0]);
        LoupeRemote r(lib.start_ui(true, "fr"));
        ASSERT_TRUE(r.client);
        // Imported by the program, which reads the face regions its file names.
        r.command("library.import", fmt::format(R"({{"paths":["{}"]}})", portrait.string()));
        r.command("library.select", R"({"ids":[1]})");
        r.ok("ui.resize", fmt::format(R"({{"width":{},"height":{}}})", width, height));
        const std::string size = fmt::format("[{}.0,{}.0]", width, height);
        r.inspect_until([&](const json::Value& v) { return json::to_string(at(v, {"window"})) == size; });
        r.ok("ui.set", R"({"view":"detail","zoom":"fit","faceBoxes":true})");
        r.inspect_until([](const json::Value& v) {
            return at(v, {"loupe", "source"}) == json::Value("render");
        });
        ASSERT_TRUE(r.wait_for("regionLabel:0")) << "no face box over the picture before the cut";
        fs::resize_file(portrait, fs::file_size(portrait) / 3);

        ASSERT_TRUE(choose_reload(r)) << "no Photo menu or no Reload from Disk row in it";
        const json::Value loupe = at(r.inspect_until([](const json::Value& v) {
            return at(v, {"loupe", "source"}) == json::Value("none") &&
                   at(v, {"loupe", "failure"}).is_string();
        }),
                                     {"loupe"});
        EXPECT_EQ(at(loupe, {"failure"}), json::Value(kReasonEn)) << json::to_string(loupe);
        ASSERT_TRUE(r.wait_for("notice:cantOpen:loupe"));
        // A few frames after the plate came: the widgets and the texts drawn over the canvas.
        r.frames(3);
        EXPECT_EQ(face_widgets(r.ok("ui.widgets")), std::vector<std::string>{})
            << "the picture's face boxes are drawn over the plate";
        const json::Value drawn = at(r.ok("ui.inspect"), {"texts"});
        std::vector<std::string> texts;
        for (const auto& t : drawn.as_array()) texts.push_back(at(t, {"text"}).as_string());
        EXPECT_NE(std::find(texts.begin(), texts.end(), kTitleFr), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), kReasonFr), texts.end())
            << "the plate's reason is not in French: " << fmt::format("{}", fmt::join(texts, " | "));
        r.shot(fmt::format("damaged-fr-{}x{}", width, height));
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
}

// The chart DNG cut to 30 %, as a partly copied card leaves it: imported and shown (the rows it holds, black
// below), marked damaged with the rows it holds in the inspection, the Info panel and on the loupe, and
// refused for a DNG export with the same text, after a restart too (the conversion, which leaves a DNG
// as it is, refuses a cut maker raw with it: engine_dng_tests).
TEST(LoupeProgram, ARawCutShortIsShownMarkedDamagedAndRefusedForDng) {
    LoupeLibrary lib;
    const fs::path chart =
        testing::sample_dir() / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    if (!fs::exists(chart)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path cut = lib.home.path / "card" / "CHART.dng";
    fs::create_directories(cut.parent_path());
    fs::copy_file(chart, cut);
    fs::resize_file(cut, fs::file_size(cut) * 3 / 10);
    EXPECT_EQ(lib.drive(fmt::format(R"({{"step":"addFiles","paths":["{}"]}})", cut.string()) + "\n" +
                        R"({"step":"select","ids":[1],"active":1})" + "\n"),
              "{\"ok\":[1]}\n{\"ok\":null}\n");
    const auto marked = [&](LoupeRemote& r, const char* when) {
        r.ok("ui.set", R"({"view":"detail","zoom":"fit","right":"info"})");
        const json::Value shown = r.inspect_until([](const json::Value& v) {
            return at(v, {"loupe", "source"}) == json::Value("render");
        });
        EXPECT_EQ(at(shown, {"loupe", "source"}), json::Value("render")) << when;
        EXPECT_TRUE(at(shown, {"loupe", "failure"}).is_null()) << when;
        const json::Value photo = r.command("photo.inspect", R"({"id":1})");
        ASSERT_TRUE(at(photo, {"damaged"}).is_string()) << when << ": " << json::to_string(photo);
        const std::string why = at(photo, {"damaged"}).as_string();
        EXPECT_TRUE(why.starts_with("the file ends before its picture data: ")) << why;
        EXPECT_TRUE(why.ends_with(" of 1182 rows")) << why;
        EXPECT_TRUE(r.has_widget("notice:damaged:loupe")) << when;
        EXPECT_TRUE(r.has_widget("notice:damaged:info")) << when;
        r.shot(fmt::format("cut-raw-{}", when));
        const fs::path out = lib.home.path / "out" / when;
        const json::Value exported = r.call(
            "command",
            fmt::format(R"({{"command":"app.export","params":{{"ids":[1],"dir":"{}","format":"dng"}}}})",
                        out.string()));
        EXPECT_NE(json::to_string(exported).find(why), std::string::npos) << json::to_string(exported);
        EXPECT_FALSE(fs::exists(out / "CHART.dng"));
        EXPECT_EQ(std::distance(fs::directory_iterator(cut.parent_path()), fs::directory_iterator()), 1)
            << "a DNG was written beside the cut raw";
    };
    {
        LoupeRemote r(lib.start_ui(testing::window_run()));
        ASSERT_TRUE(r.client);
        marked(r, "import");
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
    {
        LoupeRemote r(lib.start_ui(testing::window_run()));
        ASSERT_TRUE(r.client);
        marked(r, "restart");
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
    // In French the loupe's pill and the Info panel's notice say why in French; the inspection keeps the
    // engine's English. (The settings file keeps the language of the runs before.)
    LoupeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"language":"fr","view":"detail","zoom":"fit","right":"info"})");
    ASSERT_TRUE(r.has_widget("notice:damaged:loupe"));
    ASSERT_TRUE(r.has_widget("notice:damaged:info"));
    r.frames(3);
    const json::Value drawn = at(r.ok("ui.inspect"), {"texts"});
    std::string texts;
    for (const auto& t : drawn.as_array()) texts += at(t, {"text"}).as_string() + " ";
    EXPECT_NE(texts.find("Fichier endommagé — le fichier s'arrête avant la fin de ses données d'image : "),
              std::string::npos)
        << texts;
    EXPECT_NE(texts.find(" lignes sur 1182"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("the file ends"), std::string::npos) << texts;
    EXPECT_TRUE(
        at(r.command("photo.inspect", R"({"id":1})"), {"damaged"}).as_string().starts_with("the file ends"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A JPEG with 4 KiB of its picture data zeroed, as a failing card leaves one: shown on the loupe (libjpeg
// decodes on past the loss), marked damaged with libjpeg's warning in the inspection, the Info panel and
// on the loupe once decoded, and refused for a JPEG export with the same text.
TEST(LoupeProgram, AJpegThatLostDataIsShownMarkedDamagedAndRefusedForExport) {
    LoupeLibrary lib;
    const fs::path sample = testing::sample_dir() / "jpeg/IMG_5910.jpg";
    if (!fs::exists(sample)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path zeroed = lib.home.path / "card" / "ZEROED.jpg";
    fs::create_directories(zeroed.parent_path());
    std::string bytes = testing::slurp(sample);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), 4096, '\0');
    testing::spit(zeroed, bytes);
    EXPECT_EQ(lib.drive(fmt::format(R"({{"step":"addFiles","paths":["{}"]}})", zeroed.string()) + "\n" +
                        R"({"step":"select","ids":[1],"active":1})" + "\n"),
              "{\"ok\":[1]}\n{\"ok\":null}\n");
    LoupeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","right":"info"})");
    const json::Value shown = r.inspect_until([](const json::Value& v) {
        return at(v, {"loupe", "source"}) == json::Value("render");
    });
    EXPECT_EQ(at(shown, {"loupe", "source"}), json::Value("render"));
    EXPECT_TRUE(at(shown, {"loupe", "failure"}).is_null());
    const std::string why = "Corrupt JPEG data: 645 extraneous bytes before marker 0xd9";
    EXPECT_EQ(at(r.command("photo.inspect", R"({"id":1})"), {"damaged"}), json::Value(why));
    EXPECT_TRUE(r.has_widget("notice:damaged:loupe"));
    EXPECT_TRUE(r.has_widget("notice:damaged:info"));
    r.shot("zeroed-jpeg");
    const fs::path out = lib.home.path / "out";
    const json::Value exported =
        r.call("command",
               fmt::format(R"({{"command":"app.export","params":{{"ids":[1],"dir":"{}","format":"jpeg"}}}})",
                           out.string()));
    EXPECT_NE(json::to_string(exported).find(why), std::string::npos) << json::to_string(exported);
    EXPECT_FALSE(fs::exists(out / "ZEROED.jpg"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::loupe_program_test
