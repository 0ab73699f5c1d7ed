// Frame times of the window in the Named People view of a library of 2,000 named people and 5,000
// unnamed faces, the photos pointing at the real face samples. The measuring starts once the visible
// crops have arrived and no render is waiting. Three cases in turn in one run: the view at rest, the
// view scrolled by one wheel step a frame (new rows and their crops coming in), and the same steps back
// up, which must take every crop from the variant slots (renders done during it are printed); then the
// photo grid of the same library for comparison. Each frame
// runs the logic step, draws, renders and ends with glFinish. Wall and processor milliseconds per frame,
// median and 90th percentile, and the UI thread's own processor time (llvmpipe rasterises on threads of
// its own), with the widgets of the last frame.
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_people_frames [frames]

#include <GL/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/fs_hooks.hpp>
#include <timing.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <vector>

#include "app.hpp"
#include "probed_photo.hpp"
#include "window.hpp"

namespace {

using namespace vm;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultFrames = 120;
constexpr int kWarmUp = 10;
constexpr std::int64_t kPeople = 2'000;
constexpr std::int64_t kUnnamed = 5'000;
constexpr std::int64_t kUnnamedPerPhoto = 2;
constexpr double kShift = 0.0001;
constexpr std::int64_t kShiftSteps = 1'000;
constexpr int kQuietFrames = 20;  // frames without a render that count as settled
constexpr auto kSettleLimit = std::chrono::minutes(3);
constexpr float kWheelStep = -1.0f;  // one step down
constexpr std::array<const char*, 4> kSamples = {"jpeg/immich_portrait_mwg_faces.jpg", "jpeg/IMG_5910.jpg",
                                                 "jpeg/iptc-staff-photographer-example.jpg",
                                                 "faces/skimage_astronaut.png"};

// A face box placed by the photo's number, so that no two photos share a crop.
meta::Region face(double x, std::int64_t photo, std::optional<std::string> name) {
    const double shift = kShift * static_cast<double>(photo % kShiftSteps);
    meta::Region r;
    r.rect = geom::Rect{x + shift, 0.2 + shift, x + shift + 0.2, 0.5 + shift};
    r.kind = meta::RegionKind::face();
    r.name = std::move(name);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    const char* samples_env = std::getenv("VM_SAMPLES_DIR");
    const std::filesystem::path samples = samples_env != nullptr ? samples_env : VM_SAMPLES_DIR;
    auto session = std::make_unique<engine::Session>();
    session->with_fs(preview::files::fs_hooks());
    std::vector<catalog::Photo> probed;
    for (const char* sample : kSamples) {
        const std::string path = (samples / sample).string();
        auto info = preview::files::fs_hooks().prober(path);
        if (!info) {
            std::fprintf(stderr, "can't probe %s: %s\n", path.c_str(), info.error().c_str());
            return 1;
        }
        probed.push_back(engine::test_files::probed_photo(catalog::PhotoId{}, path, *info, ""));
    }
    std::int64_t made = 0;
    const auto add = [&](std::vector<meta::Region> regions) {
        catalog::Photo p = probed[static_cast<std::size_t>(made++) % probed.size()];
        p.id = session->new_photo_id();
        p.meta.regions = std::move(regions);
        return session->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}).has_value();
    };
    for (std::int64_t i = 0; i < kPeople; ++i)
        if (!add({face(0.1, made, fmt::format("Person {:04}", i))})) return 1;
    for (std::int64_t i = 0; i < kUnnamed / kUnnamedPerPhoto; ++i)
        if (!add({face(0.1, made, std::nullopt), face(0.5, made, std::nullopt)})) return 1;

    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::people;
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    auto& renderer = velmora.renderer();

    // Frames until the visible crops are in and nothing has rendered for a while.
    const auto settle = [&] {
        const auto start = std::chrono::steady_clock::now();
        int quiet = 0;
        while (quiet < kQuietFrames && std::chrono::steady_clock::now() - start < kSettleLimit) {
            const std::uint64_t before = renderer.renders_done();
            velmora.request_repaint();
            if (!(*window)->frame(a, *waker)) return false;
            glFinish();
            quiet = renderer.renders_done() == before && renderer.render_queue() == 0 ? quiet + 1 : 0;
        }
        return quiet >= kQuietFrames;
    };
    const auto settle_start = std::chrono::steady_clock::now();
    if (!settle()) {
        std::fprintf(stderr, "the crops did not settle\n");
        return 1;
    }
    std::printf("settled in %.0f ms: %llu renders, %zu variant textures\n",
                Ms(std::chrono::steady_clock::now() - settle_start).count(),
                static_cast<unsigned long long>(renderer.renders_done()),
                renderer.count_textures(ui::shell::render::Kind::Variant));

    const auto measure = [&](const char* name, float wheel) {
        std::vector<double> wall, cpu, thread;
        const std::uint64_t renders = renderer.renders_done();
        for (int i = 0; i < kWarmUp + frames; ++i) {
            if (wheel != 0.0f && i >= kWarmUp)
                velmora.queue_input({ui::kit::input::Wheel{0.0f, wheel, false}});
            velmora.request_repaint();
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID);
            const double u0 = bench::clock_ms(CLOCK_THREAD_CPUTIME_ID);
            if (!(*window)->frame(a, *waker)) break;
            glFinish();
            if (i < kWarmUp) continue;
            wall.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
            cpu.push_back(bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID) - c0);
            thread.push_back(bench::clock_ms(CLOCK_THREAD_CPUTIME_ID) - u0);
        }
        const bench::Spread w = bench::spread(wall), c = bench::spread(cpu), u = bench::spread(thread);
        std::printf(
            "%-34s wall median %6.2f p90 %6.2f | processor median %6.2f p90 %6.2f | UI thread median "
            "%6.2f p90 %6.2f (ms)\n",
            name, w.median, w.p90, c.median, c.p90, u.median, u.p90);
        std::printf(
            "%-34s %zu widgets in the last frame, %llu renders during the case, %zu variant textures\n", "",
            velmora.widgets().size(), static_cast<unsigned long long>(renderer.renders_done() - renders),
            renderer.count_textures(ui::shell::render::Kind::Variant));
    };
    const bool drawn = ui::kit::widgets::find(velmora.widgets(), "person:Person 0000") != nullptr;
    measure("at rest", 0.0f);
    measure("one wheel step down a frame", kWheelStep);
    if (!settle()) std::fprintf(stderr, "the crops did not settle after scrolling\n");
    measure("the same steps back up", -kWheelStep);
    velmora.state().view = ui::shell::ViewMode::photoGrid;
    if (!settle()) std::fprintf(stderr, "the grid did not settle\n");
    measure("the photo grid of the library", 0.0f);
    std::printf("first person's card drawn: %s\n", drawn ? "yes" : "NO");
    return drawn ? 0 : 1;
}
