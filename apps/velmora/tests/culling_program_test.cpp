// Culling at speed in every view that steps through photos with the arrows and marks them with the rating
// keys, in the real window under Xvfb (VM_TEST_WINDOW=1): the keys come through the X server, the marks
// are read back from the catalog.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <base/sanitizers.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <json/value.hpp>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "distinct_copies.hpp"
#include "one_core.hpp"
#include "sync_time.hpp"
#include "ui_remote.hpp"
#include "x_input.hpp"

namespace vm::app::culling_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 22'010;
constexpr int kFiles = 480;  // the first photos are copies of a JPEG: the views draw their pictures
constexpr int kPairs = 450;  // a rating key and an arrow each
constexpr std::size_t kProcessors = 2;
constexpr auto kPeriod = std::chrono::microseconds(1'000'000 / 28);
constexpr auto kRest = std::chrono::milliseconds(1500);  // unmoved this long: the view is at rest
constexpr auto kGiveUp = std::chrono::seconds(120);
constexpr auto kPollGap = std::chrono::milliseconds(50);
constexpr auto kSyncGap = std::chrono::milliseconds(100);  // between two measures of the disk's syncs
// How far the view may be behind the last key in its own time (by the clock, less the frame thread's waits
// for a processor): a person culling sees each step at once. The longest update of the pass and the disk's
// syncs (one a rating, on the frame's thread, at the disk's pace during the pass) come on top.
constexpr auto kMostBehind = std::chrono::milliseconds(500);
// The rating keys of the passes in turn: a pass walks the photos one way, the next one back.
constexpr std::array<std::string_view, 5> kDigits{"2", "3", "4", "5", "1"};

// One view that takes the culling keys: how it is entered once photo 1 is the active photo and the
// `selected` first photos are selected, and the photos its arrows step through from its first.
struct CullView {
    const char* name;
    std::string_view enter;  // the interface command that shows the view
    std::size_t selected;
    std::uint64_t first;  // the photo the view starts on
    std::size_t photos;   // how many photos Right and Left step through, from `first`
};
// The loupe and Reference step through every photo in view, Compare its candidate past the select
// (photo 1, which the view keeps on the left), Survey through the selected photos it shows (48).
constexpr CullView kViews[] = {
    {"loupe", "view.detail", 1, 1, kPhotos},
    {"compare", "view.compare", 2, 2, kPhotos - 1},
    {"survey", "view.survey", 48, 1, 48},
    {"reference", "view.reference", 1, 2, kPhotos - 1},
};

// The taps of a pass of `pairs` rating-and-step pairs over `photos` photos, and the marks they make:
// the first pass walks forward with the first digit, each later one back the other way with the next.
struct Plan {
    std::vector<std::string_view> keys;
    std::map<std::uint64_t, int> ratings;  // photo id to the rating the keys leave on it
    std::uint64_t last = 0;                // the photo active after the last key
};
Plan plan(const CullView& v, int pairs) {
    Plan p;
    std::size_t at = 0;
    int direction = 1;
    int pass = 0;
    for (int i = 0; i < pairs; ++i) {
        const std::string_view digit = kDigits[static_cast<std::size_t>(pass) % kDigits.size()];
        p.keys.push_back(digit);
        p.ratings[v.first + at] = digit[0] - '0';
        const bool turns = (direction > 0 && at + 1 == v.photos) || (direction < 0 && at == 0);
        if (turns) {
            direction = -direction;
            ++pass;
        }
        at = static_cast<std::size_t>(static_cast<std::int64_t>(at) + direction);
        p.keys.push_back(direction > 0 ? "Right" : "Left");
    }
    p.last = v.first + at;
    return p;
}

std::map<std::uint64_t, int> ratings_of(testing::UiRemote& r) {
    std::map<std::uint64_t, int> out;
    const json::Value photos =
        at(r.command("catalog.query", fmt::format(R"({{"limit":{}}})", kPhotos)), {"photos"});
    if (!photos.is_array()) return out;
    for (const auto& p : photos.as_array())
        out[at(p, {"id"}).as_u64()] =
            at(p, {"rating"}).is_number() ? static_cast<int>(at(p, {"rating"}).number_as_f64()) : 0;
    return out;
}

// On two processors, in each view in turn, 900 taps at 28 a second: a rating key and an arrow in turn, the
// survey's passes turning at its ends. Every press acts on the photo it was meant for, in order (the catalog
// holds every rating the plan gives, the active photo is the plan's last), and the view keeps up with the
// keys: it comes to rest soon after the last one is sent. Taking one key a frame, the loupe ran 9 to 12 s
// behind at 25 keys a second.
TEST(CullingProgram, EveryViewKeepsUpWithTheKeysOnTwoProcessors) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    testing::DrivenLibrary lib;
    const std::optional<std::string> added =
        testing::fill_with_copies(lib, "jpeg/immich_rating.jpg", kFiles, kPhotos);
    if (!added) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ASSERT_EQ(added->find("\"error\""), std::string::npos) << added->substr(0, 200);
    testing::UiRemote r([&] {
        const test_support::FirstProcessors only(kProcessors);
        return lib.start_ui(true);
    }());
    ASSERT_TRUE(r.client);
    r.command("library.sort", R"({"key":"fileName","ascending":true})");  // the ids' order
    auto x = testing::XInput::open("Orvane Kestrane Ruzidav");
    ASSERT_TRUE(x) << "no X display or window";
    x->move(10, 10);
    // The time the frame thread has waited for a processor: a busy machine makes the view late by the
    // clock by that much, which is no fault of its own.
    const pid_t pid = r.program->pid();
    const auto waited = [&] { return testing::frame_thread_times(pid).waiting_ms; };
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };

    for (const CullView& view : kViews) {
        SCOPED_TRACE(view.name);
        std::string ids;
        for (std::size_t i = 1; i <= view.selected; ++i) ids += fmt::format("{}{}", i > 1 ? "," : "", i);
        r.command("library.select", fmt::format(R"({{"ids":[{}],"active":1}})", ids));
        r.command(view.enter);
        const auto active = [&] {
            const json::Value a = at(r.ok("ui.inspect"), {"active"});
            return a.is_number() ? a.as_u64() : 0;
        };
        ASSERT_EQ(r.until(active, [&](std::uint64_t a) { return a == view.first; }), view.first);
        r.frames(3);
        std::map<std::uint64_t, int> wanted = ratings_of(r);
        const Plan p = plan(view, kPairs);
        for (const auto& [id, rating] : p.ratings) wanted[id] = rating;
        const double longest_before = at(r.ok("ui.inspect"), {"perf", "maxUpdateMs"}).number_as_f64();

        // The loupe shows the photo the keys stopped on in full once they stop: its own render, not the quick
        // picture it passed through with.
        const bool loupe = view.enter == "view.detail";
        const auto in_full = [&](const json::Value& screen) {
            const json::Value shown = at(screen, {"loupe"});
            return at(shown, {"photo"}).is_number() && at(shown, {"photo"}).as_u64() == p.last &&
                   at(shown, {"source"}).is_string() && at(shown, {"source"}).as_string() == "render";
        };
        std::optional<Clock::duration> pictured;
        // The disk's pace while the program takes the keys: the slowest of the syncs measured one after
        // another from the first key until the view is at rest.
        std::atomic<std::chrono::microseconds::rep> slowest_sync{0};
        std::jthread disk_watch([&](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                const auto d = testing::sync_time(lib.home.path).count();
                if (d > slowest_sync.load()) slowest_sync.store(d);
                std::this_thread::sleep_for(kSyncGap);
            }
        });
        const auto began = Clock::now();
        x->key_stream(p.keys, kPeriod);
        const auto sent = Clock::now();
        const double waited_at_sent = waited();
        const std::uint64_t when_sent = active();
        std::uint64_t last = when_sent;
        auto moved = sent;
        auto looked = sent;
        double waited_at_moved = waited_at_sent;
        double waited_at_looked = waited_at_sent;
        while (Clock::now() - moved < kRest && Clock::now() - sent < kGiveUp) {
            std::this_thread::sleep_for(kPollGap);
            const json::Value screen = r.ok("ui.inspect");
            const json::Value a = at(screen, {"active"});
            const std::uint64_t now = a.is_number() ? a.as_u64() : 0;
            if (now != last) {  // it moved after the look before answered
                moved = looked;
                waited_at_moved = waited_at_looked;
            }
            if (loupe && !pictured && in_full(screen)) pictured = Clock::now() - sent;
            looked = Clock::now();
            waited_at_looked = waited();
            last = now;
        }
        disk_watch.request_stop();
        disk_watch.join();
        const auto disk = std::chrono::microseconds(slowest_sync.load());
        const auto behind =
            (moved - sent) -
            std::chrono::microseconds(static_cast<long long>(1000.0 * (waited_at_moved - waited_at_sent)));
        if (loupe) {
            while (!pictured && Clock::now() - sent < kGiveUp) {
                std::this_thread::sleep_for(kPollGap);
                if (in_full(r.ok("ui.inspect"))) pictured = Clock::now() - sent;
            }
            EXPECT_TRUE(pictured) << "the loupe did not show the last photo's own render";
        }
        const double longest = at(r.ok("ui.inspect"), {"perf", "maxUpdateMs"}).number_as_f64();
        const auto allowed =
            kMostBehind + std::chrono::milliseconds(static_cast<long long>(longest)) + kPairs * disk;
        std::printf(
            "[ culling ] %s: %lld ms behind the keys by the clock, %lld ms its own (%lld allowed); %zu taps "
            "in %lld ms; photo %llu active "
            "when the last was sent, at rest on photo %llu; %s; longest update %.1f ms (%.1f ms before); "
            "a sync %lld us\n",
            view.name, ms(moved - sent), ms(behind), ms(allowed), p.keys.size(), ms(sent - began),
            static_cast<unsigned long long>(when_sent), static_cast<unsigned long long>(last),
            pictured ? fmt::format("its own render {} ms after the last key", ms(*pictured)).c_str()
                     : "no loupe picture waited for",
            longest, longest_before, static_cast<long long>(disk.count()));
        EXPECT_EQ(last, p.last) << "the view did not come to rest on the photo after the last rated";
        EXPECT_EQ(ratings_of(r), wanted) << "the ratings did not land one on each photo stepped to";
        // Under the sanitizers every frame costs several times its own time: the pace is measured only
        // without.
        if constexpr (!base::kSanitizerHeap) {
            EXPECT_LE(ms(behind), ms(allowed)) << "the view stepped on after the last key";
        }
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::culling_program_test
