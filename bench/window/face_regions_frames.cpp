// Frame times of the window while the detail view shows a photo with 50 face regions, all of them
// under the pointer (every box with its eight handles, its remove button and its label), next to the
// same photo with the pointer beside the boxes and with the boxes switched off. The portrait sample
// is added to an in-memory library; the measuring starts once its picture is shown. Each frame runs
// the logic step, draws, renders and ends with glFinish. Wall and processor milliseconds per frame,
// median and 90th percentile, and the UI thread's own processor time (llvmpipe rasterises on threads
// of its own), with the vertices, indices and draw commands of the last frame; the three cases are
// measured in turn in one run.
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_face_regions_frames [frames]

#include <GL/gl.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/fs_hooks.hpp>
#include <timing.hpp>
#include <ui/kit/input.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <vector>

#include "app.hpp"
#include "one_photo.hpp"
#include "window.hpp"

namespace {

using namespace vm;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultFrames = 300;
constexpr int kWarmUp = 10;
constexpr int kRegions = 50;
constexpr auto kRenderLimit = std::chrono::minutes(2);
constexpr const char* kPortrait = "jpeg/immich_portrait_mwg_faces.jpg";

// Fifty boxes of many sizes and shapes, each around the image's centre and inside (0.05, 0.05) to
// (0.95, 0.95); every other one named.
std::vector<meta::Region> regions() {
    std::vector<meta::Region> out;
    for (int k = 0; k < kRegions; ++k) {
        const double w = 0.04 + 0.008 * k;
        const double h = 0.04 + 0.008 * ((k * 7) % kRegions);
        const double lean = 0.3 + 0.1 * (k % 5);  // the share of the box left of the centre
        meta::Region r{geom::Rect{0.5 - w * lean, 0.5 - h * (1 - lean), 0.5 + w * (1 - lean), 0.5 + h * lean},
                       meta::RegionKind::face(),
                       k % 2 == 0 ? std::optional<std::string>(fmt::format("Person {}", k)) : std::nullopt,
                       std::nullopt};
        out.push_back(std::move(r));
    }
    return out;
}

// What the last frame gave the renderer.
struct DrawCounts {
    int vertices = 0, indices = 0, commands = 0;
};
DrawCounts draw_counts() {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return {};
    DrawCounts out{data->TotalVtxCount, data->TotalIdxCount, 0};
    for (int i = 0; i < data->CmdListsCount; ++i) out.commands += data->CmdLists[i]->CmdBuffer.Size;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    const char* samples = std::getenv("VM_SAMPLES_DIR");
    const std::string path =
        (std::filesystem::path(samples != nullptr ? samples : VM_SAMPLES_DIR) / kPortrait).string();
    auto session =
        bench::session_with_photo(path, [](catalog::Photo& p) { p.meta.regions = regions(); }).session;
    if (!session) return 1;

    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::detail;
    state.filmstrip = false;
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    const ui::shell::render::Slot main = ui::shell::render::Slot::of(ui::shell::render::Kind::Main);

    const auto start = std::chrono::steady_clock::now();
    while (!velmora.renderer().texture(main) && std::chrono::steady_clock::now() - start < kRenderLimit) {
        if (!(*window)->frame(a, *waker)) return 1;
        glFinish();
    }
    if (!velmora.renderer().texture(main) || !velmora.image_rect()) {
        std::fprintf(stderr, "no picture\n");
        return 1;
    }
    const ui::kit::Rect image = *velmora.image_rect();

    const auto measure = [&](const char* name, bool boxes, float fx, float fy) {
        velmora.state().faceBoxes = boxes;
        velmora.queue_input({ui::kit::input::PointerMove{image.min_x + fx * image.width(),
                                                         image.min_y + fy * image.height()}});
        std::vector<double> wall, cpu, thread;
        DrawCounts drawn;
        for (int i = 0; i < kWarmUp + frames; ++i) {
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
            drawn = draw_counts();
        }
        const bench::Spread w = bench::spread(wall), c = bench::spread(cpu), u = bench::spread(thread);
        std::printf(
            "%-30s wall median %6.2f p90 %6.2f | processor median %6.2f p90 %6.2f | UI thread median "
            "%6.2f p90 %6.2f (ms)\n",
            name, w.median, w.p90, c.median, c.p90, u.median, u.p90);
        std::printf("%-30s last frame: %d vertices, %d indices, %d draw commands\n", "", drawn.vertices,
                    drawn.indices, drawn.commands);
        return w.median;
    };
    const double off = measure("boxes off", false, 0.5f, 0.5f);
    const double beside = measure("50 boxes, pointer beside them", true, 0.02f, 0.02f);
    const double under = measure("50 boxes under the pointer", true, 0.5f, 0.5f);
    const bool handles = ui::kit::widgets::find(velmora.widgets(), "regionHandle:49:7") != nullptr &&
                         ui::kit::widgets::find(velmora.widgets(), "regionRemove:49") != nullptr;
    std::printf("handles and remove buttons of the last box drawn: %s\n", handles ? "yes" : "NO");
    std::printf("ratios to boxes off: beside %.2f, under the pointer %.2f\n", beside / off, under / off);
    return handles ? 0 : 1;
}
