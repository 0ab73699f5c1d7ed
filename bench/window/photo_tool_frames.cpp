// Frame times of the window with the photo tools of the crop, retouch and masking cards on a 24-megapixel
// photo (the colour-chart sample's sensor data tiled to 6000 × 4000 and written as a DNG), driven over the
// control channel from a client thread as a remote user would: "ui.pointer" presses, "ui.move" carries
// the pointer every 1/60 s, "ui.pointer" lets go. The frame loop draws one frame each 1/60 s (a 60 Hz
// display); each frame runs the logic step (which answers the control requests), draws and ends with
// glFinish.
//   crop: the Crop and Rotate card open; two-second drags of the crop's top-left corner (in, then back
//         out) and rotations outside the crop (to about 15° and back); then "crop.drag" sent 200 times
//         inside one "Crop" interaction while the program runs its own frame loop (the client's round
//         trip), and the same commands run on the UI thread by themselves (the command's own time).
//   spot: the Remove card open; a stroke of 200 pointer positions painted on the photo, then the time
//         until the loupe shows the healed render.
//   brush: the Masking panel open with the brush armed; two-second brush strokes painted across the
//         photo (the stroke is previewed on the loupe while it is painted), then the time until the loupe
//         shows the render with the committed stroke.
//   radial: the Masking panel open with a radial gradient; two-second drags of its axis handle outwards
//         and back (renders at the drag's quality meanwhile), then the time to the full render.
// Reported per gesture: the frames drawn while it was open (work median and longest, the longest gap
// between frame starts), the pictures the loupe showed meanwhile, and the time from the release until
// the loupe shows a new full render (none when the gesture changed nothing the loupe shows: in crop mode
// it shows the photo without the crop).
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_photo_tool_frames [crop|spot|brush|radial] [rounds]

#include <GL/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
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
using bench::drag::Box;
using bench::drag::FrameRecord;
using bench::drag::Remote;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultRounds = 2;
constexpr int kRestFrames = 120;
constexpr auto kFrameGap = std::chrono::microseconds(16'667);
constexpr auto kDragTime = std::chrono::seconds(2);
constexpr auto kRenderLimit = std::chrono::minutes(5);
constexpr auto kSettleLimit = std::chrono::seconds(30);
constexpr auto kSettlePoll = std::chrono::milliseconds(5);
// Frames without a gesture and without a render out after a release before the next gesture starts:
// the loupe asks for a new render a frame or two after the change.
constexpr int kQuietFrames = 5;
// The crop set before the crop gestures, and how far they go: the corner moves a quarter of the photo
// inwards; the rotation presses right of the crop and goes down 30 % of the photo's height.
constexpr const char* kStartCrop = R"({"rect":[0.15,0.15,0.85,0.85],"angle":0})";
constexpr double kCropCorner = 0.15;  // the start crop's top-left corner, each way
constexpr double kCornerTravel = 0.25;
constexpr double kRotateX = 0.95;
constexpr double kRotateFrom = 0.5;
constexpr double kRotateTo = 0.8;
constexpr int kRoundTrips = 200;
constexpr double kRoundTripTravel = 0.1;  // the corner's travel over the round trips, each way
constexpr int kStrokePoints = 200;
constexpr double kStrokeFrom = 0.2;
constexpr double kStrokeTo = 0.8;
constexpr double kStrokeUpper = 0.3;  // the heights of the strokes, taking turns
constexpr double kStrokeLower = 0.7;
constexpr double kStrokeWave = 0.05;  // the stroke's sideways swing, of the photo's height
constexpr double kStrokeTurns = 3.0;
constexpr double kQuality = 0.6;
constexpr std::uint32_t kSizeStep = 64;
constexpr std::uint32_t kAspectSlack = 2;
constexpr double kFrameGoalMs = 1000.0 / 60.0;
constexpr double kLongestGoalMs = 33.0;
constexpr double kFullRenderGoalMs = 1000.0;
constexpr double kRoundTripGoalMs = 2.0;
constexpr double kHandleTravel = 0.15;  // the radial's axis handle, outwards along x, of the photo's width

enum class Mode { crop, spot, brush, radial };

// A point at fractions of the image rectangle, as "ui.pointer" places it, and in window points.
struct At {
    double fx = 0, fy = 0;
};
double window_x(const Box& image, At a) {
    return image.x + image.w * a.fx;
}
double window_y(const Box& image, At a) {
    return image.y + image.h * a.fy;
}

std::string press(At a) {
    return fmt::format(R"({{"events":[{{"x":{},"y":{},"kind":"down"}}]}})", a.fx, a.fy);
}

// One gesture: a press at `path(0)`, the pointer moved to `path(t)` every 1/60 s as t goes from 0 to 1
// over `time`, the release. With `steps`, t goes through `steps` positions instead, each sent once the
// frame loop has drawn a frame after the last one (`drawn` counts the frames), so that each is a point
// of its own. `down` is set from the press's answer to the release's (a brush stroke is painted in the
// masks' own gesture, which the loupe's state does not show). Returns the number of moves sent, -1 when
// a call failed.
int gesture(Remote& r, const Box& image, const std::function<At(double)>& path, Clock::duration time,
            std::atomic<bool>& down, int steps = 0, const std::atomic<std::uint64_t>* drawn = nullptr) {
    if (!r.call("ui.pointer", press(path(0.0)))) return -1;
    down = true;
    int moves = 0;
    const auto t0 = Clock::now();
    auto next = t0;
    for (double t = 0.0; t < 1.0;) {
        next += kFrameGap;
        std::this_thread::sleep_until(next);
        t = steps > 0 ? std::min(1.0, static_cast<double>(moves + 1) / steps)
                      : std::min(1.0, Ms(Clock::now() - t0).count() / Ms(time).count());
        const At a = path(t);
        const std::uint64_t seen = drawn != nullptr ? drawn->load() : 0;
        if (!r.call("ui.move", fmt::format(R"({{"x":{},"y":{}}})", window_x(image, a), window_y(image, a))))
            return -1;
        ++moves;
        const auto sent = Clock::now();
        while (drawn != nullptr && drawn->load() < seen + 1 && Clock::now() - sent < kSettleLimit)
            std::this_thread::sleep_for(kSettlePoll);
        next = std::max(next, Clock::now());
    }
    const bool released = r.call("ui.pointer", R"({"events":[{"kind":"up"}]})").has_value();
    down = false;
    return released ? moves : -1;
}

// Waits until the frame loop has seen gesture `index` end and the picture settle.
void wait_settled(const std::atomic<int>& settled, int index) {
    const auto waited = Clock::now();
    while (settled.load() <= index && Clock::now() - waited < kSettleLimit)
        std::this_thread::sleep_for(kSettlePoll);
}

// What the client saw of one gesture.
struct GestureReport {
    std::string name;
    int moves = -1;
    std::string after;  // what the settings say after it
};

std::optional<double> number_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value* p = &v;
    for (const auto k : keys) {
        p = p->is_object() ? p->find(k) : nullptr;
        if (p == nullptr) return std::nullopt;
    }
    return p->is_number() ? std::optional(p->number_as_f64()) : std::nullopt;
}

std::string crop_text(Remote& r, std::uint64_t photo) {
    const auto s = r.command("develop.get", fmt::format(R"({{"id":{}}})", photo));
    if (!s) return "no settings";
    const json::Value* rect = nullptr;
    if (const json::Value* crop = s->find("crop"))
        if (const json::Value* g = crop->find("geometry")) rect = g->find("rect");
    return fmt::format("crop {}, angle {:.2f}", rect != nullptr ? json::to_string(*rect) : "none",
                       number_at(*s, {"crop", "geometry", "angle"}).value_or(0.0));
}

std::string masks_text(Remote& r, std::uint64_t photo, bool shape) {
    const auto s = r.command("develop.get", fmt::format(R"({{"id":{}}})", photo));
    const json::Value* masks = s ? s->find("masks") : nullptr;
    if (masks == nullptr || !masks->is_array() || masks->as_array().empty()) return "no mask";
    const json::Value* components = masks->as_array().back().find("components");
    const std::size_t n = components != nullptr && components->is_array() ? components->as_array().size() : 0;
    std::string text = fmt::format("{} mask(s), the last with {} component(s)", masks->as_array().size(), n);
    if (shape && n > 0)
        if (const json::Value* first = components->as_array().front().find("shape"))
            text += ", its first shape " + json::to_string(*first);
    return text;
}

// The last mask's id in the photo's settings, none without masks.
std::optional<std::uint64_t> last_mask(Remote& r, std::uint64_t photo) {
    const auto s = r.command("develop.get", fmt::format(R"({{"id":{}}})", photo));
    const json::Value* masks = s ? s->find("masks") : nullptr;
    if (masks == nullptr || !masks->is_array() || masks->as_array().empty()) return std::nullopt;
    const json::Value* id = masks->as_array().back().find("id");
    return id != nullptr && id->is_number() ? std::optional(static_cast<std::uint64_t>(id->number_as_f64()))
                                            : std::nullopt;
}

std::string spots_text(Remote& r, std::uint64_t photo) {
    const auto s = r.command("develop.get", fmt::format(R"({{"id":{}}})", photo));
    const json::Value* spots = s ? s->find("spots") : nullptr;
    if (spots == nullptr || !spots->is_array() || spots->as_array().empty()) return "no spot";
    const json::Value* points = spots->as_array().back().find("points");
    return fmt::format("{} spot(s), the last with {} points", spots->as_array().size(),
                       points != nullptr && points->is_array() ? points->as_array().size() : 0);
}

// The round trips of "crop.drag" inside one interaction, as the client sees them.
std::vector<double> round_trips(Remote& r) {
    std::vector<double> ms;
    if (!r.command("develop.beginInteraction", R"({"label":"Crop"})")) return ms;
    for (int i = 0; i < kRoundTrips; ++i) {
        const double to = kCropCorner + kRoundTripTravel * static_cast<double>(i) / kRoundTrips;
        const std::string params = fmt::format(
            R"({{"handle":0,"from":[0.15,0.15],"to":[{0},{0}],"start":[0.15,0.15,0.85,0.85]}})", to);
        const auto t0 = Clock::now();
        if (!r.command("crop.drag", params)) return {};
        ms.push_back(Ms(Clock::now() - t0).count());
    }
    if (!r.command("develop.endInteraction")) return {};
    return ms;
}

// The same commands run on the UI thread by themselves.
std::vector<double> command_times(ui::shell::VelmoraApp& app) {
    std::vector<double> ms;
    (void)app.run("develop.beginInteraction", *json::parse(R"({"label":"Crop"})"));
    for (int i = 0; i < kRoundTrips; ++i) {
        const double to = kCropCorner + kRoundTripTravel * static_cast<double>(i) / kRoundTrips;
        auto params = json::parse(fmt::format(
            R"({{"handle":0,"from":[0.15,0.15],"to":[{0},{0}],"start":[0.15,0.15,0.85,0.85]}})", to));
        const auto t0 = Clock::now();
        const bool ok = app.run("crop.drag", std::move(*params)).has_value();
        ms.push_back(Ms(Clock::now() - t0).count());
        if (!ok) return {};
    }
    (void)app.run("develop.endInteraction", json::Value::object());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode_word = argc > 1 ? argv[1] : "crop";
    constexpr std::pair<std::string_view, Mode> kModes[] = {
        {"crop", Mode::crop}, {"spot", Mode::spot}, {"brush", Mode::brush}, {"radial", Mode::radial}};
    const auto* chosen = std::find_if(std::begin(kModes), std::end(kModes),
                                      [&](const auto& m) { return m.first == mode_word; });
    if (chosen == std::end(kModes)) {
        std::fprintf(stderr, "usage: %s [crop|spot|brush|radial] [rounds]\n", argv[0]);
        return 2;
    }
    const Mode mode = chosen->second;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRounds;
    const auto chart = bench::read_chart_sample();
    if (chart.empty()) return 1;
    char folder[] = "/tmp/vm-photo-tool-XXXXXX";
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
    std::printf("renderer: %s; %u hardware threads; %s\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)), std::thread::hardware_concurrency(),
                std::string(mode_word).c_str());
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::detail;
    state.right = mode == Mode::crop   ? ui::shell::RightPanel::crop
                  : mode == Mode::spot ? ui::shell::RightPanel::remove
                                       : ui::shell::RightPanel::masking;
    if (mode == Mode::spot) state.tool = ui::shell::Tool::heal;
    if (mode == Mode::brush) state.tool = ui::shell::Tool::brush;
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    auto server = app::control_server::start(0, [waker] { waker->request(); });
    if (!server.port) return 1;
    velmora.with_control(std::move(server.requests));
    if (mode == Mode::crop && !velmora.run("crop.set", *json::parse(kStartCrop))) return 1;
    if (mode == Mode::radial && !velmora.run("mask.add", *json::parse(R"({"kind":"radial"})"))) return 1;

    const auto start = Clock::now();
    auto next = start;
    double thread_ms = 0.0;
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
    FrameRecord rest = bench::drag::loupe_state(velmora);
    while ((rest.width == 0 || rest.pending) && Clock::now() - start < kRenderLimit) {
        if (paced() < 0) return 1;
        rest = bench::drag::loupe_state(velmora);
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

    // The client: the gestures, then (crop mode) the round trips while the program runs its own loop.
    std::atomic<bool> gestures_done{false};
    std::atomic<bool> stop_loop{false};
    std::atomic<int> settled{0};
    std::atomic<std::uint64_t> drawn{0};
    std::atomic<bool> pointer_down{false};
    std::vector<GestureReport> reports;  // written by the client, read after it is joined
    std::vector<double> trips;
    std::thread client([&] {
        Remote r(*server.port);
        const auto inspect = r.connected() ? r.call("ui.inspect") : std::nullopt;
        const auto image = inspect ? bench::drag::box(inspect->find("imageRect")) : std::nullopt;
        if (image) {
            int index = 0;
            const auto run = [&](std::string name, const std::function<At(double)>& path, int steps) {
                GestureReport g;
                g.name = std::move(name);
                g.moves =
                    gesture(r, *image, path, kDragTime, pointer_down, steps, steps > 0 ? &drawn : nullptr);
                if (g.moves >= 0) wait_settled(settled, index++);
                g.after = mode == Mode::crop   ? crop_text(r, id.value)
                          : mode == Mode::spot ? spots_text(r, id.value)
                                               : masks_text(r, id.value, mode == Mode::radial);
                reports.push_back(std::move(g));
                return reports.back().moves >= 0;
            };
            // The radial's axis handle, as a fraction of the photo.
            std::optional<At> handle;
            if (mode == Mode::radial)
                if (const auto mask = last_mask(r, id.value))
                    if (const auto h = bench::drag::widget(r, fmt::format("maskHandle:{}:0:1", *mask)))
                        handle = At{(h->x + h->w / 2 - image->x) / image->w,
                                    (h->y + h->h / 2 - image->y) / image->h};
            if (mode == Mode::radial && !handle) std::fprintf(stderr, "no radial handle on screen\n");
            for (int k = 0; k < rounds && (mode != Mode::radial || handle); ++k) {
                if (mode == Mode::radial) {
                    const At from = *handle;
                    const At to{from.fx + kHandleTravel, from.fy};
                    if (!run(
                            "handle out",
                            [&](double t) {
                                return At{from.fx + (to.fx - from.fx) * t, from.fy};
                            },
                            0) ||
                        !run(
                            "handle back",
                            [&](double t) {
                                return At{to.fx + (from.fx - to.fx) * t, from.fy};
                            },
                            0))
                        break;
                } else if (mode == Mode::brush) {
                    const double y = k % 2 == 0 ? kStrokeUpper : kStrokeLower;
                    if (!run(
                            fmt::format("brush stroke {}", k + 1),
                            [&](double t) {
                                return At{kStrokeFrom + (kStrokeTo - kStrokeFrom) * t,
                                          y + kStrokeWave * std::sin(2.0 * M_PI * kStrokeTurns * t)};
                            },
                            0))
                        break;
                } else if (mode == Mode::crop) {
                    // Each round from the level crop: the corner in and back out, a rotation on and back.
                    if (!r.command("crop.set", kStartCrop)) break;
                    constexpr double out = kCropCorner;
                    const double in = out + kCornerTravel;
                    if (!run(
                            "corner in",
                            [&](double t) {
                                return At{out + (in - out) * t, out + (in - out) * t};
                            },
                            0) ||
                        !run(
                            "corner out",
                            [&](double t) {
                                return At{in + (out - in) * t, in + (out - in) * t};
                            },
                            0) ||
                        !run(
                            "rotation on",
                            [&](double t) {
                                return At{kRotateX, kRotateFrom + (kRotateTo - kRotateFrom) * t};
                            },
                            0) ||
                        !run(
                            "rotation back",
                            [&](double t) {
                                return At{kRotateX, kRotateTo + (kRotateFrom - kRotateTo) * t};
                            },
                            0))
                        break;
                } else {
                    const double y = k % 2 == 0 ? kStrokeUpper : kStrokeLower;
                    if (!run(
                            fmt::format("stroke {}", k + 1),
                            [&](double t) {
                                return At{kStrokeFrom + (kStrokeTo - kStrokeFrom) * t,
                                          y + kStrokeWave * std::sin(2.0 * M_PI * kStrokeTurns * t)};
                            },
                            kStrokePoints))
                        break;
                }
            }
        }
        gestures_done = true;
        if (mode == Mode::crop && image) {
            // The first answer may come from the last paced frame or wait for the program's own loop to
            // start: it is not timed.
            if (r.call("ui.inspect")) trips = round_trips(r);
        }
        stop_loop = true;
        waker->request();
    });

    std::vector<FrameRecord> frames;
    const auto loop = Clock::now();
    bool released = false, open = false;
    int quiet = 0;
    const double cpu0 = bench::cpu_ms();
    while (!gestures_done.load()) {
        const double begun = Ms(Clock::now() - loop).count();
        const double ms = paced();
        if (ms < 0) break;
        FrameRecord f = bench::drag::loupe_state(velmora);
        f.gesture = f.gesture || pointer_down.load();
        f.start = begun;
        f.ms = ms;
        f.ui_ms = velmora.times().frame_ms;
        f.logic_ms = velmora.times().logic_ms;
        f.thread_ms = thread_ms;
        if (f.gesture) {
            open = true;
            quiet = 0;
        }
        if (open && !f.gesture) released = true;
        quiet = released && !f.pending ? quiet + 1 : 0;
        if (released && quiet >= kQuietFrames) {
            ++settled;
            released = open = false;
            quiet = 0;
        }
        frames.push_back(f);
        ++drawn;
    }
    const double cpu = bench::cpu_ms() - cpu0;
    if (mode == Mode::crop) (*window)->run(a, *waker, stop_loop);
    client.join();

    const auto gestures = bench::drag::split(frames, rest.width);
    const auto drag_width = static_cast<std::uint32_t>(
        (static_cast<std::uint32_t>(kQuality * rest.width) + kSizeStep - 1) / kSizeStep * kSizeStep);
    bool all_ok = gestures.size() == reports.size();
    for (std::size_t k = 0; k < gestures.size() && k < reports.size(); ++k) {
        const auto& d = gestures[k];
        const GestureReport& rep = reports[k];
        const bench::Spread w = bench::spread(d.ms), l = bench::spread(d.logic_ms),
                            u = bench::spread(d.ui_ms);
        std::string widths;
        for (std::uint32_t px : d.widths)
            widths += fmt::format("{}{} ({:.2f})", widths.empty() ? "" : ", ", px,
                                  static_cast<double>(px) / rest.width);
        const bool drag_quality = std::all_of(d.widths.begin(), d.widths.end(), [&](std::uint32_t px) {
            return px + kAspectSlack >= drag_width && px <= drag_width;
        });
        const bool full_ok = d.to_full <= kFullRenderGoalMs;
        const bool goals = w.median <= kFrameGoalMs && w.longest <= kLongestGoalMs && drag_quality && full_ok;
        std::printf(
            "%s (%d moves): %zu frames in the gesture, work median %.2f p90 %.2f longest %.2f ms (logic "
            "step median %.2f longest %.2f, interface step median %.2f longest %.2f), longest gap between "
            "frame starts %.2f ms\n",
            rep.name.c_str(), rep.moves, d.ms.size(), w.median, w.p90, w.longest, l.median, l.longest,
            u.median, u.longest, d.longest_gap);
        std::printf("  longest frame %.2f ms, of which the UI thread worked %.2f ms\n", d.longest_ms,
                    d.longest_thread_ms);
        std::printf("  %zu pictures shown during the gesture%s%s\n", d.pictures,
                    widths.empty() ? "" : ", widths ", widths.c_str());
        if (d.to_full >= 0)
            std::printf("  new full render shown %.0f ms after the release\n", d.to_full);
        else
            std::printf("  no new full render after the release\n");
        std::printf("  then %s; goals %s\n", rep.after.c_str(), goals ? "met" : "MISSED");
        all_ok = all_ok && rep.moves >= 0;
    }
    std::printf("processor %.2f ms per frame over %zu frames\n",
                frames.empty() ? 0.0 : cpu / static_cast<double>(frames.size()), frames.size());
    if (mode == Mode::crop) {
        const bench::Spread t = bench::spread(trips);
        const auto over =
            std::count_if(trips.begin(), trips.end(), [](double ms) { return ms > kRoundTripGoalMs; });
        std::printf(
            "%zu \"crop.drag\" round trips inside one interaction, the program's own frame loop: median "
            "%.2f p90 %.2f longest %.2f ms, %td over %.0f ms; goal %s\n",
            trips.size(), t.median, t.p90, t.longest, over, kRoundTripGoalMs,
            !trips.empty() && t.longest <= kRoundTripGoalMs ? "met" : "MISSED");
        const bench::Spread c = bench::spread(command_times(velmora));
        std::printf(
            "the same commands on the UI thread by themselves: median %.3f p90 %.3f longest %.3f ms\n",
            c.median, c.p90, c.longest);
        all_ok = all_ok && trips.size() == static_cast<std::size_t>(kRoundTrips);
    }
    velmora.drop_control();
    std::filesystem::remove_all(folder);
    return all_ok ? 0 : 1;
}
