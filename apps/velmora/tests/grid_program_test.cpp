// The library grid end to end: the built program on a library of sample photos of five formats, driven
// over its control channel without a window and, in the run under Xvfb (VM_TEST_WINDOW=1), in its window.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <base/sanitizers.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "distinct_copies.hpp"
#include "one_core.hpp"
#include "sync_time.hpp"
#include "ui_remote.hpp"
#include "x_input.hpp"

namespace vm::app::grid_program_test {
namespace {

namespace fs = std::filesystem;

// A JPEG with EXIF orientation 6, a JPEG, HEIC, JPEG XL and a small DNG: ids 1 … 5 (this build does not
// read AVIF files).
constexpr std::array<const char*, 5> kGridSamples{
    "jpeg/exiftool_MWG.jpg", "jpeg/IMG_5910.jpg", "heic/exiv2_Stonehenge.heic", "jxl/immich_8bit-sRGB.jxl",
    "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng"};
constexpr int kPolls = 200;
constexpr auto kPollGap = std::chrono::milliseconds(50);

using testing::at;

struct GridLibrary : testing::DrivenLibrary {
    bool fill() { return testing::fill_samples(*this, kGridSamples); }
};

struct GridRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    static std::optional<std::array<float, 4>> rect_of(const json::Value& list, std::string_view name) {
        if (!list.is_array()) return std::nullopt;
        std::optional<std::array<float, 4>> found;
        for (const auto& w : list.as_array()) {
            if (at(w, {"id"}) != json::Value(name)) continue;
            const json::Value r = at(w, {"rect"});
            if (!r.is_array() || r.as_array().size() != 4) continue;
            std::array<float, 4> v{};
            for (std::size_t i = 0; i < 4; ++i) v[i] = static_cast<float>(r.as_array()[i].number_as_f64());
            found = v;
        }
        return found;
    }
    // The rectangle of a widget once it is on screen (or, with `present` false, once it is gone).
    std::optional<std::array<float, 4>> wait_for(std::string_view name, bool present = true) {
        for (int i = 0; i < kPolls; ++i) {
            const auto r = rect_of(ok("ui.widgets"), name);
            if (r.has_value() == present) return r;
            std::this_thread::sleep_for(kPollGap);
        }
        return std::nullopt;
    }
    // The rectangle of a widget once two looks in a row find it in the same place (a new pop-up is laid out
    // in its first frame and placed in the next).
    std::optional<std::array<float, 4>> wait_settled(std::string_view name) {
        std::optional<std::array<float, 4>> last;
        for (int i = 0; i < kPolls; ++i) {
            const auto now = rect_of(ok("ui.widgets"), name);
            if (now && last && *now == *last) return now;
            last = now;
            std::this_thread::sleep_for(kPollGap);
        }
        return std::nullopt;
    }
    json::Value inspect_until(const std::function<bool(const json::Value&)>& ready) {
        return UiRemote::inspect_until(ready, kPolls);
    }
    // The catalog's summary of one photo.
    json::Value photo(std::uint64_t id) {
        const json::Value r = ok("command", R"({"command":"catalog.query","params":{}})");
        const json::Value photos = at(r, {"photos"});
        if (!photos.is_array()) return json::Value();
        for (const auto& p : photos.as_array())
            if (at(p, {"id"}) == json::Value(id)) return p;
        return json::Value();
    }
    void click(std::string_view id, std::string_view mods = "") {
        ok("ui.clickWidget", fmt::format(R"({{"id":"{}"{}}})", id, mods));
    }
    void shot(std::string_view name) {
        const char* dir = std::getenv("VM_ARTIFACT_DIR");
        if (dir == nullptr) return;
        fs::create_directories(dir);
        const fs::path path =
            fs::path(dir) / fmt::format("grid-{}{}.png", name, testing::window_run() ? "-window" : "");
        ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
    }
};

TEST(GridProgram, ThumbsClicksKeysContextMenuAndBothGrids) {
    GridLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    GridRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid","thumbSize":160})");
    for (int id = 1; id <= 5; ++id) ASSERT_TRUE(r.wait_for(fmt::format("thumb:{}", id))) << id;
    EXPECT_TRUE(r.wait_for("grid:title"));
    EXPECT_TRUE(r.wait_for("grid:count"));
    const json::Value seen = r.ok("ui.inspect");
    EXPECT_TRUE(at(seen, {"canvasRect"}).is_array());
    EXPECT_TRUE(at(seen, {"scroll", "grid"}).is_number());

    // Clicks: plain replaces, Shift extends from the active photo, Command toggles.
    r.click("thumb:2");
    r.inspect_until([](const json::Value& v) { return at(v, {"active"}) == json::Value(2); });
    EXPECT_EQ(r.selection(), (std::vector<std::uint64_t>{2}));
    r.click("thumb:4", R"(,"shift":true)");
    r.inspect_until([](const json::Value& v) { return at(v, {"selection"}).as_array().size() == 3; });
    EXPECT_EQ(r.selection().size(), 3u);
    r.click("thumb:3", R"(,"cmd":true)");  // another cell: two clicks on one are a double-click
    r.inspect_until([](const json::Value& v) { return at(v, {"selection"}).as_array().size() == 2; });
    EXPECT_EQ(r.selection(), (std::vector<std::uint64_t>{2, 4}));
    r.click("thumb:2");
    r.inspect_until([](const json::Value& v) { return at(v, {"selection"}).as_array().size() == 1; });
    EXPECT_EQ(r.selection(), (std::vector<std::uint64_t>{2}));

    // Keys: Right and Left move the active photo along the grid; 3 rates it.
    r.ok("ui.key", R"({"key":"Right"})");
    const json::Value moved =
        r.inspect_until([](const json::Value& v) { return at(v, {"active"}) != json::Value(2); });
    ASSERT_NE(at(moved, {"active"}), json::Value(2)) << json::to_string(at(moved, {"active"}));
    r.ok("ui.key", R"({"key":"Left"})");
    const json::Value back =
        r.inspect_until([](const json::Value& v) { return at(v, {"active"}) == json::Value(2); });
    EXPECT_EQ(at(back, {"active"}), json::Value(2));
    EXPECT_TRUE(at(back, {"scroll", "grid"}).is_number());
    const std::uint64_t active = 2;
    r.ok("ui.key", R"({"key":"3"})");
    for (int i = 0; i < kPolls && at(r.photo(active), {"rating"}) != json::Value(3); ++i)
        std::this_thread::sleep_for(kPollGap);
    EXPECT_EQ(at(r.photo(active), {"rating"}), json::Value(3));
    // 6 labels red, P picks, X rejects, U clears the flag.
    const auto wait_photo = [&](std::uint64_t id, std::string_view key, const json::Value& want) {
        for (int i = 0; i < kPolls && at(r.photo(id), {key}) != want; ++i)
            std::this_thread::sleep_for(kPollGap);
        return at(r.photo(id), {key});
    };
    r.ok("ui.key", R"({"key":"6"})");
    EXPECT_EQ(wait_photo(active, "label", json::Value("red")), json::Value("red"));
    r.ok("ui.key", R"({"key":"X"})");
    EXPECT_EQ(wait_photo(active, "flag", json::Value("reject")), json::Value("reject"));
    r.ok("ui.key", R"({"key":"U"})");
    EXPECT_EQ(wait_photo(active, "flag", json::Value("none")), json::Value("none"));
    r.ok("ui.key", R"({"key":"P"})");
    EXPECT_EQ(wait_photo(active, "flag", json::Value("pick")), json::Value("pick"));
    r.shot("justified");

    // D opens the loupe; Escape comes back to the grid with the active photo's cell on screen.
    r.ok("ui.key", R"({"key":"D"})");
    EXPECT_EQ(at(r.inspect_until([](const json::Value& v) {
                  return at(v, {"ui", "view"}) == json::Value("detail");
              }),
                 {"ui", "view"}),
              json::Value("detail"));
    EXPECT_FALSE(r.wait_for("thumb:2", false).has_value());
    r.ok("ui.key", R"({"key":"Escape"})");
    EXPECT_TRUE(r.wait_for("thumb:2"));
    EXPECT_EQ(at(r.ok("ui.inspect"), {"active"}), json::Value(2));

    // Shift+4 rates and moves on to the next photo.
    r.ok("ui.key", R"({"key":"4","shift":true})");
    EXPECT_EQ(wait_photo(2, "rating", json::Value(4)), json::Value(4));
    EXPECT_EQ(at(r.inspect_until([](const json::Value& v) { return at(v, {"active"}) != json::Value(2); }),
                 {"active"}),
              json::Value(1));

    // S collapses the stack of the active photo, and expands it again.
    r.ok("command", R"({"command":"stack.group","params":{"ids":[3,4],"collapsed":false}})");
    ASSERT_TRUE(r.wait_for("stack:3"));
    r.ok("ui.key", R"({"key":"S"})");
    EXPECT_FALSE(r.wait_for("thumb:4", false).has_value());
    r.ok("ui.key", R"({"key":"S"})");
    EXPECT_TRUE(r.wait_for("thumb:4"));
    r.ok("command", R"({"command":"stack.ungroup","params":{"ids":[3]}})");  // the grid's order again
    EXPECT_FALSE(r.wait_for("stack:3", false).has_value());

    // The context menu on photo 5: it selects it, and Set Flag ▸ Pick flags it.
    const auto cell = r.wait_for("thumb:5");
    ASSERT_TRUE(cell);
    r.ok("ui.click", fmt::format(R"({{"x":{},"y":{},"button":"right"}})", (*cell)[0] + (*cell)[2] / 2,
                                 (*cell)[1] + (*cell)[3] / 2));
    ASSERT_TRUE(r.wait_settled("photomenu:Set Flag"));
    EXPECT_EQ(r.selection(), (std::vector<std::uint64_t>{5}));
    r.shot("context-menu");
    r.click("photomenu:Set Flag");
    ASSERT_TRUE(r.wait_settled("photomenu:Pick"));
    r.click("photomenu:Pick");
    for (int i = 0; i < kPolls && at(r.photo(5), {"flag"}) != json::Value("pick"); ++i)
        std::this_thread::sleep_for(kPollGap);
    EXPECT_EQ(at(r.photo(5), {"flag"}), json::Value("pick"));
    EXPECT_FALSE(r.wait_for("photomenu:Open in Detail", false).has_value());

    // Three selected cells dragged onto nothing: the selection and the catalog stay as they were.
    r.click("thumb:4");
    r.inspect_until([](const json::Value& v) {
        return at(v, {"selection"}) == json::Value(json::Array{json::Value(4)});
    });
    r.click("thumb:2", R"(,"shift":true)");
    r.inspect_until([](const json::Value& v) { return at(v, {"selection"}).as_array().size() == 3; });
    ASSERT_EQ(r.selection().size(), 3u);
    const json::Value catalog_before = r.ok("command", R"({"command":"catalog.query","params":{}})");
    r.ok("ui.dragWidget", R"({"id":"thumb:3","dy":500,"steps":8})");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(r.selection().size(), 3u);
    EXPECT_EQ(r.ok("command", R"({"command":"catalog.query","params":{}})"), catalog_before);

    // G: the square grid with its captions.
    r.ok("ui.key", R"({"key":"G"})");
    const json::Value square = r.inspect_until([](const json::Value& v) {
        return at(v, {"ui", "view"}) == json::Value("squareGrid");
    });
    EXPECT_EQ(at(square, {"ui", "view"}), json::Value("squareGrid"));
    ASSERT_TRUE(r.wait_for("thumb:5"));
    r.shot("square");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(GridProgram, AThumbnailThatFailsLeavesTheRestOfTheGridDrawn) {
    GridLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    // The HEIC file (photo 3) loses its content after the import: its render fails.
    std::filesystem::resize_file(lib.home.path / "originals" / kGridSamples[2], 64);
    GridRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid","thumbSize":160})");
    for (int id = 1; id <= 5; ++id) ASSERT_TRUE(r.wait_for(fmt::format("thumb:{}", id))) << id;
    // The four others get their thumbnails; the failed one stays a placeholder. The panels' pictures of the
    // active photo are textures too, and may come first: only thumbnails count, once none is in flight.
    const json::Value done = r.inspect_until([](const json::Value& v) {
        const json::Value n = at(v, {"perf", "thumbTextures"});
        return n.is_number() && n.number_as_f64() >= 4 && at(v, {"perf", "renderQueue"}) == json::Value(0) &&
               at(v, {"perf", "rendersInFlight"}) == json::Value(0);
    });
    EXPECT_EQ(at(done, {"perf", "thumbTextures"}), json::Value(4));
    r.shot("failed-thumbnail");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A walk down a grid of many photos with the wheel (the real wheel under Xvfb) leaves the textures of
// the thumbnails scrolled far past behind: the texture store holds the band around the screen and a
// bounded number of others, not a texture for every photo seen. Each step waits for the thumbnails the
// screen asks for, as a person looking at them would.
TEST(GridProgram, ThumbnailsScrolledFarPastLeaveTheTextureStore) {
    constexpr int kPhotos = 240;
    constexpr std::uint64_t kOffScreenBytes = std::uint64_t{64} << 20;  // the store's bound beyond the band
    constexpr int kBandScreens = 3;                                     // above, on and below the screen
    constexpr int kMostSteps = 400;
    constexpr int kStillAtBottom = 3;
    testing::DrivenLibrary lib;
    const std::optional<std::string> paths =
        testing::distinct_copies(lib.home.path / "originals", "jpeg/IMG_5910.jpg", kPhotos,
                                 [](int i) { return fmt::format("IMG_{:04}.jpg", i); });
    if (!paths) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", *paths) + "\n" +
              R"({"step":"select","ids":[1],"active":1})" + "\n");
    GridRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid","thumbSize":320})");
    const auto first = r.wait_for("thumb:1");
    ASSERT_TRUE(first);
    // The wheel turns over the grid: the pointer rests on the first thumbnail.
    const float px = (*first)[0] + (*first)[2] / 2, py = (*first)[1] + (*first)[3] / 2;
    std::unique_ptr<testing::XInput> x;
    if (testing::window_run()) {
        x = testing::XInput::open("Orvane Kestrane Ruzidav");
        ASSERT_TRUE(x) << "no X display or window";
        x->move(px, py);
    } else {
        r.ok("ui.move", fmt::format(R"({{"x":{},"y":{}}})", px, py));
    }
    // The thumbnails asked for are made and shown: no render waits or runs.
    const auto shown = [&] {
        return r.inspect_until([](const json::Value& v) {
            return at(v, {"perf", "renderQueue"}) == json::Value(0) &&
                   at(v, {"perf", "rendersInFlight"}) == json::Value(0);
        });
    };
    json::Value seen = shown();
    // The grid opens on the active photo, at one end of the library: the walk goes to the other end.
    const double start = at(seen, {"scroll", "grid"}).number_as_f64();
    const bool up = start > 0;
    std::uint64_t most_textures = 0;
    int still = 0;
    for (int step = 0; step < kMostSteps && still < kStillAtBottom; ++step) {
        const json::Value before = at(seen, {"scroll", "grid"});
        if (x)
            x->wheel(up);
        else
            r.ok("ui.scroll", up ? R"({"dy":120})" : R"({"dy":-120})");
        r.settle(4);
        seen = shown();
        most_textures = std::max<std::uint64_t>(
            most_textures, static_cast<std::uint64_t>(at(seen, {"perf", "thumbTextures"}).number_as_f64()));
        still = at(seen, {"scroll", "grid"}) == before ? still + 1 : 0;  // steps that move nothing: the end
    }
    const double end = at(seen, {"scroll", "grid"}).number_as_f64();
    ASSERT_TRUE(up ? end == 0 : end > 0) << "the walk went from " << start << " to " << end;
    const json::Value textures = at(seen, {"memory", "textures"});
    const auto count = static_cast<std::uint64_t>(at(textures, {"count"}).number_as_f64());
    const auto bytes = static_cast<std::uint64_t>(at(textures, {"bytes"}).number_as_f64());
    ASSERT_GT(count, 0U);
    std::uint64_t on_screen = 0;
    const json::Value widgets = r.ok("ui.widgets");
    for (const auto& w : widgets.as_array())
        if (at(w, {"id"}).is_string() && at(w, {"id"}).as_string().starts_with("thumb:")) ++on_screen;
    const std::uint64_t band = kBandScreens * on_screen * (bytes / count);
    EXPECT_LE(bytes, kOffScreenBytes + band)
        << count << " textures of " << bytes / (1 << 20) << " MiB after the walk (at most " << most_textures
        << " thumbnails at once) with " << on_screen << " thumbnails on screen, of " << kPhotos << " photos";
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The synthetic photos are named IMG_<id>.jpg: by name the grid's order is the ids'.
constexpr std::string_view kByName = R"({"key":"fileName","ascending":true})";

// The program in its real window on the first `processors` processors, showing the library's grid in the
// order of the `library.sort` parameters given.
GridRemote grid_on(testing::DrivenLibrary& lib, std::size_t processors, std::string_view sort) {
    GridRemote r([&] {
        const test_support::FirstProcessors only(processors);
        return lib.start_ui(true);
    }());
    if (!r.client) return r;
    r.command("library.sort", sort);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    return r;
}

// Culling at speed in the real window: a grid of 22,010 photos, the first 480 copies of a 950 × 634 JPEG
// (their thumbnails drawn), the program on two processors, "2" and Right in turn through the X server, 900
// taps at 28 a second. Every press acts, in order (the first 450 photos in the grid's order rated 2 and the
// 451st active), and the view keeps up with the keys: it comes to rest soon after the last one is sent.
TEST(GridProgram, CullingAtSpeedOnTwoProcessorsKeepsUpWithTheKeys) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    constexpr int kPhotos = 22'010;
    constexpr int kSteps = 450;          // a rating and a step each
    constexpr int kFiles = kSteps + 30;  // the photos stepped over and the screen after the last
    constexpr std::size_t kProcessors = 2;
    constexpr auto kPeriod = std::chrono::microseconds(1'000'000 / 28);
    constexpr auto kRest = std::chrono::milliseconds(1500);  // unmoved this long: the view is at rest
    constexpr auto kGiveUp = std::chrono::seconds(120);
    // The view's delay after the last key: on two processors the grid keeps up within a frame or two; it
    // ran 4 to 5 seconds behind on a busy machine when every step painted the whole grid again. A slow
    // disk's syncs (one a rating) come on top.
    constexpr auto kMostBehind = std::chrono::milliseconds(1500);
    constexpr double kRating = 2.0;
    testing::DrivenLibrary lib;
    const std::optional<std::string> added =
        testing::fill_with_copies(lib, "jpeg/immich_rating.jpg", kFiles, kPhotos);
    if (!added) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ASSERT_EQ(added->find("\"error\""), std::string::npos) << added->substr(0, 200);
    GridRemote r = grid_on(lib, kProcessors, kByName);
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.wait_for("thumb:1"));
    auto x = testing::XInput::open("Orvane Kestrane Ruzidav");
    ASSERT_TRUE(x) << "no X display or window";
    x->move(10, 10);
    r.frames(3);
    const auto position = [&] {
        const json::Value active = at(r.ok("ui.inspect"), {"active"});
        return active.is_number() ? static_cast<int>(active.as_u64()) - 1 : -1;
    };
    ASSERT_EQ(position(), 0);
    const double longest_before = at(r.ok("ui.inspect"), {"perf", "maxUpdateMs"}).number_as_f64();

    const auto disk = testing::sync_time(lib.home.path);
    const auto allowed = std::chrono::duration_cast<std::chrono::milliseconds>(kMostBehind + kSteps * disk);
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    x->key_stream({"2", "Right"}, 2 * kSteps, kPeriod);
    const auto sent = Clock::now();
    const int when_sent = position();
    int last = when_sent;
    auto moved = sent;
    auto looked = sent;
    while (Clock::now() - moved < kRest && Clock::now() - sent < kGiveUp) {
        std::this_thread::sleep_for(kPollGap);
        const int now = position();
        if (now != last) moved = looked;  // it moved after the look before answered
        looked = Clock::now();
        last = now;
    }
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    const double longest = at(r.ok("ui.inspect"), {"perf", "maxUpdateMs"}).number_as_f64();
    std::printf(
        "[ culling ] %d taps in %lld ms; %d of %d steps made when the last was sent, the view at rest "
        "%lld ms later at step %d; longest update %.1f ms (%.1f ms before the pass); a sync %lld us, "
        "%lld ms allowed\n",
        2 * kSteps, static_cast<long long>(ms(sent - began)), when_sent, kSteps,
        static_cast<long long>(ms(moved - sent)), last, longest, longest_before,
        static_cast<long long>(disk.count()), static_cast<long long>(allowed.count()));
    EXPECT_EQ(last, kSteps) << "the view did not come to rest on the photo after the last rated";
    // Under the sanitizers every frame costs several times its own time: the pace is measured only without.
    if constexpr (!base::kSanitizerHeap) {
        EXPECT_LE(ms(moved - sent), allowed.count()) << "the view stepped on after the last key; "
                                                     << when_sent << " of " << kSteps << " steps made then";
    }
    const json::Value photos =
        at(r.command("catalog.query", fmt::format(R"({{"limit":{}}})", kPhotos)), {"photos"});
    ASSERT_TRUE(photos.is_array());
    std::vector<std::uint64_t> rated;
    for (const auto& p : photos.as_array())
        if (at(p, {"rating"}).is_number() && at(p, {"rating"}).number_as_f64() == kRating)
            rated.push_back(at(p, {"id"}).as_u64());
    std::sort(rated.begin(), rated.end());
    std::vector<std::uint64_t> wanted(kSteps);
    std::iota(wanted.begin(), wanted.end(), std::uint64_t{1});
    EXPECT_EQ(rated, wanted) << "the ratings did not land one on each photo stepped past";
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A sort change in the real window, by its menu through the X server, on a library of 300,000 photos and
// the program on two processors, by file name and by capture date grouped by day. The photos are sorted
// again off the frame thread, a grouped list's day runs with them: once the menu has taken the click, the
// window goes on drawing the order shown before until the new one is ready, rather than one frame holding
// the thread for the sort. Each look at the widgets waits for a drawn frame, so the looks that find the
// menu closed and the old order still shown are frames drawn while the photos were sorted; a frame that
// sorts leaves none (at most the one that took the click).
TEST(GridProgram, ASortChangeOfALargeLibraryHoldsNoFrame) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    // At this size a frame that sorts and lays out every photo again took 60 to 85 ms on two processors,
    // about ten times a frame that opens the menu.
    constexpr int kPhotos = 300'000;
    constexpr std::size_t kProcessors = 2;
    constexpr auto kNewOrderWithin = std::chrono::seconds(60);
    // Frames drawn with the old order after the click was taken, more than the one that took it.
    constexpr int kFramesWhileSorting = 3;
    testing::DrivenLibrary lib;
    constexpr int kPerStep = 100'000;  // the most photos one step of the library's driver adds
    std::string steps;
    for (int left = kPhotos; left > 0; left -= kPerStep)
        steps += fmt::format(R"({{"step":"addPhotos","count":{}}})", std::min(left, kPerStep)) + "\n";
    const std::string added = lib.drive(steps + R"({"step":"select","ids":[1],"active":1})" + "\n");
    ASSERT_EQ(added.find("\"error\""), std::string::npos) << added.substr(0, 200);

    // The synthetic photos share one import time: by capture date (their import date) the order is the
    // ids' too, under one day's header.
    const struct {
        const char* name;
        std::string_view sort;
        bool grouped;
    } cases[] = {
        {"by file name", kByName, false},
        {"by capture date, grouped by day", R"({"key":"captureDate","ascending":true,"group":"day"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridRemote r = grid_on(lib, kProcessors, c.sort);
        ASSERT_TRUE(r.client);
        ASSERT_TRUE(r.wait_for("thumb:2"));
        const auto header_of = [](const json::Value& widgets) -> std::optional<std::string> {
            if (widgets.is_array())
                for (const json::Value& w : widgets.as_array())
                    if (const json::Value* id = w.find("id");
                        id && id->is_string() && id->as_string().starts_with("group:"))
                        return id->as_string();
            return std::nullopt;
        };
        const std::optional<std::string> header = header_of(r.ok("ui.widgets"));
        ASSERT_EQ(header.has_value(), c.grouped);
        auto x = testing::XInput::open("Orvane Kestrane Ruzidav");
        ASSERT_TRUE(x) << "no X display or window";
        const double scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
        const auto centre_click = [&](const std::array<float, 4>& box) {  // left, top, width, height
            x->click((box[0] + box[2] / 2) * scale, (box[1] + box[3] / 2) * scale);
        };
        const auto button = r.wait_settled("icon:sort");
        ASSERT_TRUE(button);
        r.frames(3);
        // The new order is shown once photo 2 is no longer on screen before photo 1.
        const auto reversed = [](const json::Value& widgets) {
            const auto one = GridRemote::rect_of(widgets, "thumb:1");
            const auto two = GridRemote::rect_of(widgets, "thumb:2");
            return !one || !two || (*two)[1] < (*one)[1] || ((*two)[1] == (*one)[1] && (*two)[0] < (*one)[0]);
        };
        ASSERT_FALSE(reversed(r.ok("ui.widgets")));
        centre_click(*button);
        const auto descending = r.wait_settled("sort:descending");
        ASSERT_TRUE(descending) << "the sort menu did not open";

        using Clock = std::chrono::steady_clock;
        const auto ms = [](Clock::duration d) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        const auto clicked = Clock::now();
        centre_click(*descending);
        int old_order_frames = 0;  // looks with the menu closed and the old order shown
        Clock::duration longest{};
        std::optional<Clock::duration> shown;
        while (!shown && Clock::now() - clicked < kNewOrderWithin) {
            const auto asked = Clock::now();
            const json::Value widgets = r.ok("ui.widgets");
            longest = std::max(longest, Clock::now() - asked);
            if (reversed(widgets))
                shown = Clock::now() - clicked;
            else if (!GridRemote::rect_of(widgets, "sort:descending"))
                ++old_order_frames;
        }
        std::printf(
            "[ sort ] %d photos %s: the new order shown %lld ms after the click, %d frames drawn "
            "meanwhile with the menu closed, longest answer %lld ms\n",
            kPhotos, c.name, shown ? ms(*shown) : -1LL, old_order_frames, ms(longest));
        ASSERT_TRUE(shown) << "the new order was not shown";
        EXPECT_GE(old_order_frames, kFramesWhileSorting) << "a frame held the thread for the sort";
        if (header) {
            // At the top of the new order, where the grid follows its first photo made active, its one
            // day's header is drawn above that photo.
            r.command("library.select", R"({"ids":[300000],"active":300000})");
            EXPECT_TRUE(r.wait_for(*header)) << "the new order lacks its date header";
            EXPECT_TRUE(r.wait_for("thumb:300000"));
            const json::Value top = r.ok("ui.widgets");
            const auto head = GridRemote::rect_of(top, *header);
            const auto first = GridRemote::rect_of(top, "thumb:300000");
            ASSERT_TRUE(head && first);
            EXPECT_LT((*head)[1], (*first)[1]) << "the header is above the first photo";
        }
        // Quitting while the photos are sorted again ends the program cleanly.
        r.command("library.sort", R"({"ascending":true})");
        r.ok("ui.widgets");
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
}

}  // namespace
}  // namespace vm::app::grid_program_test
