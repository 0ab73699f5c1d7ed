// Frame times of the window while the detail view shows a 24-megapixel photo: the colour-chart
// sample's sensor data tiled to 6000 × 4000 and written as a DNG, added to an in-memory library and
// made active. Each frame runs the logic step (which polls the renderer), draws and ends with
// glFinish. Reported: the frames drawn while the Main render runs on the workers (the longest one
// shows whether frames go on), the time until the picture arrives, then the frame times with the
// picture filling the view.
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_main_texture_frames [frames]

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <preview/fs_hooks.hpp>
#include <timing.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <vector>

#include "app.hpp"
#include "chart_dng.hpp"
#include "one_photo.hpp"
#include "window.hpp"

namespace {

using namespace vm;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultFrames = 300;
// The first frames (fonts, shader compilation) are left out.
constexpr std::size_t kWarmUp = 10;
constexpr auto kRenderLimit = std::chrono::minutes(5);

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    const auto chart = bench::read_chart_sample();
    if (chart.empty()) return 1;
    char folder[] = "/tmp/vm-main-texture-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::filesystem::path dng = std::filesystem::path(folder) / "chart-24mp.dng";
    {
        const auto bytes = bench::make_dng(chart);
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    auto session = bench::session_with_photo(dng.string()).session;
    if (!session) return 1;

    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::detail;
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    const ui::shell::render::Slot main = ui::shell::render::Slot::of(ui::shell::render::Kind::Main);

    // While the picture renders.
    std::vector<double> waiting;
    const auto start = std::chrono::steady_clock::now();
    while (!velmora.renderer().texture(main) && std::chrono::steady_clock::now() - start < kRenderLimit) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!(*window)->frame(a, *waker)) return 1;
        glFinish();
        waiting.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
    }
    const double to_picture = Ms(std::chrono::steady_clock::now() - start).count();
    const ui::shell::render::Tex* tex = velmora.renderer().texture(main);
    if (tex == nullptr) {
        std::fprintf(stderr, "no picture after %.0f ms\n", to_picture);
        return 1;
    }

    // With the picture shown.
    std::vector<double> shown;
    const double cpu0 = bench::cpu_ms();
    const auto t_shown = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!(*window)->frame(a, *waker)) break;
        glFinish();
        shown.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
    }
    const double wall = Ms(std::chrono::steady_clock::now() - t_shown).count();
    const double cpu = bench::cpu_ms() - cpu0;

    // The first frames of the window (fonts, atlases, first textures) are reported apart.
    const std::size_t drawn_first = std::min(waiting.size(), kWarmUp);
    const std::vector<double> first(waiting.begin(),
                                    waiting.begin() + static_cast<std::ptrdiff_t>(drawn_first));
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(drawn_first));
    const bench::Spread f = bench::spread(first), w = bench::spread(waiting), s = bench::spread(shown);
    std::printf(
        "picture %ux%u after %.0f ms (job %.0f ms); while rendering: the window's first %zu frames median "
        "%.2f ms, longest %.2f ms; %zu frames after them: median %.2f ms, longest %.2f ms\n",
        tex->width, tex->height, to_picture, tex->ms, first.size(), f.median, f.longest, waiting.size(),
        w.median, w.longest);
    std::printf(
        "%zu frames with the picture: median %.2f ms, p90 %.2f ms, longest %.2f ms; "
        "processor %.2f ms per frame\n",
        shown.size(), s.median, s.p90, s.longest,
        shown.empty() ? 0.0 : cpu / static_cast<double>(shown.size()));
    (void)wall;
    std::filesystem::remove_all(folder);
    return 0;
}
