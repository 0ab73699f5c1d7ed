#pragma once
// What the interface's program tests share: a library of two sample photos, and one control connection
// with the calls they all make (methods and commands that must succeed, polls, widget rectangles,
// screenshots kept in the artifacts folder).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <base/sanitizers.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driven_library.hpp"

namespace vm::app::testing {

// A widget's rectangle: x, y, width, height in points.
using Box = std::array<float, 4>;

inline constexpr int kUiPolls = 120;
inline constexpr auto kUiPollGap = std::chrono::milliseconds(50);
inline constexpr int kFramePolls = 150;
inline constexpr auto kFramePollGap = std::chrono::milliseconds(20);
// How long the program may draw nothing before it is taken to be idle (its input all used).
inline constexpr auto kIdleGap = std::chrono::milliseconds(500);

// Copies `samples` into the library (ids 1, 2, … in their order) and makes photo `active` the selected,
// active one; false when a sample is missing.
inline bool fill_samples(DrivenLibrary& lib, std::span<const char* const> samples, std::uint64_t active = 1) {
    std::string paths, ids;
    std::uint64_t id = 0;
    for (const char* s : samples) {
        if (!std::filesystem::exists(sample_dir() / s)) return false;
        paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", lib.copy_sample(s).string());
        ids += fmt::format("{}{}", ids.empty() ? "" : ",", ++id);
    }
    const std::string lines = fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n" +
                              fmt::format(R"({{"step":"select","ids":[{0}],"active":{0}}})", active) + "\n";
    EXPECT_EQ(lib.drive(lines), fmt::format("{{\"ok\":[{}]}}\n{{\"ok\":null}}\n", ids));
    return true;
}

// A library of a JPEG and a small DNG from the samples (ids 1 and 2), one of them selected and active.
struct SamplePairLibrary : DrivenLibrary {
    static constexpr const char* kJpeg = "jpeg/IMG_5910.jpg";
    static constexpr const char* kDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

    // False when the samples are missing.
    bool fill(std::uint64_t active = 1) {
        static constexpr std::array<const char*, 2> kPair{kJpeg, kDng};
        return fill_samples(*this, kPair, active);
    }
    // The records the library's journal holds.
    std::size_t records() const {
        std::ifstream in(dir / "catalog.log", std::ios::binary);
        return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }
};

struct UiRemote : MethodClient {
    using MethodClient::MethodClient;

    // The result of a method that must succeed.
    json::Value ok(std::string_view method, std::string_view params = "{}") {
        json::Value r = call(method, params);
        EXPECT_EQ(at(r, {"ok"}), json::Value(true)) << method << " " << params << ": " << json::to_string(r);
        return at(r, {"result"});
    }
    // The result of an engine command that must succeed.
    json::Value command(std::string_view name, std::string_view params = "{}") {
        return ok("command", fmt::format(R"({{"command":"{}","params":{}}})", name, params));
    }
    json::Value develop(std::uint64_t id) {
        return command("develop.get", fmt::format(R"({{"id":{}}})", id));
    }
    json::Value ui() { return at(ok("ui.inspect"), {"ui"}); }
    // The selected photos' ids, as the window holds them.
    std::vector<std::uint64_t> selection() {
        std::vector<std::uint64_t> out;
        const json::Value s = at(ok("ui.inspect"), {"selection"});
        if (s.is_array())
            for (const auto& v : s.as_array()) out.push_back(static_cast<std::uint64_t>(v.number_as_f64()));
        return out;
    }

    // The inspection once `ready` holds of it, polled `polls` times at most; the last one.
    json::Value inspect_until(const std::function<bool(const json::Value&)>& ready, int polls = kUiPolls) {
        json::Value last;
        for (int i = 0; i < polls; ++i) {
            last = ok("ui.inspect");
            if (ready(last)) break;
            std::this_thread::sleep_for(kUiPollGap);
        }
        return last;
    }

    // Polls until `ready` holds of what `read` gives, `polls` times at most (a few seconds); the last value.
    template <class Read, class Ready>
    auto until(Read read, Ready ready, int polls = kUiPolls) {
        auto last = read();
        for (int i = 0; i < polls && !ready(last); ++i) {
            std::this_thread::sleep_for(kUiPollGap);
            last = read();
        }
        return last;
    }

    // Waits until the program has drawn at least `count` more frames (the frame timings change with
    // every frame), or a few seconds when it draws none. Queued input is used one step per frame (a
    // click is a move with its press, then its release), so it has acted once a few frames passed.
    void frames(int count) {
        const auto timings = [&] {
            const json::Value perf = at(ok("ui.inspect"), {"perf"});
            return json::to_string(at(perf, {"frameMs"})) + json::to_string(at(perf, {"fps"}));
        };
        std::string last = timings();
        for (int poll = 0, seen = 0; poll < kFramePolls && seen < count; ++poll) {
            std::this_thread::sleep_for(kFramePollGap);
            std::string now = timings();
            if (now != last) ++seen;
            last = std::move(now);
        }
    }

    // Waits until the input queued so far has acted: the program draws a frame for every step of queued
    // input and a few after it, so that is once `count` frames passed, or once no frame came for a while.
    void settle(int count) {
        const auto timings = [&] {
            const json::Value perf = at(ok("ui.inspect"), {"perf"});
            return json::to_string(at(perf, {"frameMs"})) + json::to_string(at(perf, {"fps"}));
        };
        std::string last = timings();
        auto changed = std::chrono::steady_clock::now();
        for (int poll = 0, seen = 0; poll < kFramePolls && seen < count; ++poll) {
            std::this_thread::sleep_for(kFramePollGap);
            std::string now = timings();
            if (now != last) {
                ++seen;
                changed = std::chrono::steady_clock::now();
                last = std::move(now);
            } else if (std::chrono::steady_clock::now() - changed >= kIdleGap) {
                break;
            }
        }
    }

    // The rectangle of the widget listed last under `name` in the last frame, or none.
    std::optional<Box> rect_of(std::string_view name) {
        const std::optional<json::Value> rect = widget_rect(ok("ui.widgets"), name);
        if (!rect || !rect->is_array() || rect->as_array().size() != 4) return std::nullopt;
        const auto& r = rect->as_array();
        return Box{static_cast<float>(r[0].number_as_f64()), static_cast<float>(r[1].number_as_f64()),
                   static_cast<float>(r[2].number_as_f64()), static_cast<float>(r[3].number_as_f64())};
    }
    // How many frames the program has built.
    double frames_drawn() { return at(ok("ui.inspect"), {"perf", "framesDrawn"}).number_as_f64(); }
    // The widget's rectangle once two looks with a frame built between them find it at the same place (a
    // panel settles its layout over a few frames, a scroll bar comes a frame after the content that needs
    // it; on a loaded machine two looks can fall between the same two frames), or once no frame was built
    // for a while; else the last one seen.
    std::optional<Box> wait_for(std::string_view name) {
        std::optional<Box> last;
        double last_after = 0.0;  // frames built by the end of the look that found `last`
        double seen = -1.0;       // frames built by the end of the last look
        auto last_frame_at = std::chrono::steady_clock::now();
        for (int i = 0; i < kUiPolls; ++i) {
            const double before = frames_drawn();
            std::optional<Box> now = rect_of(name);
            const double after = frames_drawn();
            if (after != seen) {
                seen = after;
                last_frame_at = std::chrono::steady_clock::now();
            }
            const bool idle = std::chrono::steady_clock::now() - last_frame_at >= kIdleGap;
            if (now && last && *now == *last && (before > last_after || idle)) return now;
            if (now && (!last || *now != *last)) {
                last = now;
                last_after = after;
            }
            std::this_thread::sleep_for(kUiPollGap);
        }
        return last;
    }
    // Clicks the widget once it stays in place; `extra` adds members to the request (`,"count":2`).
    void click(std::string_view name, std::string_view extra = "") {
        ASSERT_TRUE(wait_for(name)) << name;
        ok("ui.clickWidget", fmt::format(R"({{"id":"{}"{}}})", name, extra));
    }

    // A screenshot of the window kept in the artifacts folder (VM_ARTIFACT_DIR) as `name`.png, or
    // `name`-window.png in the window, for a person to look at; none without that folder.
    void screenshot(std::string_view name) {
        const char* dir = std::getenv("VM_ARTIFACT_DIR");
        if (dir == nullptr) return;
        std::filesystem::create_directories(dir);
        const std::filesystem::path path =
            std::filesystem::path(dir) / fmt::format("{}{}.png", name, window_run() ? "-window" : "");
        ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
    }
    // A screenshot of the window as `name`.png in the library's home, copied to the artifacts folder.
    void shot(const DrivenLibrary& lib, std::string_view name) {
        // Frames go on after the last request, so that what it changed is drawn.
        ok("ui.inspect");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::filesystem::path path = lib.home.path / fmt::format("{}.png", name);
        ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
        EXPECT_TRUE(std::filesystem::exists(path)) << name;
        if (const char* dir = std::getenv("VM_ARTIFACT_DIR")) {
            std::filesystem::create_directories(dir);
            std::filesystem::copy_file(
                path,
                std::filesystem::path(dir) / fmt::format("{}{}.png", name, window_run() ? "-window" : ""),
                std::filesystem::copy_options::overwrite_existing);
        }
    }
};

// The longest frame allowed while a long task runs beside the frame loop, given the longest frame before it:
// a frame held up by reading or hashing a large file lasts most of a second, while an ordinary frame lasts a
// few milliseconds; twice the frame before, at least 200 ms, tells the two apart. Under the sanitizers, which
// run the whole suite side by side at several times its own cost, the floor is three times as long, and the
// plain build's run of the same test holds the tight one.
inline double unfrozen_frame_bound_ms(double before_ms) {
    constexpr double kLoadedFrameMs = 200.0;
    constexpr double kSanitizedSlowdown = 3.0;
    return std::max(2.0 * before_ms,
                    base::kSanitizerHeap ? kSanitizedSlowdown * kLoadedFrameMs : kLoadedFrameMs);
}

// The times the kernel's scheduler has counted for the main thread of process `pid` (the program's frame
// thread) since it started, in milliseconds: on a processor, and waiting, runnable, for one; zeros where the
// kernel keeps no such count.
struct ThreadTimes {
    double running_ms = 0.0;
    double waiting_ms = 0.0;
};
inline ThreadTimes frame_thread_times(pid_t pid) {
    constexpr double kNsPerMs = 1e6;
    std::ifstream in(fmt::format("/proc/{0}/task/{0}/schedstat", pid));
    std::uint64_t running_ns = 0, waiting_ns = 0;
    if (!(in >> running_ns >> waiting_ns)) return {};
    return {static_cast<double>(running_ns) / kNsPerMs, static_cast<double>(waiting_ns) / kNsPerMs};
}

// How much longer than its own time on a processor a short busy task takes by the clock on this machine now,
// the middle one of a few: one on a quiet machine, about the number of runnable threads for each processor
// on a loaded one.
inline double busy_stretch() {
    constexpr auto kBusy = std::chrono::milliseconds(10);
    constexpr int kTasks = 5;
    const auto cpu = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    std::array<double, kTasks> stretches{};
    for (double& stretch : stretches) {
        const auto wall0 = std::chrono::steady_clock::now();
        const auto cpu0 = cpu();
        volatile std::uint64_t spun = 0;
        while (cpu() - cpu0 < kBusy) spun = spun + 1;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall0;
        const std::chrono::duration<double> ran = cpu() - cpu0;
        stretch = std::max(1.0, wall / ran);
    }
    std::ranges::nth_element(stretches, stretches.begin() + kTasks / 2);
    return stretches[kTasks / 2];
}

// The frames the program draws from a start on, each counted two ways against the frames before the start.
// On a loaded machine an ordinary frame lasts up to most of a second by the clock (877 ms seen): the frame
// thread waits its turn for a processor, and for locks that threads waiting their own turn hold.
// - The time it ran on a processor: a frame that does a long task's work itself runs for the work's time at
//   any load, an ordinary one for a few milliseconds. It is at most the frame's time by the clock and at most
//   what the thread ran between two looks around the frame.
// - The time it held the frame thread, running or waiting for anything but a processor: a frame that waits
//   for a long task holds the thread for the task's time, which a busy machine stretches as it stretches any
//   busy thread; the bound is stretched likewise, by the most a short busy task of the test's own was
//   stretched at the start or the finish.
// Each look reads the inspection, whose timings are those of frame number `framesDrawn`; that frame began
// after the look that found two frames fewer drawn was sent, and ended before the reply, so what the thread
// did between the two holds all of the frame's own. A frame no look read counts too: when the longest frame
// the program counted grew between two looks, the frame that made it grow came after the one the first of
// them read, and is counted against what the thread did since the look that bounds its start.
class FrameWatch {
  public:
    // A frame's times, or the longest of several.
    struct Frame {
        double running_ms = 0.0;  // on a processor
        double held_ms = 0.0;     // by the clock, less the waits for a processor
        void longest_with(const Frame& f) {
            running_ms = std::max(running_ms, f.running_ms);
            held_ms = std::max(held_ms, f.held_ms);
        }
    };

    explicit FrameWatch(UiRemote& r) : r_(r), pid_(r.program ? r.program->pid() : -1) {}

    static double update_ms(const json::Value& seen) {
        return at(seen, {"perf", "updateMs"}).number_as_f64();
    }
    static double counted_ms(const json::Value& seen) {
        return at(seen, {"perf", "maxUpdateMs"}).number_as_f64();
    }
    static bool shows(const json::Value& seen, std::string_view text) {
        return json::to_string(at(seen, {"texts"})).find(text) != std::string::npos;
    }

    // The longest of a few frames before the start.
    Frame before;

    void start() {
        constexpr int kLooks = 5;
        constexpr int kMostLooks = 50;
        for (int i = 0, counted = 0; counted < kLooks && i < kMostLooks; ++i) {
            std::optional<Frame> frame;
            (void)look_at(frame);
            if (frame) {
                before.longest_with(*frame);
                ++counted;
            }
        }
        stretch_ = busy_stretch();
        longest_ = Frame{};
        longest_wall_ = 0.0;
    }
    json::Value look() {
        std::optional<Frame> frame;
        json::Value seen = look_at(frame);
        if (frame) longest_.longest_with(*frame);
        longest_wall_ = std::max(longest_wall_, update_ms(seen));
        return seen;
    }
    // Counts the frames anew from here: those drawn so far are read and dropped. A later frame shorter
    // than the longest the program counted before is then seen only when a look reads it.
    void restart() {
        (void)look();
        longest_ = Frame{};
        longest_wall_ = 0.0;
    }
    // The longest frame since the start, once a few more frames have been drawn.
    Frame finish() {
        constexpr double kMoreFrames = 3.0;
        json::Value seen = look();
        const double drawn = frames_drawn(seen);
        for (int i = 0; i < kFramePolls && frames_drawn(seen) < drawn + kMoreFrames; ++i) {
            std::this_thread::sleep_for(kFramePollGap);
            seen = look();
        }
        stretch_ = std::max(stretch_, busy_stretch());
        return longest_;
    }
    // How much the machine stretched a busy task at the start or the finish.
    double stretch() const { return stretch_; }
    // Checks `longest` (from `finish`) against the bounds the frames before the start allow, and prints
    // them: `before_what` is what the start waited for, `while_what` what the program did meanwhile.
    void expect_unfrozen(const Frame& longest, std::string_view before_what,
                         std::string_view while_what) const {
        EXPECT_LE(longest.running_ms, unfrozen_frame_bound_ms(before.running_ms))
            << "the frame thread ran that long in one frame; longest before " << before_what << ": "
            << before.running_ms << " ms";
        EXPECT_LE(longest.held_ms, stretch() * unfrozen_frame_bound_ms(before.held_ms))
            << "the frame thread was held that long in one frame, the machine stretching a busy task "
            << stretch() << " times; longest before " << before_what << ": " << before.held_ms << " ms";
        std::printf(
            "longest frame while %.*s: on a processor %.1f ms, held %.1f ms (stretched %.1f times); "
            "the longest a look read %.1f ms by the clock (before: %.1f ms, %.1f ms)\n",
            static_cast<int>(while_what.size()), while_what.data(), longest.running_ms, longest.held_ms,
            stretch(), longest_wall_, before.running_ms, before.held_ms);
    }

  private:
    struct Look {
        double frames;       // the frame whose timings the look read
        double counted_ms;   // the longest frame the program had counted
        ThreadTimes before;  // the frame thread's times before the look was sent
    };
    static double frames_drawn(const json::Value& seen) {
        return at(seen, {"perf", "framesDrawn"}).number_as_f64();
    }
    ThreadTimes times() const { return pid_ > 0 ? frame_thread_times(pid_) : ThreadTimes{}; }
    // One look; `frame` is the longest of the frame it read and, when the longest frame the program counted
    // grew since the look before, the frame that made it grow, where earlier looks bound when they began.
    json::Value look_at(std::optional<Frame>& frame) {
        const ThreadTimes before_look = times();
        json::Value seen = r_.ok("ui.inspect");
        const ThreadTimes after_look = times();
        const double drawn = frames_drawn(seen);
        const double counted = counted_ms(seen);
        // The frame `last`, or one after it, that lasted `ms` by the clock.
        const auto since = [&](double last, double ms) {
            for (auto it = looks_.rbegin(); it != looks_.rend(); ++it)
                if (it->frames + 2.0 <= last) {
                    const Frame f{std::min(ms, after_look.running_ms - it->before.running_ms),
                                  ms - (after_look.waiting_ms - it->before.waiting_ms)};
                    if (frame)
                        frame->longest_with(f);
                    else
                        frame = f;
                    return;
                }
        };
        since(drawn, update_ms(seen));
        if (!looks_.empty() && counted > looks_.back().counted_ms) since(looks_.back().frames + 1.0, counted);
        looks_.push_back({drawn, counted, before_look});
        return seen;
    }

    UiRemote& r_;
    pid_t pid_;
    std::vector<Look> looks_;
    double stretch_ = 1.0;
    Frame longest_;
    double longest_wall_ = 0.0;
};

}  // namespace vm::app::testing
