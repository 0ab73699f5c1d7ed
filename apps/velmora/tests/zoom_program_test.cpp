// The loupe at 100 % in the real window under Xvfb: every pixel of the photo in view is the photo's own,
// whatever the photo's width, the window's size, the side panels and where the photo is panned to; read
// back from the window's pixels against the photo's full-size export.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "big_raw.hpp"
#include "detail_photos.hpp"
#include "png_screen.hpp"
#include "ui_remote.hpp"
// Xlib last: its macros (None, Status, Window…) would clash with the names above.
#include "x_input.hpp"
#undef None
#undef Status

namespace vm::app::zoom_program_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "Orvane Kestrane Ruzidav";
constexpr int kPolls = 600;
// Longer than the loupe's settling after a gesture (a quarter of a second), so that two looks this far
// apart that find the same region window find the one it settled on.
constexpr auto kSettled = std::chrono::milliseconds(400);

using testing::at;

double num(const json::Value& v) {
    return v.is_number() ? v.number_as_f64() : -1.0;
}

std::array<float, 4> rect_of(const json::Value& v) {
    std::array<float, 4> r{};
    if (!v.is_array() || v.as_array().size() != 4) return r;
    for (std::size_t i = 0; i < 4; ++i) r[i] = static_cast<float>(num(v.as_array()[i]));
    return r;
}

using testing::DetailPhoto;
// The first is a real sample; the others are made with detail down to single pixels.
constexpr DetailPhoto kPhotos[] = {{"IMG_5910", 1394, 930},
                                   {"detail-2049", 2049, 1366},
                                   {"detail-3000", 3000, 2000},
                                   {"detail-6000", 6000, 4000}};

struct WindowSize {
    int width, height;
};
constexpr WindowSize kWindows[] = {{1366, 768}, {1920, 1080}, {2001, 1199}, {2560, 1440}};

struct Panels {
    const char* name;
    const char* ui;
};
// Closed, and both open at widths that leave the view an odd number of pixels wide.
constexpr Panels kPanels[] = {
    {"closed", R"({"leftPanel":false,"right":"none"})"},
    {"open", R"({"leftPanel":true,"leftWidth":231,"right":"edit","rightWidth":283})"},
};

// Where the photo is panned to: as the click to 100 % at its centre left it, or dragged as far as it goes
// to show its left or its right end.
enum class Pan { middle, left, right };
constexpr Pan kPans[] = {Pan::middle, Pan::left, Pan::right};
const char* name_of(Pan p) {
    return p == Pan::middle ? "middle" : p == Pan::left ? "left" : "right";
}

// The cases run by default, a photo width and a window width each: every photo width and every window
// width comes in; the photo one column wider than the painter's 2048 px, photos whose window at 100 %
// needs more than 2048 px once its start is rounded down to a block (3000 at 2001, 6000 at 1920) or for
// the view's own width (6000 at 2560), and the narrowest photo in the narrowest window.
// VM_ZOOM_FULL_TABLE=1 runs every photo at every window size.
constexpr std::array<std::uint32_t, 2> kDefaultCases[] = {
    {1394, 1366}, {2049, 2001}, {3000, 2001}, {6000, 1920}, {6000, 2560}};

bool in_default_table(std::uint32_t photo, int window) {
    return std::any_of(std::begin(kDefaultCases), std::end(kDefaultCases), [&](const auto& c) {
        return c[0] == photo && c[1] == static_cast<std::uint32_t>(window);
    });
}

void rendered(testing::UiRemote& r) {
    r.inspect_until(
        [](const json::Value& v) {
            return at(v, {"loupe", "source"}) == json::Value("render") &&
                   at(v, {"loupe", "pending"}) == json::Value(false) &&
                   at(v, {"perf", "rendersInFlight"}) == json::Value(0);
        },
        kPolls);
}

// Waits until the photo stays in place, its renders are in and drawn, and its region window stays the
// same over the loupe's settling time.
void settled(testing::UiRemote& r) {
    std::string last;
    for (int i = 0; i < kPolls / 10; ++i) {
        r.frames(2);
        rendered(r);
        r.frames(3);
        const json::Value v = r.ok("ui.inspect");
        std::string now = json::to_string(at(v, {"imageRect"})) + json::to_string(at(v, {"loupe", "region"}));
        if (now == last) return;
        last = std::move(now);
        std::this_thread::sleep_for(kSettled);
    }
}

// A drag across the view at its middle height, from near one side to near the other (towards the right
// when `rightwards`), in steps a person's hand makes; `view` in window pixels.
void drag_across(testing::XInput& x, const std::array<double, 4>& view, bool rightwards) {
    constexpr int kSteps = 12;
    constexpr double kInset = 40.0;
    const double from = rightwards ? view[0] + kInset : view[0] + view[2] - kInset;
    const double to = rightwards ? view[0] + view[2] - kInset : view[0] + kInset;
    const double y = view[1] + view[3] / 2;
    x.move(from, y);
    x.button(Button1, true);
    for (int i = 1; i <= kSteps; ++i) x.move(from + (to - from) * i / kSteps, y);
    x.button(Button1, false);
}

// At 100 % every pixel of the photo that the view shows is the photo's own: the real window at four sizes,
// with the side panels closed and open, photos from 1394 to 6000 pixels wide clicked to 100 % at their
// centre and dragged to show their left and right ends; the window's pixels over the photo compared with
// its full-size export, no difference at all. The cases that differ are kept under artifacts/.
TEST(ZoomProgram, AtOneHundredPercentTheWholeViewShowsThePhotosOwnPixelsAtEveryPhotoAndWindowSize) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    const bool full_table = std::getenv("VM_ZOOM_FULL_TABLE") != nullptr;
    testing::DrivenLibrary lib;
    if (!fs::exists(testing::sample_dir() / testing::kDetailSampleFile))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const std::string paths = testing::detail_photo_paths(lib, kPhotos);
    ASSERT_FALSE(paths.empty()) << "the detail pictures are written";
    EXPECT_EQ(lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n"),
              "{\"ok\":[1,2,3,4]}\n");
    testing::UiRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    const char* artifacts = std::getenv("VM_ARTIFACT_DIR");
    if (artifacts != nullptr) fs::create_directories(artifacts);
    testing::XInput x(kTitle);
    ASSERT_TRUE(x.ok());
    const auto [screen_width, screen_height] = x.screen_size();
    ASSERT_GE(screen_width, kWindows[std::size(kWindows) - 1].width) << "the screen holds the largest window";
    ASSERT_GE(screen_height, kWindows[std::size(kWindows) - 1].height)
        << "the screen holds the largest window";
    const double ppp = num(at(r.ok("ui.inspect"), {"pixelsPerPoint"}));
    ASSERT_GT(ppp, 0.0);

    std::size_t cases = 0;
    for (std::size_t id = 1; id <= std::size(kPhotos); ++id) {
        const DetailPhoto& p = kPhotos[id - 1];
        const auto exported = testing::exported_detail(r, lib.home.path, id, p);
        ASSERT_TRUE(exported) << "the export of " << p.name;
        ASSERT_EQ(exported->width, p.width);
        ASSERT_EQ(exported->height, p.height);
        r.command("library.select", fmt::format(R"({{"ids":[{}]}})", id));
        for (const WindowSize& size : kWindows) {
            if (!full_table && !in_default_table(p.width, size.width)) continue;
            x.place(0, 0, size.width, size.height);
            const std::string window = fmt::format("[{}.0,{}.0]", size.width / ppp, size.height / ppp);
            ASSERT_EQ(json::to_string(at(r.inspect_until(
                                             [&](const json::Value& v) {
                                                 return json::to_string(at(v, {"window"})) == window;
                                             },
                                             kPolls),
                                         {"window"})),
                      window);
            for (const Panels& panels : kPanels)
                for (const Pan pan : kPans) {
                    const std::string label = fmt::format("{} at {}x{}, panels {}, panned {}", p.name,
                                                          size.width, size.height, panels.name, name_of(pan));
                    SCOPED_TRACE(label);
                    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true,)"
                                   R"("infoOverlay":"off","navigator":false})");
                    r.ok("ui.set", panels.ui);
                    settled(r);
                    const json::Value fit = r.ok("ui.inspect");
                    const auto image = rect_of(at(fit, {"imageRect"}));
                    const double cx = ppp * (image[0] + image[2] / 2), cy = ppp * (image[1] + image[3] / 2);
                    x.click(cx, cy);
                    const json::Value zoomed = r.inspect_until(
                        [](const json::Value& v) {
                            return at(v, {"ui", "zoom", "percent"}).is_number();
                        },
                        kPolls);
                    ASSERT_EQ(num(at(zoomed, {"ui", "zoom", "percent"})), 100.0)
                        << json::to_string(at(zoomed, {"ui", "zoom"}));
                    settled(r);
                    const auto view = rect_of(at(r.ok("ui.inspect"), {"canvasRect"}));
                    if (pan != Pan::middle) {
                        // A photo narrower than the view does not pan: it stays where the click put it.
                        if (static_cast<double>(view[2]) * ppp >= p.width) continue;
                        // Dragged across the view until the photo's end comes into view.
                        constexpr int kMaxDrags = 8;
                        const std::array<double, 4> pixels{ppp * view[0], ppp * view[1], ppp * view[2],
                                                           ppp * view[3]};
                        for (int i = 0; i < kMaxDrags; ++i) {
                            const auto at_now = rect_of(at(r.ok("ui.inspect"), {"imageRect"}));
                            if (pan == Pan::left ? at_now[0] > view[0]
                                                 : at_now[0] + at_now[2] < view[0] + view[2])
                                break;
                            drag_across(x, pixels, pan == Pan::left);
                            r.frames(3);
                        }
                    }
                    settled(r);
                    const json::Value shown = r.ok("ui.inspect");
                    ASSERT_EQ(num(at(shown, {"ui", "zoom", "percent"})), 100.0);
                    const auto photo = rect_of(at(shown, {"imageRect"}));
                    EXPECT_NEAR(photo[2] * ppp, static_cast<float>(p.width), 0.5f);
                    if (pan == Pan::left) {
                        EXPECT_GT(photo[0], view[0]) << "its left end is in view";
                    } else if (pan == Pan::right) {
                        EXPECT_LT(photo[0] + photo[2], view[0] + view[2]) << "its right end is in view";
                    }
                    const auto screen = x.capture();
                    ASSERT_TRUE(screen);
                    const std::uint64_t resident = testing::status_bytes(r.program->pid(), "VmRSS");

                    // Every pixel of the window over the photo inside the view. The window's pixel (x, y)
                    // shows the photo's pixel under its centre.
                    const double x0 = ppp * std::max(view[0], photo[0]);
                    const double y0 = ppp * std::max(view[1], photo[1]);
                    const double x1 = ppp * std::min(view[0] + view[2], photo[0] + photo[2]);
                    const double y1 = ppp * std::min(view[1] + view[3], photo[1] + photo[3]);
                    testing::Difference diff;
                    std::optional<std::uint32_t> first, last;  // the columns that differ, outermost
                    for (auto y = static_cast<std::uint32_t>(std::max(std::ceil(y0), 0.0));
                         y < std::min<double>(y1, screen->height); ++y)
                        for (auto sx = static_cast<std::uint32_t>(std::max(std::ceil(x0), 0.0));
                             sx < std::min<double>(x1, screen->width); ++sx) {
                            const double u = std::floor(sx + 0.5 - ppp * photo[0]);
                            const double v = std::floor(y + 0.5 - ppp * photo[1]);
                            if (u < 0.0 || v < 0.0 || u >= exported->width || v >= exported->height) continue;
                            const auto a = screen->at(sx, y);
                            const auto b =
                                exported->at(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v));
                            for (int c = 0; c < 3; ++c) {
                                diff.add(int{a[c]} - int{b[c]});
                                if (a[c] != b[c]) {
                                    first = std::min(first.value_or(sx), sx);
                                    last = std::max(last.value_or(sx), sx);
                                }
                            }
                        }
                    const json::Value region = at(shown, {"loupe", "region"});
                    std::printf(
                        "[ %s ] image at (%.1f, %.1f), region %s, resident %.0f MB, "
                        "mean %.3f, p99 %zu over %llu values%s\n",
                        label.c_str(), ppp * photo[0], ppp * photo[1], json::to_string(region).c_str(),
                        static_cast<double>(resident) / 1e6, diff.mean(), diff.percentile(0.99),
                        static_cast<unsigned long long>(diff.total),
                        first ? fmt::format(", columns {}-{} differ", *first, *last).c_str() : "");
                    ++cases;
                    ASSERT_GT(diff.total, 3u * 200'000u) << "the photo covers most of the view";
                    EXPECT_EQ(diff.mean(), 0.0) << "mean difference from the export, in levels";
                    EXPECT_EQ(diff.percentile(0.99), 0u) << "99th percentile of the difference";
                    if (first && artifacts != nullptr)
                        testing::write_png(
                            *screen, fs::path(artifacts) / fmt::format("zoom-100-{}-{}x{}-{}-{}.png", p.name,
                                                                       size.width, size.height, panels.name,
                                                                       name_of(pan)));
                }
        }
    }
    std::printf("%zu cases, the program's resident high-water mark %.0f MB\n", cases,
                static_cast<double>(testing::status_bytes(r.program->pid(), "VmHWM")) / 1e6);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::zoom_program_test
