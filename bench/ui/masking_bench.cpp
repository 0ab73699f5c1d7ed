// The Masking panel and the loupe's mask tools on one 24-megapixel raw photo (the colour-chart DNG's sensor
// data tiled to 6000 × 4000), drawn in a GUI context without a window (the processor's part of a frame),
// one frame each 1/60 s while the renderer's workers render beside it:
// - a two-second brush stroke, one point per frame: the frames while the stroke is previewed (goal: median
//   ≤ 16.7 ms) and the time from the release until the loupe shows the render of the committed stroke
//   (goal ≤ 1 s);
// - a two-second drag of a radial gradient's axis handle: the loupe's pictures meanwhile, as a fraction of
//   the picture at rest (a quality-0.6 render is 60 % of it);
// - a change of the selected mask (of two) with the colour overlay on: the time until the loupe shows the
//   render with the new mask's overlay (goal ≤ 500 ms);
// - then the panel with 20 masks of 5 components each, shown and hidden in alternating rounds (goal: frame
//   ≤ 16.7 ms).
//
//   bench_masking [samples folder]
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>
#include <thread>
#include <ui/kit/input.hpp>
#include <ui/kit/widgets.hpp>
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
const ImVec2 kDisplay{1600, 1000};
constexpr auto kFrameGap = std::chrono::microseconds(16'667);
constexpr auto kRenderLimit = std::chrono::seconds(120);
constexpr int kMasks = 20;
constexpr int kRounds = 6;
constexpr int kRoundFrames = 60;
constexpr int kGestureFrames = 120;     // two seconds at 60 frames a second
constexpr float kStrokeReach = 0.5f;    // of the displayed photo's width
constexpr float kHandleReach = 200.0f;  // points
constexpr double kFrameGoalMs = 1000.0 / 60.0;
constexpr double kCommitGoalMs = 1000.0;
constexpr double kOverlayGoalMs = 500.0;

// The chart's sensor data repeated over a 6000 × 4000 mosaic, as a lossless-JPEG DNG.
std::vector<std::uint8_t> tiled_dng(const std::vector<std::uint8_t>& chart) {
    const raw::RawImage big = raw::testing::tiled(raw::decode(chart).value(), kWidth, kHeight);
    raw::dngwrite::DngOptions options;
    options.compression = 1;
    return raw::dngwrite::write_dng(big, options).value();
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double longest(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Frames one each 1/60 s; each frame's wall and UI-thread processor time.
struct Paced {
    Paced(bench::ui::FrameDriver& d, ui::shell::VelmoraApp& a) : driver(d), app(a) {}
    bench::ui::FrameDriver& driver;
    ui::shell::VelmoraApp& app;
    Clock::time_point next = Clock::now();
    std::vector<double> ms, cpu_ms;
    std::vector<std::uint32_t> widths;  // the loupe's main picture after each frame
    void frame();
    void clear() {
        ms.clear();
        cpu_ms.clear();
        widths.clear();
    }
};

// The loupe's main picture: its key and width, and whether the render it asked for is still out.
struct Loupe {
    std::uint64_t key = 0;
    std::uint32_t width = 0;
    bool pending = true;
};
Loupe loupe(ui::shell::VelmoraApp& app) {
    Loupe l;
    const auto slot = ui::shell::render::Slot::of(ui::shell::render::Kind::Main);
    const ui::shell::render::Tex* tex = app.renderer().texture(slot);
    const auto wanted = app.renderer().wanted().find(slot);
    if (tex != nullptr) {
        l.key = tex->key;
        l.width = tex->width;
    }
    l.pending = wanted != app.renderer().wanted().end() && (tex == nullptr || tex->key != wanted->second.key);
    return l;
}

void Paced::frame() {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    driver.frame();
    cpu_ms.push_back(thread_cpu_ms() - c0);
    ms.push_back(ms_since(t0));
    widths.push_back(loupe(app).width);
    next += kFrameGap;
    std::this_thread::sleep_until(next);
}

// Paced frames until the loupe shows the picture it asked for, and, with `old`, a picture other than the
// one of that key; the ms it took, none past the limit.
std::optional<double> until_shown(Paced& paced, ui::shell::VelmoraApp& app,
                                  std::optional<std::uint64_t> old = {}) {
    const auto t0 = Clock::now();
    const auto shown = [&] {
        const Loupe l = loupe(app);
        return !l.pending && (!old || l.key != *old);
    };
    paced.frame();
    while (!shown()) {
        if (Clock::now() - t0 > kRenderLimit) return std::nullopt;
        paced.frame();
    }
    return ms_since(t0);
}

bool run(ui::shell::VelmoraApp& app, std::string_view command, std::string_view params) {
    auto p = json::parse(params);
    const auto r = app.run(command, p ? *p : json::Value::object());
    if (!r)
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(command.size()), command.data(),
                     r.error().c_str());
    return r.has_value();
}

std::optional<ImVec2> centre_of(ui::shell::VelmoraApp& app, std::string_view name) {
    const auto* e = ui::kit::widgets::find(app.widgets(), name);
    if (e == nullptr) return std::nullopt;
    return ImVec2((e->rect.min_x + e->rect.max_x) / 2, (e->rect.min_y + e->rect.max_y) / 2);
}

void report(const char* what, const std::vector<double>& ms, const std::vector<double>& cpu, double goal) {
    std::printf("  %-44s median %7.2f ms (thread %6.2f), longest %7.2f ms, %zu frames%s\n", what, median(ms),
                median(cpu), longest(ms), ms.size(), median(ms) <= goal ? "" : "  ABOVE GOAL");
}

// A press at `from`, one move per paced frame along `to - from`, the release; the frames of the gesture.
void gesture(Paced& paced, ImVec2 from, ImVec2 to) {
    auto& feed = paced.driver.feed();
    feed.push(ui::kit::input::PointerMove{from.x, from.y});
    paced.frame();
    feed.push(ui::kit::input::PointerButton{0, true, 0});
    paced.frame();
    paced.clear();
    for (int i = 1; i <= kGestureFrames; ++i) {
        const float t = static_cast<float>(i) / kGestureFrames;
        feed.push(ui::kit::input::PointerMove{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
        paced.frame();
    }
    feed.push(ui::kit::input::PointerButton{0, false, 0});
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = argc > 1 ? fs::path(argv[1]) : fs::path(env ? env : VM_SAMPLES_DIR);
    std::ifstream chart_in(samples / kChart, std::ios::binary);
    if (!chart_in) {
        std::fprintf(stderr, "sample missing: %s\n", (samples / kChart).c_str());
        return 1;
    }
    const std::vector<std::uint8_t> chart(std::istreambuf_iterator<char>(chart_in), {});
    const fs::path tmp = fs::temp_directory_path() / fmt::format("vm-masking-bench-{}", ::getpid());
    fs::create_directories(tmp / "shots");
    const fs::path dng = tmp / "shots" / "IMG_0001.dng";
    {
        const auto bytes = tiled_dng(chart);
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
    if (!app.run("library.import", std::move(import)) || !app.run("library.selectAll", json::Value::object()))
        return 1;
    const auto ids = app.session().targets(json::Value::object());
    if (ids.size() != 1) return 1;
    app.session().select(engine::Selection::single(ids.front()));
    ui::shell::UiState& st = app.state();
    st.view = ui::shell::ViewMode::detail;
    st.right = ui::shell::RightPanel::masking;
    st.tool = ui::shell::Tool::none;
    st.maskOverlay = false;
    bench::ui::FrameDriver driver(app, kDisplay);
    Paced paced(driver, app);
    std::printf("photo: %zu x %zu DNG; render workers: %u\n", kWidth, kHeight, app.renderer().workers());
    if (!until_shown(paced, app)) return 1;

    // The same wait after a change without masks, for comparison: Exposure set by a command, alternated with
    // the stroke below in the printed order of the run.
    const std::uint64_t rest_key = loupe(app).key;
    if (!run(app, "develop.set", R"({"control":"light.exposure","value":0.25})")) return 1;
    paced.clear();
    const auto plain = until_shown(paced, app, rest_key);
    std::printf("Exposure set, no masks:\n  %-44s %7.0f ms\n", "until the new render is shown",
                plain.value_or(-1.0));

    // A two-second brush stroke into a new brush mask.
    // The mask brightens what it covers, so that the committed stroke changes the picture.
    if (!run(app, "mask.add", R"({"kind":"brush"})") ||
        !run(app, "mask.adjust", R"({"values":{"exposure":1.0}})"))
        return 1;
    if (!until_shown(paced, app)) return 1;
    st.tool = ui::shell::Tool::brush;
    paced.frame();
    const auto* image = ui::kit::widgets::find(app.widgets(), "canvas:image");
    if (image == nullptr) return 1;
    const ImVec2 left(image->rect.min_x + image->rect.width() * 0.25f,
                      (image->rect.min_y + image->rect.max_y) / 2);
    const ImVec2 right(left.x + image->rect.width() * kStrokeReach, left.y);
    const std::size_t steps = app.session().undo().size();
    gesture(paced, left, right);
    const auto stroke_ms = paced.ms;
    const auto stroke_cpu = paced.cpu_ms;
    const Loupe before = loupe(app);
    paced.clear();
    const auto commit = until_shown(paced, app, before.key);
    std::printf("Brush stroke of %d points (one per frame):\n", kGestureFrames);
    report("frames while it is previewed", stroke_ms, stroke_cpu, kFrameGoalMs);
    std::printf("  %-44s %7.0f ms%s (undo steps added: %zu, picture changed: %s)\n",
                "release until the committed stroke is shown", commit.value_or(-1.0),
                commit && *commit <= kCommitGoalMs ? "" : "  ABOVE GOAL", app.session().undo().size() - steps,
                loupe(app).key != before.key ? "yes" : "no");

    // A two-second drag of a radial gradient's axis handle.
    st.tool = ui::shell::Tool::none;
    if (!run(app, "mask.add", R"({"kind":"radial"})")) return 1;
    const std::uint32_t first = app.session().develop_of(ids.front())->masks.back().id;
    if (!run(app, "mask.select", fmt::format(R"({{"id":{}}})", first))) return 1;
    if (!until_shown(paced, app)) return 1;
    const std::uint32_t rest_width = loupe(app).width;
    const auto handle = centre_of(app, fmt::format("maskHandle:{}:0:1", first));
    if (!handle) return 1;
    gesture(paced, *handle, ImVec2(handle->x + kHandleReach, handle->y));
    const auto drag_ms = paced.ms;
    const auto drag_cpu = paced.cpu_ms;
    std::vector<double> fractions;
    for (const std::uint32_t w : paced.widths)
        if (w > 0 && rest_width > 0) fractions.push_back(static_cast<double>(w) / rest_width);
    (void)until_shown(paced, app);
    std::printf("Radial axis handle drag:\n");
    report("frames during the drag", drag_ms, drag_cpu, kFrameGoalMs);
    std::printf("  %-44s median %.2f, smallest %.2f of the %u px picture at rest\n",
                "loupe pictures during the drag", median(fractions),
                fractions.empty() ? 0.0 : *std::min_element(fractions.begin(), fractions.end()), rest_width);

    // Another mask selected with the colour overlay on.
    st.maskOverlay = true;
    st.maskOverlayMode = pipeline::MaskView::Color;
    if (!until_shown(paced, app)) return 1;
    const std::uint32_t brush = app.session().develop_of(ids.front())->masks.front().id;
    const std::uint64_t radial_key = loupe(app).key;
    if (!run(app, "mask.select", fmt::format(R"({{"id":{}}})", brush))) return 1;
    paced.clear();
    const auto overlay = until_shown(paced, app, radial_key);
    std::printf("Selection change with the colour overlay:\n  %-44s %7.0f ms%s\n",
                "until the new overlay is shown", overlay.value_or(-1.0),
                overlay && *overlay <= kOverlayGoalMs ? "" : "  ABOVE GOAL");
    // The panel with 20 masks of 5 components each, shown and hidden in alternating rounds.
    st.maskOverlay = false;
    for (int m = 0; m < kMasks; ++m) {
        if (!run(app, "mask.add", R"({"kind":"radial"})") ||
            !run(app, "mask.addComponent", R"({"op":"add","kind":"linear"})") ||
            !run(app, "mask.addComponent", R"({"op":"subtract","kind":"luminanceRange"})") ||
            !run(app, "mask.addComponent", R"({"op":"intersect","kind":"radial"})") ||
            !run(app, "mask.addComponent", R"({"op":"add","kind":"colorRange","samples":[[0.5,0.3,0.2]]})"))
            return 1;
    }
    if (!until_shown(paced, app)) return 1;
    std::vector<double> shown_ms, shown_cpu, hidden_ms, hidden_cpu;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool shown : {true, false}) {
            st.right = shown ? ui::shell::RightPanel::masking : ui::shell::RightPanel::none;
            paced.frame();  // the layout changes in the first frame
            paced.clear();
            for (int i = 0; i < kRoundFrames; ++i) paced.frame();
            auto& ms = shown ? shown_ms : hidden_ms;
            auto& cpu = shown ? shown_cpu : hidden_cpu;
            ms.insert(ms.end(), paced.ms.begin(), paced.ms.end());
            cpu.insert(cpu.end(), paced.cpu_ms.begin(), paced.cpu_ms.end());
        }
    }
    std::size_t rows = 0;
    st.right = ui::shell::RightPanel::masking;
    paced.frame();
    for (const auto& e : app.widgets())
        if (e.name.starts_with("mask:")) ++rows;
    std::printf("Masking panel, %d masks of 5 components (%zu rows drawn):\n", kMasks, rows);
    report("frame with the panel", shown_ms, shown_cpu, kFrameGoalMs);
    report("frame without it", hidden_ms, hidden_cpu, kFrameGoalMs);
    std::printf("  %-44s %7.2f ms\n", "the panel's part (median difference)",
                median(shown_ms) - median(hidden_ms));

    fs::remove_all(tmp);
    return 0;
}
