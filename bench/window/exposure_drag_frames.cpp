// Frame times of the window during a two-second Exposure drag on a 24-megapixel photo: the colour-chart
// sample's sensor data tiled to 6000 × 4000 and written as a DNG, added to an in-memory library and
// shown in the detail view with the Edit panel open. The drag comes over the control channel, from a
// client thread as a remote user would send it: "ui.pointer" presses on the Exposure track, "ui.move"
// carries the pointer every 1/60 s from 0 to +1.5 EV (and back on the next drag), "ui.pointer" lets go.
// The frame loop draws one frame each 1/60 s (a 60 Hz display); each frame runs the logic step (which
// answers the control requests and polls the renderer), draws and ends with glFinish.
// Reported per drag: the frames drawn while the gesture was open (work median and longest, the longest
// gap between frame starts), the pictures the loupe showed meanwhile (their width against the picture
// at rest: a quality-0.6 render is 60 % of it), the time from the release until the loupe shows the full
// render of the final value, and what "ui.inspect" says then ("perf.frameMs", the loupe's "pending").
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_exposure_drag_frames [drags]

#include <GL/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <string>
#include <thread>
#include <timing.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <vector>

#include "app.hpp"
#include "chart_dng.hpp"
#include "control_server.hpp"
#include "drag_frames.hpp"
#include "one_photo.hpp"
#include "window.hpp"

namespace {

using namespace vm;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultDrags = 4;
// Frames drawn at rest, with the picture shown, before the first drag.
constexpr int kRestFrames = 120;
constexpr auto kFrameGap = std::chrono::microseconds(16'667);
constexpr auto kDragTime = std::chrono::seconds(2);
constexpr auto kRenderLimit = std::chrono::minutes(5);
constexpr auto kSettleLimit = std::chrono::seconds(30);
constexpr auto kSettlePoll = std::chrono::milliseconds(5);
constexpr const char* kSlider = "slider:light.exposure";
// The Exposure track runs from −5 to +5 EV; the drags go between 0 and +1.5.
constexpr double kTrackMin = -5.0;
constexpr double kTrackSpan = 10.0;
constexpr double kDragTo = 1.5;
constexpr double kQuality = 0.6;
// The loupe rounds its render sizes up to this step, and render sizes may lose a pixel to the aspect.
constexpr std::uint32_t kSizeStep = 64;
constexpr std::uint32_t kAspectSlack = 2;
constexpr double kFrameGoalMs = 1000.0 / 60.0;
constexpr double kLongestGoalMs = 33.0;
constexpr double kFullRenderGoalMs = 1000.0;

using bench::drag::box;
using bench::drag::DragFrames;
using bench::drag::FrameRecord;
using bench::drag::loupe_state;
using bench::drag::Remote;
using bench::drag::split;
using bench::drag::widget;

// What the client saw of one drag.
struct DragReport {
    bool ok = false;
    double value = 0.0;     // "develop.get" after the drag
    double frame_ms = 0.0;  // "perf.frameMs" once the full render is shown
    bool pending = true;    // the loupe's "pending" then
    int moves = 0;          // "ui.move" calls sent
};

// One drag from `from` to `to` EV over the Exposure track of `photo`; waits for `settled` to pass
// `drag_index` before it reads the inspection and the settings.
DragReport drag(Remote& r, std::uint64_t photo, double from, double to, const std::atomic<int>& settled,
                int drag_index) {
    DragReport out;
    const auto track = widget(r, kSlider);
    const auto inspect = r.call("ui.inspect");
    const auto image = inspect ? box(inspect->find("imageRect")) : std::nullopt;
    if (!track || !image) {
        std::fprintf(stderr, "no Exposure track or no image on screen\n");
        return out;
    }
    const auto x_of = [&](double ev) { return track->x + track->w * (ev - kTrackMin) / kTrackSpan; };
    const double y = track->y + track->h / 2;
    const double x0 = x_of(from), x1 = x_of(to);
    // "ui.pointer" places its events at fractions of the image's rectangle.
    const std::string press = fmt::format(R"({{"events":[{{"x":{},"y":{},"kind":"down"}}]}})",
                                          (x0 - image->x) / image->w, (y - image->y) / image->h);
    if (!r.call("ui.pointer", press)) return out;
    const auto t0 = Clock::now();
    auto next = t0;
    for (double t = 0.0; t < 1.0;) {
        next += kFrameGap;
        std::this_thread::sleep_until(next);
        t = std::min(1.0, Ms(Clock::now() - t0).count() / Ms(kDragTime).count());
        if (!r.call("ui.move", fmt::format(R"({{"x":{},"y":{}}})", x0 + (x1 - x0) * t, y))) return out;
        ++out.moves;
    }
    if (!r.call("ui.pointer", R"({"events":[{"kind":"up"}]})")) return out;
    const auto waited = Clock::now();
    while (settled.load() <= drag_index && Clock::now() - waited < kSettleLimit)
        std::this_thread::sleep_for(kSettlePoll);
    const auto after = r.call("ui.inspect");
    const auto settings =
        r.call("command", fmt::format(R"({{"command":"develop.get","params":{{"id":{}}}}})", photo));
    if (!after || !settings) return out;
    const json::Value* perf = after->find("perf");
    const json::Value* loupe = after->find("loupe");
    const json::Value* light = settings->find("light");
    const json::Value* exposure = light != nullptr ? light->find("exposure") : nullptr;
    const json::Value* frame_ms = perf != nullptr ? perf->find("frameMs") : nullptr;
    if (frame_ms == nullptr || !frame_ms->is_number() || loupe == nullptr || exposure == nullptr) return out;
    out.frame_ms = frame_ms->number_as_f64();
    out.pending = loupe->find("pending") != nullptr && *loupe->find("pending") == json::Value(true);
    out.value = exposure->number_as_f64();
    out.ok = settled.load() > drag_index;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int drags = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultDrags;
    const auto chart = bench::read_chart_sample();
    if (chart.empty()) return 1;
    char folder[] = "/tmp/vm-exposure-drag-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::filesystem::path dng = std::filesystem::path(folder) / "chart-24mp.dng";
    {
        const auto bytes = bench::make_dng(chart);
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    auto [session, id] = bench::session_with_photo(dng.string());
    if (!session) return 1;

    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    std::printf("renderer: %s; %u hardware threads\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)), std::thread::hardware_concurrency());
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::detail;
    state.right = ui::shell::RightPanel::edit;
    state.openSections = {"light"};
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    auto server = app::control_server::start(0, [waker] { waker->request(); });
    if (!server.port) return 1;
    velmora.with_control(std::move(server.requests));

    // Frames each 1/60 s until the picture at rest is in.
    const auto start = Clock::now();
    auto next = start;
    double thread_ms = 0.0;  // the UI thread's processor time in the last paced frame
    const auto paced = [&] {
        const auto t0 = Clock::now();
        const double u0 = bench::clock_ms(CLOCK_THREAD_CPUTIME_ID);
        const bool on = (*window)->frame(a, *waker);
        glFinish();
        const double ms = Ms(Clock::now() - t0).count();
        thread_ms = bench::clock_ms(CLOCK_THREAD_CPUTIME_ID) - u0;
        next = std::max(next + kFrameGap, Clock::now());
        std::this_thread::sleep_until(next);
        return on ? ms : -1.0;
    };
    FrameRecord rest = loupe_state(velmora);
    while ((rest.width == 0 || rest.pending) && Clock::now() - start < kRenderLimit) {
        if (paced() < 0) return 1;
        rest = loupe_state(velmora);
    }
    if (rest.width == 0) {
        std::fprintf(stderr, "no picture\n");
        return 1;
    }
    std::printf("picture at rest: %u px wide after %.0f ms\n", rest.width, Ms(Clock::now() - start).count());

    std::vector<double> at_rest;
    for (int i = 0; i < kRestFrames; ++i) {
        const double ms = paced();
        if (ms < 0) return 1;
        at_rest.push_back(ms);
    }
    const bench::Spread still = bench::spread(at_rest);
    std::printf("%d frames at rest: work median %.2f p90 %.2f longest %.2f ms\n", kRestFrames, still.median,
                still.p90, still.longest);

    std::atomic<bool> done{false};
    std::atomic<int> settled{0};
    std::vector<DragReport> reports;
    std::thread client([&] {
        Remote r(*server.port);
        if (r.connected())
            for (int k = 0; k < drags; ++k) {
                const bool up = k % 2 == 0;
                reports.push_back(drag(r, id.value, up ? 0.0 : kDragTo, up ? kDragTo : 0.0, settled, k));
                if (!reports.back().ok) break;
            }
        done = true;
    });

    std::vector<FrameRecord> frames;
    const auto loop = Clock::now();
    bool released = false, gesture = false;
    const double cpu0 = bench::cpu_ms();
    while (!done.load()) {
        const double begun = Ms(Clock::now() - loop).count();
        const double ms = paced();
        if (ms < 0) break;
        FrameRecord f = loupe_state(velmora);
        f.start = begun;
        f.ms = ms;
        f.ui_ms = velmora.times().frame_ms;
        f.logic_ms = velmora.times().logic_ms;
        f.thread_ms = thread_ms;
        if (f.gesture) gesture = true;
        if (gesture && !f.gesture) released = true;
        if (released && !f.pending && f.width == rest.width) {
            ++settled;
            released = gesture = false;
        }
        frames.push_back(f);
    }
    const double cpu = bench::cpu_ms() - cpu0;
    client.join();

    const auto gestures = split(frames, rest.width);
    // The landscape picture's width is its long side: a quality-0.6 render is 0.6 of it, rounded up.
    const auto drag_width = static_cast<std::uint32_t>(
        (static_cast<std::uint32_t>(kQuality * rest.width) + kSizeStep - 1) / kSizeStep * kSizeStep);
    bool all_ok = gestures.size() == reports.size();
    for (std::size_t k = 0; k < gestures.size() && k < reports.size(); ++k) {
        const DragFrames& d = gestures[k];
        const DragReport& rep = reports[k];
        const bench::Spread w = bench::spread(d.ms), u = bench::spread(d.ui_ms),
                            l = bench::spread(d.logic_ms);
        std::string widths;
        for (std::uint32_t px : d.widths)
            widths += fmt::format("{}{} ({:.2f})", widths.empty() ? "" : ", ", px,
                                  static_cast<double>(px) / rest.width);
        const bool drag_quality =
            !d.widths.empty() && std::all_of(d.widths.begin(), d.widths.end(), [&](std::uint32_t px) {
                return px + kAspectSlack >= drag_width && px <= drag_width;
            });
        const bool goals = w.median <= kFrameGoalMs && w.longest <= kLongestGoalMs && drag_quality &&
                           d.to_full >= 0 && d.to_full <= kFullRenderGoalMs;
        std::printf(
            "drag %zu (%s EV, %d moves): %zu frames in the gesture, work median %.2f p90 %.2f longest "
            "%.2f ms (logic step median %.2f longest %.2f, interface step median %.2f longest %.2f), "
            "longest gap between frame starts %.2f ms\n",
            k + 1, k % 2 == 0 ? "0 -> 1.5" : "1.5 -> 0", rep.moves, d.ms.size(), w.median, w.p90, w.longest,
            l.median, l.longest, u.median, u.longest, d.longest_gap);
        std::printf("  longest frame %.2f ms, of which the UI thread worked %.2f ms\n", d.longest_ms,
                    d.longest_thread_ms);
        std::printf(
            "  %zu pictures shown during the drag, widths %s of the %u px at rest (quality 0.6: %u px)\n",
            d.pictures, widths.c_str(), rest.width, drag_width);
        std::printf(
            "  full render shown %.0f ms after the release; then \"perf.frameMs\" %.2f, loupe pending %s, "
            "exposure %.2f; goals %s\n",
            d.to_full, rep.frame_ms, rep.pending ? "yes" : "no", rep.value, goals ? "met" : "MISSED");
        all_ok = all_ok && rep.ok && !rep.pending;
    }
    std::printf("processor %.2f ms per frame over %zu frames\n",
                frames.empty() ? 0.0 : cpu / static_cast<double>(frames.size()), frames.size());
    velmora.drop_control();
    std::filesystem::remove_all(folder);
    return all_ok ? 0 : 1;
}
