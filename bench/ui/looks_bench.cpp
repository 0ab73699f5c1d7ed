// The presets panel with thumbnails (the built-in looks and 200 user presets) and the profile browser on
// one 24-megapixel raw photo (the colour-chart DNG's sensor data tiled to 6000 × 4000), drawn in a GUI
// context without a window (the processor's part of a frame), one frame each 1/60 s while the renderer's
// workers make the Variant renders: the time until every visible row's or cell's render has arrived, the
// frame times meanwhile and once everything is in (goal ≤ 16.7 ms), the rows or cells drawn per frame and
// the renders done. Each preset row works out its preview settings with `Preset::apply` on every frame:
// one frame's worth of those calls is timed on its own.
//
//   bench_looks [samples folder]
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/session_setup.hpp>
#include <engine/view/view.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <ui/kit/widgets.hpp>
#include <ui/panels/profiles/profiles.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/state.hpp>
#include <vector>

#include "frame_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vm;
using Clock = std::chrono::steady_clock;

constexpr const char* kChart = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
constexpr std::size_t kWidth = 6000, kHeight = 4000;
constexpr int kUserPresets = 200;
constexpr double kExposureStep = 0.01;
// User preset i gets the exposure -1.0 + 0.01 × i, so the 200 presets run from -1.00 to 0.99 and
// no two share a value; preset 100 lands on 0.
constexpr double kExposureFirst = -1.0;
const ImVec2 kDisplay{1600, 1000};
constexpr auto kFrameGap = std::chrono::microseconds(16'667);
constexpr auto kGiveUp = std::chrono::seconds(30);
// At one frame each 1/60 s this is about two seconds of drawing.
constexpr int kSteadyFrames = 120;
// An odd count, so that the sorted element at index 21 / 2 = 10 is the true middle one.
constexpr int kApplyRuns = 21;
constexpr std::uint64_t kPresetThumb = 128;
constexpr std::uint64_t kProfileCell = 256;
constexpr double kFrameGoalMs = 1000.0 / 60.0;
constexpr double kPercentile95 = 0.95;

// The chart's sensor data repeated over a 6000 × 4000 mosaic, as a lossless-JPEG DNG.
std::vector<std::uint8_t> tiled_dng(const std::vector<std::uint8_t>& chart) {
    // Decodes the chart before tiling it, so what is repeated is sensor data and not file bytes;
    // the result goes through the DNG writer to become a file the import can read like any other.
    const raw::RawImage big = raw::testing::tiled(raw::decode(chart).value(), kWidth, kHeight);
    raw::dngwrite::DngOptions options;
    options.compression = 1;
    return raw::dngwrite::write_dng(big, options).value();
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// This thread's processor time, in ms.
double thread_cpu_ms() {
    // The clock counts the calling thread alone: work on the renderer's threads and time spent
    // asleep or blocked are left out, which is what separates this figure from the wall time of
    // the same frame.
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The samples of one phase, in frame order. Both vectors grow by one entry per paced frame, so
// equal indexes mean the same frame. The statistics sort a copy and leave that order alone.
struct FrameTimes {
    std::vector<double> ms;
    std::vector<double> cpu_ms;
    double cpu_median() const {
        std::vector<double> v = cpu_ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }
    // The sample at a fraction of the sorted range, rounded down to a whole index with no
    // interpolation. With 120 samples 0.5 gives index 59 (59.5 cut), 0.95 gives 113 (113.05 cut)
    // and 1.0 gives 119, the longest frame. The fraction has to stay within 0 to 1, or the index
    // leaves the vector.
    double at(double fraction) const {
        if (ms.empty()) return 0.0;
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        const auto i = static_cast<std::size_t>(fraction * static_cast<double>(v.size() - 1));
        return v[i];
    }
    // A count, returned as a double because the callers print it with a floating-point format.
    double over_goal() const {
        return static_cast<double>(
            std::count_if(ms.begin(), ms.end(), [](double m) { return m > kFrameGoalMs; }));
    }
};

// One frame timed, then the wait for the next 1/60 s slot.
void paced_frame(bench::ui::FrameDriver& driver, FrameTimes& times, Clock::time_point& next) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    driver.frame();
    times.cpu_ms.push_back(thread_cpu_ms() - c0);
    // Taken before the sleep, so the recorded times hold the frame's work and not the wait for its
    // slot.
    times.ms.push_back(ms_since(t0));
    // Steps from the previous slot and not from the present time, so small delays do not add up.
    // After a 40 ms frame the slot is already past, the sleep returns at once, and the following
    // frames run back to back until the schedule has caught up.
    next += kFrameGap;
    std::this_thread::sleep_until(next);
}

// The widgets named `prefix` + an id that lie on the screen, with their ids.
std::vector<std::string> on_screen(const ui::kit::widgets::Registry& registry, std::string_view prefix) {
    std::vector<std::string> ids;
    // Only the vertical extent is tested, against the 1000-unit display height. A widget that
    // merely touches the top or bottom edge does not count, while one partly inside does.
    for (const auto& e : registry)
        if (e.name.starts_with(prefix) && e.rect.max_y > 0.0f && e.rect.min_y < kDisplay.y)
            ids.push_back(e.name.substr(prefix.size()));
    return ids;
}

// Counts the widgets with the prefix wherever they lie, so the gap between this and the on-screen
// number is what the panel draws outside the visible area.
std::size_t drawn(const ui::kit::widgets::Registry& registry, std::string_view prefix) {
    return static_cast<std::size_t>(std::count_if(registry.begin(), registry.end(),
                                                  [&](const auto& e) { return e.name.starts_with(prefix); }));
}

// Frames until every on-screen widget of `prefix` has its Variant texture (the key `key_of` gives),
// then kSteadyFrames more; prints the figures.
void measure(ui::shell::VelmoraApp& app, const char* title, std::string_view prefix,
             const std::function<std::uint64_t(const std::string&)>& key_of) {
    bench::ui::FrameDriver driver(app, kDisplay);
    FrameTimes loading, steady;
    // Keeps the key of each id once it is worked out. `key_of` builds complete settings and asks
    // for a job, which would otherwise be repeated for each visible widget after each frame,
    // between the timed frames.
    std::map<std::string, std::uint64_t> keys;
    // The renderer's counter runs on across both calls of `measure`, so the printed figures are
    // differences from this starting value.
    const std::uint64_t renders0 = app.renderer().renders_done();
    const auto t0 = Clock::now();
    auto next = t0;
    std::size_t visible = 0, arrived = 0;
    // The test for zero keeps the loop going until the panel has put something on screen; without
    // it 0 of 0 would count as finished before the first frame. Both numbers are counted anew
    // after each frame, because the visible set may change while loading.
    while ((visible == 0 || arrived < visible) && Clock::now() - t0 < kGiveUp) {
        paced_frame(driver, loading, next);
        const auto ids = on_screen(app.widgets(), prefix);
        visible = ids.size();
        arrived = 0;
        for (const auto& id : ids) {
            auto k = keys.find(id);
            if (k == keys.end()) k = keys.emplace(id, key_of(id)).first;
            // This finds a texture only if the key equals the one the panel's own render is stored
            // under. With a differing key the loop would run until kGiveUp and report that it gave
            // up, even with the pictures drawn.
            if (app.renderer().texture(ui::shell::render::Slot::variant(k->second)) != nullptr) ++arrived;
        }
    }
    const bool in = visible > 0 && arrived == visible;
    // Read after the last frame's sleep and check, so the figure is rounded up to about the end of
    // a 1/60 s slot.
    const double wait_ms = ms_since(t0);
    const std::uint64_t renders1 = app.renderer().renders_done();
    // Starts a fresh schedule. Slots missed while loading would otherwise make the first steady
    // frames run without pauses.
    next = Clock::now();
    for (int i = 0; i < kSteadyFrames; ++i) paced_frame(driver, steady, next);
    const std::size_t rows = drawn(app.widgets(), prefix);
    std::printf("%s\n", title);
    std::printf("  %-52s %9s (%zu of %zu at the last check)\n", "every visible render in",
                in ? "yes" : "NO, gave up", arrived, visible);
    std::printf("  %-52s %9.0f ms (%zu frames)\n", "time until then", wait_ms, loading.ms.size());
    std::printf("  %-52s %9zu / %zu\n", "on screen / drawn per frame", visible, rows);
    std::printf("  %-52s %9.2f / %.2f / %.2f ms, %.0f over 16.7\n", "frames meanwhile: median / p95 / max",
                loading.at(0.5), loading.at(kPercentile95), loading.at(1.0), loading.over_goal());
    std::printf("  %-52s %9.2f / %.2f / %.2f ms, %.0f over 16.7\n", "frames after: median / p95 / max",
                steady.at(0.5), steady.at(kPercentile95), steady.at(1.0), steady.over_goal());
    std::printf("  %-52s %9.2f / %.2f ms\n", "frame processor time, median: meanwhile / after",
                loading.cpu_median(), steady.cpu_median());
    std::printf("  %-52s %9llu / %llu\n", "renders done meanwhile / in the frames after",
                static_cast<unsigned long long>(renders1 - renders0),
                static_cast<unsigned long long>(app.renderer().renders_done() - renders1));
    std::printf("  %-52s %9zu (stage cache trims so far: %llu)\n", "Variant textures held",
                app.renderer().count_textures(ui::shell::render::Kind::Variant),
                static_cast<unsigned long long>(app.renderer().stage_trims()));
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    // The first argument wins, then the environment variable, then the folder of the same name
    // fixed at compile time.
    const fs::path samples = argc > 1 ? fs::path(argv[1]) : fs::path(env ? env : VM_SAMPLES_DIR);
    std::ifstream chart_in(samples / kChart, std::ios::binary);
    if (!chart_in) {
        std::fprintf(stderr, "sample missing: %s\n", (samples / kChart).c_str());
        return 1;
    }
    const std::vector<std::uint8_t> chart(std::istreambuf_iterator<char>(chart_in), {});
    // The process id keeps the folders of runs going on at the same time apart.
    const fs::path tmp = fs::temp_directory_path() / fmt::format("vm-looks-bench-{}", ::getpid());
    fs::create_directories(tmp / "shots");
    const fs::path dng = tmp / "shots" / "IMG_0001.dng";
    {
        const auto bytes = tiled_dng(chart);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the import opens it. The surrounding block also frees the encoded
        // bytes before anything is measured.
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    auto session = std::make_unique<engine::Session>();
    if (!session->open_library(tmp / "lib" / "lib.vmlx")) return 1;
    session->with_fs(preview::files::fs_hooks());
    ui::shell::VelmoraApp app(std::move(session), ui::shell::UiState::make_default(),
                              std::make_shared<ui::shell::FrameWaker>());
    json::Value import = json::Value::object();
    import.set("paths", std::vector<json::Value>{json::Value(dng.string())});
    // The select-all runs only if the import was accepted; the targets read below depend on both.
    if (!app.run("library.import", std::move(import)) || !app.run("library.selectAll", json::Value::object()))
        return 1;
    engine::Session& s = app.session();
    const auto ids = s.targets(json::Value::object());
    if (ids.size() != 1) return 1;
    const catalog::PhotoId photo = ids.front();
    s.select(engine::Selection::single(photo));
    const auto handle = s.develop_of(photo);
    // A copy, with defaults if the photo has no develop settings to hand. It stays the common base
    // for the user presets, the timed loops and the key lookups in both panels.
    const develop::DevelopSettings settings = handle ? *handle : develop::DevelopSettings{};
    const auto builtin =
        std::count_if(s.presets().begin(), s.presets().end(), [](const auto& p) { return p.builtin; });
    for (int i = 0; i < kUserPresets; ++i) {
        develop::DevelopSettings look = settings;
        // The exposure is the one setting changed from the photo's own.
        look.light.exposure = kExposureFirst + kExposureStep * i;
        engine::testing::add_preset(
            s, develop::Preset::from_settings(fmt::format("user.{}.look-{:03}", i, i),
                                              fmt::format("Look {:03}", i), "User Presets", look,
                                              develop::default_copy_groups()));
    }
    std::printf("photo: %zu x %zu DNG; presets: %ld built in, %d user; render workers: %u\n", kWidth, kHeight,
                static_cast<long>(builtin), kUserPresets, app.renderer().workers());

    // One frame's worth of the rows' preview settings, timed apart (median of kApplyRuns).
    std::vector<double> apply_ms;
    for (int r = 0; r < kApplyRuns; ++r) {
        const auto t0 = Clock::now();
        // Summing something from each result gives the calls a visible use, so the optimiser
        // cannot drop them; the comparison with SIZE_MAX serves the same end.
        std::size_t sink = 0;
        for (const auto& p : s.presets()) sink += p.apply(settings, 1.0).masks.size();
        apply_ms.push_back(ms_since(t0));
        if (sink == SIZE_MAX) return 1;
    }
    std::sort(apply_ms.begin(), apply_ms.end());
    // The same for the rows' render jobs (each row asks for its job every frame as well).
    std::vector<double> job_ms;
    for (int r = 0; r < kApplyRuns; ++r) {
        std::vector<develop::DevelopSettings> looks;
        // The settings are prepared before the clock starts, so this figure leaves out the cost of
        // `Preset::apply` measured above.
        for (const auto& p : s.presets()) looks.push_back(p.apply(settings, 1.0));
        const auto t0 = Clock::now();
        std::uint64_t sink = 0;
        for (const auto& look : looks)
            if (const auto job = s.variant_job(photo, look, kPresetThumb)) sink ^= job->key;
        job_ms.push_back(ms_since(t0));
        if (sink == 1) std::printf("(key sum 1)\n");
    }
    std::sort(job_ms.begin(), job_ms.end());

    ui::shell::UiState& st = app.state();
    st.view = ui::shell::ViewMode::detail;
    st.presets = true;
    st.presetThumbs = true;
    // The lookup has to repeat the row's own request: same photo, same base settings, preset at
    // full amount 1.0, same thumbnail size. An unknown id or a missing job yields 0, and such a
    // row counts as arrived only if a texture is held under key 0.
    measure(app, "presets panel with thumbnails", "preset:", [&](const std::string& id) -> std::uint64_t {
        const auto p =
            std::find_if(s.presets().begin(), s.presets().end(), [&](const auto& q) { return q.id == id; });
        if (p == s.presets().end()) return 0;
        const auto job = s.variant_job(photo, p->apply(settings, 1.0), kPresetThumb);
        return job ? job->key : 0;
    });
    std::printf("  %-52s %9.2f ms (%zu presets, median of %d)\n", "Preset::apply of every row, once",
                apply_ms[apply_ms.size() / 2], s.presets().size(), kApplyRuns);
    std::printf("  %-52s %9.2f ms (median of %d)\n", "Session::variant_job of every row, once",
                job_ms[job_ms.size() / 2], kApplyRuns);

    // Switched off before the next measurement, so that the preset rows do not add to the profile
    // browser's frame times.
    st.presets = false;
    st.right = ui::shell::RightPanel::profiles;
    measure(app, "profile browser", "profileCell:", [&](const std::string& id) -> std::uint64_t {
        const auto job =
            s.variant_job(photo, ui::panels::profiles::with_profile_id(settings, id), kProfileCell);
        return job ? job->key : 0;
    });
    std::error_code ec;
    // With the error code passed in, a folder that cannot be removed raises no exception and
    // leaves the exit status as it is.
    fs::remove_all(tmp, ec);
    return 0;
}
