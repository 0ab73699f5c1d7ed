// Frame times of the themed window at 1600 × 1000: each frame runs the logic step, draws the layout,
// renders it with OpenGL and swaps, and ends with glFinish so the time includes the rendering.
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_window_frames [frames] [view: grid|detail]
// Prints the median and the 90th percentile in milliseconds; the first frames (fonts, shader
// compilation) are left out.

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/session.hpp>
#include <string_view>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <vector>

#include "app.hpp"
#include "window.hpp"

namespace {
constexpr int kWarmUp = 10;
constexpr int kDefaultFrames = 400;
constexpr double kP90 = 0.9;
}  // namespace

int main(int argc, char** argv) {
    using namespace vm;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    const bool grid = argc > 2 && std::string_view(argv[2]) == "grid";
    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    auto waker = std::make_shared<ui::FrameWaker>();
    ui::UiState state = ui::UiState::make_default();
    state.view = grid ? ui::ViewMode::photoGrid : ui::ViewMode::detail;
    ui::VelmoraApp velmora(std::make_unique<engine::Session>(), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    std::vector<double> ms;
    for (int i = 0; i < kWarmUp + frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!(*window)->frame(a, *waker)) break;
        glFinish();
        const double t =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (i >= kWarmUp) ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return 1;
    const double median = ms[ms.size() / 2];
    const double p90 =
        ms[std::min(ms.size() - 1, static_cast<std::size_t>(kP90 * static_cast<double>(ms.size())))];
    std::printf("%s view, %zu frames: median %.2f ms, p90 %.2f ms\n", grid ? "grid" : "detail", ms.size(),
                median, p90);
    return 0;
}
