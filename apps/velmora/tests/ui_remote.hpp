#pragma once
// What the interface's program tests share: a library of two sample photos, and one control connection
// with the calls they all make (methods and commands that must succeed, polls, widget rectangles,
// screenshots kept in the artifacts folder).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <base/sanitizers.hpp>
#include <chrono>
#include <cstdint>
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
// a frame held up by reading or hashing a large file lasts most of a second, while on a loaded machine an
// ordinary frame can reach several tens of milliseconds; twice the frame before, at least 200 ms, tells the
// two apart on any load. Under the sanitizers, which run the whole suite side by side at several times its
// own cost, a frame descheduled on a loaded machine reaches a few hundred milliseconds (276 ms seen): the
// floor there is three times as long, and the plain build's run of the same test holds the tight one.
inline double unfrozen_frame_bound_ms(double before_ms) {
    constexpr double kLoadedFrameMs = 200.0;
    constexpr double kSanitizedSlowdown = 3.0;
    return std::max(2.0 * before_ms,
                    base::kSanitizerHeap ? kSanitizedSlowdown * kLoadedFrameMs : kLoadedFrameMs);
}

}  // namespace vm::app::testing
