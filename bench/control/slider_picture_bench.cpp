// A develop slider moved by the real pointer in the program's window over a 24-megapixel raw in the
// loupe: per change, the renders the renderer made ("perf.rendersDone"), the last main render's time
// ("perf.lastRenderMs") and the time from the X input to the frame that shows the new picture, read back
// from the window's pixels. Run it on a display:
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_slider_picture [other program ...]
//
// The raw is the colour-chart sample's sensor data tiled to 6000 × 4000 and written as a lossless-JPEG
// DNG by the raw writer, imported into a fresh library per program. The changes are single clicks on the
// Exposure track, timed from the release (a click sets its value when the button comes up), then a drag
// across it, timed from its release. The filmstrip is hidden: its thumbnail of the edited photo is a
// render of its own after each change. A change's picture is taken as shown when a patch of the canvas's
// centre stops changing: the time to its first change (the first picture of the new value, whatever its
// quality) and to its last one (the picture the change settles on) are reported. The programs take turns,
// round by round; each run's medians are held against the goals (one render per click, the settled
// picture within kGoalMs) with the load average beside them. VM_BENCH_ROUNDS (2) and VM_BENCH_CLICKS (8)
// choose the work.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <laps.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "../preview/chart_dng.hpp"
#include "goal_ratio.hpp"
#include "program_client.hpp"
#include "temp_dir.hpp"
#include "windowed_program.hpp"
#include "x_windows.hpp"
// After the project's headers: Xlib's macros (Bool, Status) would rename their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
namespace json = vm::json;
using Clock = std::chrono::steady_clock;
using vm::bench::member;
using vm::bench::number_at;

constexpr const char* kTitle = "Orvane Kestrane Ruzidav";  // the program's window
constexpr int kDefaultRounds = 2;
constexpr int kDefaultClicks = 8;
constexpr int kDragSteps = 8;
constexpr int kPatch = 48;  // the side of the canvas patch read back, in window pixels
constexpr auto kStepGap = std::chrono::milliseconds(40);
constexpr auto kDragGap = std::chrono::milliseconds(60);
constexpr auto kLookGap = std::chrono::milliseconds(1);
constexpr auto kQuietFor = std::chrono::milliseconds(600);  // no pixel change and no render pending this long
constexpr auto kChangeLimit = std::chrono::seconds(20);
constexpr auto kStartWait = std::chrono::seconds(120);
constexpr double kGoalMs = 30.0;
constexpr double kGoalRenders = 1.0;  // per click

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2.0;
}

double maximum(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

std::optional<std::array<double, 4>> rect_of(const json::Value* r) {
    if (r == nullptr || !r->is_array() || r->as_array().size() != 4) return std::nullopt;
    const auto& a = r->as_array();
    return std::array<double, 4>{a[0].number_as_f64(), a[1].number_as_f64(), a[2].number_as_f64(),
                                 a[3].number_as_f64()};
}

// The windowed program, with the looks this benchmark takes at it.
class SliderProgram : public vm::bench::WindowedProgram {
  public:
    using WindowedProgram::WindowedProgram;

    json::Value perf() {
        const json::Value inspect = call("ui.inspect");
        const json::Value* p = member(inspect, {"result", "perf"});
        return p != nullptr ? *p : json::Value();
    }
    std::optional<std::array<double, 4>> widget(std::string_view id) {
        const json::Value list = call("ui.widgets", fmt::format(R"({{"filter":"{}"}})", id));
        if (const json::Value* items = member(list, {"result"}); items != nullptr && items->is_array())
            for (const auto& w : items->as_array())
                if (const json::Value* name = w.find("id"); name != nullptr && *name == json::Value(id))
                    return rect_of(w.find("rect"));
        return std::nullopt;
    }
};

// The pointer and a patch of the window's pixels, through XTest and XGetImage without pauses between the
// events: the benchmark times from the event it sends.
class Pointer {
  public:
    explicit Pointer(std::string_view title) : d_(XOpenDisplay(nullptr)) {
        if (d_ == nullptr) return;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(d_, &event, &error, &major, &minor)) return;
        const auto t0 = Clock::now();
        while (w_ == 0 && Clock::now() - t0 < kStartWait) {
            w_ = vm::app::testing::find_x_window(d_, DefaultRootWindow(d_), title);
            if (w_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Pointer() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;
    bool ok() const { return d_ != nullptr && w_ != 0; }

    void move(double x, double y) {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), static_cast<int>(x), static_cast<int>(y), &rx,
                              &ry, &child);
        XTestFakeMotionEvent(d_, -1, rx, ry, CurrentTime);
        XSync(d_, False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(d_, Button1, down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    // The patch's pixels as the server holds them; empty when they cannot be read.
    std::vector<std::uint32_t> patch(int x, int y) {
        std::vector<std::uint32_t> out;
        XImage* image = XGetImage(d_, w_, x, y, kPatch, kPatch, AllPlanes, ZPixmap);
        if (image == nullptr) return out;
        out.reserve(std::size_t{kPatch} * kPatch);
        for (int j = 0; j < kPatch; ++j)
            for (int i = 0; i < kPatch; ++i)
                out.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j)));
        XDestroyImage(image);
        return out;
    }

  private:
    Display* d_;
    ::Window w_ = 0;
};

struct Change {
    bool ok = false;
    double first_ms = 0.0;  // input to the first changed frame
    double last_ms = 0.0;   // input to the frame the change settles on
    double renders = 0.0;
    double render_ms = 0.0;  // lastRenderMs after the change
    double frame_ms = 0.0;   // the program's last frame time ("perf.frameMs") after the change
};

struct Run {
    bool ok = false;
    std::vector<Change> clicks;
    Change drag;  // times from the release
    int drag_moves = 0;
};

struct Scene {
    SliderProgram& p;
    Pointer& x;
    double ppp = 1.0;
    std::array<double, 4> track{};  // in points
    int patch_x = 0, patch_y = 0;   // in window pixels

    double track_x(double f) const { return (track[0] + f * track[2]) * ppp; }
    double track_y() const { return (track[1] + track[3] / 2) * ppp; }

    // Waits until no render is pending and the patch has not changed for kQuietFor; the times of the
    // patch's first and last change after `t0`.
    std::optional<std::pair<double, double>> settle(Clock::time_point t0,
                                                    const std::vector<std::uint32_t>& from,
                                                    const std::function<void()>& while_waiting = {}) {
        std::vector<std::uint32_t> last = from;
        std::optional<Clock::time_point> first, latest;
        auto quiet_since = Clock::now();
        auto next_ask = Clock::now();
        while (Clock::now() - t0 < kChangeLimit) {
            if (while_waiting) while_waiting();
            const auto now_pixels = x.patch(patch_x, patch_y);
            const auto at = Clock::now();
            if (!now_pixels.empty() && now_pixels != last) {
                if (!first) first = at;
                latest = at;
                last = now_pixels;
                quiet_since = at;
            }
            if (at >= next_ask && at - quiet_since >= kQuietFor) {
                const json::Value perf = p.perf();
                const bool busy =
                    number_at(perf, {"rendersInFlight"}) > 0 || number_at(perf, {"renderQueue"}) > 0;
                if (!busy) break;
                next_ask = at + std::chrono::milliseconds(50);
            }
            std::this_thread::sleep_for(kLookGap);
        }
        if (!first) return std::nullopt;
        return std::pair{ms_between(t0, *first), ms_between(t0, *latest)};
    }
};

Run measure(const std::string& binary, const fs::path& home, const fs::path& dng, int clicks) {
    Run run;
    SliderProgram p(binary, home);
    if (!p.connected()) return run;
    const json::Value imported =
        p.command("library.import", fmt::format(R"({{"paths":["{}"],"mode":"add"}})", dng.string()));
    const json::Value* ids = member(imported, {"result", "ids"});
    std::string id = "1";
    if (ids != nullptr && ids->is_array() && !ids->as_array().empty())
        id = json::to_string(ids->as_array().front());
    (void)p.command("library.select", fmt::format(R"({{"ids":[{}]}})", id));
    (void)p.call("ui.set", R"({"view":"detail","right":"edit","filmstrip":false,"openSections":["light"]})");
    Pointer x(kTitle);
    if (!x.ok()) {
        std::fprintf(stderr, "no window titled \"%s\" on the display\n", kTitle);
        return run;
    }
    std::optional<std::array<double, 4>> track;
    const auto t0 = Clock::now();
    while (!(track = p.widget("slider:light.exposure")) && Clock::now() - t0 < kStartWait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const json::Value inspect = p.call("ui.inspect");
    const auto canvas = rect_of(member(inspect, {"result", "canvasRect"}));
    if (!track || !canvas) {
        std::fprintf(stderr, "no Exposure track or canvas\n");
        return run;
    }
    Scene s{p, x};
    s.ppp = std::max(1.0, number_at(inspect, {"result", "pixelsPerPoint"}));
    s.track = *track;
    s.patch_x = static_cast<int>((*canvas)[0] + (*canvas)[2] / 2) * static_cast<int>(s.ppp) - kPatch / 2;
    s.patch_y = static_cast<int>((*canvas)[1] + (*canvas)[3] / 2) * static_cast<int>(s.ppp) - kPatch / 2;
    // The first picture in, untimed.
    x.move(s.track_x(0.5), s.track_y());
    (void)s.settle(Clock::now(), x.patch(s.patch_x, s.patch_y));

    const auto counters = [&] {
        const json::Value perf = p.perf();
        return std::tuple{number_at(perf, {"rendersDone"}), number_at(perf, {"lastRenderMs"}),
                          number_at(perf, {"frameMs"})};
    };
    run.ok = true;
    for (int c = 0; c < clicks; ++c) {
        // Alternating sides of the middle, each a new value: about -1.5 EV and +1.5 EV.
        const double f = c % 2 == 0 ? 0.35 : 0.65;
        x.move(s.track_x(f), s.track_y());
        std::this_thread::sleep_for(kStepGap);  // the hover is seen before the press
        const auto before = x.patch(s.patch_x, s.patch_y);
        const double done_before = std::get<0>(counters());
        x.button(true);
        std::this_thread::sleep_for(kStepGap);  // a click's press and release come in frames of their own
        const auto released = Clock::now();
        x.button(false);
        const auto times = s.settle(released, before);
        Change ch;
        const auto [done, render_ms, frame_ms] = counters();
        ch.frame_ms = frame_ms;
        ch.ok = times.has_value();
        if (times) std::tie(ch.first_ms, ch.last_ms) = *times;
        ch.renders = done - done_before;
        ch.render_ms = render_ms;
        run.ok = run.ok && ch.ok;
        run.clicks.push_back(ch);
    }

    // A drag from 40 % to 60 % across the track in kDragSteps moves; timed from the release.
    x.move(s.track_x(0.4), s.track_y());
    std::this_thread::sleep_for(kStepGap);
    const double done_before = std::get<0>(counters());
    x.button(true);
    for (int k = 1; k <= kDragSteps; ++k) {
        std::this_thread::sleep_for(kDragGap);
        x.move(s.track_x(0.4 + 0.2 * k / kDragSteps), s.track_y());
    }
    std::this_thread::sleep_for(kDragGap);
    const auto before = x.patch(s.patch_x, s.patch_y);
    const auto released = Clock::now();
    x.button(false);
    const auto times = s.settle(released, before);
    const auto [done, render_ms, frame_ms] = counters();
    run.drag.frame_ms = frame_ms;
    run.drag_moves = kDragSteps;
    run.drag.ok = true;  // a release that changes nothing on screen is a valid outcome
    if (times) std::tie(run.drag.first_ms, run.drag.last_ms) = *times;
    run.drag.renders = done - done_before;
    run.drag.render_ms = render_ms;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "needs a display: run it under xvfb-run -a -s \"-screen 0 1600x1000x24\"\n");
        return 1;
    }
    std::vector<std::string> programs{VELMORA_BINARY};
    for (int i = 1; i < argc; ++i) programs.emplace_back(argv[i]);
    const int rounds = env_int("VM_BENCH_ROUNDS", kDefaultRounds);
    const int clicks = env_int("VM_BENCH_CLICKS", kDefaultClicks);

    const auto chart = vm::bench::read_chart_sample();
    if (chart.empty()) return 1;
    vm::app::testing::TempDir root;
    const fs::path dng = root.path / "photos" / "chart24.dng";
    fs::create_directories(dng.parent_path());
    {
        const auto bytes = vm::bench::make_dng(chart);
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::printf(
        "6000 x 4000 lossless-JPEG DNG, %.1f MB; %d clicks and a drag of %d moves per run; %d rounds\n"
        "load before: %s\n",
        static_cast<double>(fs::file_size(dng)) / 1e6, clicks, kDragSteps, rounds,
        vm::bench::load_average().c_str());

    bool complete = true;
    std::map<std::string, std::vector<Run>> runs;
    int n = 0;
    for (int round = 0; round < rounds; ++round)
        for (const std::string& binary : programs) {
            const fs::path home = root.path / fmt::format("run-{}", n++);
            fs::create_directories(home);
            Run r = measure(binary, home, dng, clicks);
            fs::remove_all(home);
            complete = complete && r.ok;
            std::vector<double> first, last, renders;
            for (const Change& c : r.clicks) {
                first.push_back(c.first_ms);
                last.push_back(c.last_ms);
                renders.push_back(c.renders);
            }
            std::printf(
                "round %d %s%s\n  clicks: renders per change %s; to first picture median %.0f ms (max %.0f); "
                "to settled picture median %.0f ms (max %.0f); lastRenderMs %.1f; frameMs %.1f\n"
                "  drag of %d moves: %.0f renders; release to settled picture %.0f ms; lastRenderMs %.1f\n"
                "  load %s\n",
                round, binary.c_str(), r.ok ? "" : " INCOMPLETE",
                [&] {
                    std::string t;
                    for (double v : renders) t += fmt::format("{}{:.0f}", t.empty() ? "" : " ", v);
                    return t;
                }()
                    .c_str(),
                median(first), maximum(first), median(last), maximum(last),
                r.clicks.empty() ? 0.0 : r.clicks.back().render_ms,
                r.clicks.empty() ? 0.0 : r.clicks.back().frame_ms, r.drag_moves, r.drag.renders,
                r.drag.last_ms, r.drag.render_ms, vm::bench::load_average().c_str());
            vm::bench::print_against_goal("clicks: renders per change, median", median(renders), "renders",
                                          kGoalRenders);
            vm::bench::print_against_goal("clicks: to the settled picture, median", median(last), "ms",
                                          kGoalMs);
            runs[binary].push_back(std::move(r));
        }
    std::printf("medians over %d rounds (goal: one render per change, the picture within %.0f ms):\n", rounds,
                kGoalMs);
    for (const std::string& binary : programs) {
        std::vector<double> first, last, renders, render_ms;
        for (const Run& r : runs[binary])
            for (const Change& c : r.clicks) {
                first.push_back(c.first_ms);
                last.push_back(c.last_ms);
                renders.push_back(c.renders);
                render_ms.push_back(c.render_ms);
            }
        std::printf(
            "  %s: %.1f renders per click, first picture %.0f ms, settled picture %.0f ms, "
            "lastRenderMs %.1f\n",
            binary.c_str(), median(renders), median(first), median(last), median(render_ms));
        vm::bench::print_against_goal("renders per click, median", median(renders), "renders", kGoalRenders);
        vm::bench::print_against_goal("to the settled picture, median", median(last), "ms", kGoalMs);
    }
    std::printf("load after: %s\n", vm::bench::load_average().c_str());
    return complete ? 0 : 1;
}
