// Frame times of the window in the detail view of samples/jpeg/IMG_5910.jpg with the inspector's Edit
// panel shown (all six sections open, with the Color Mixer, Point Color and Color Grading flyouts), shown
// with every section and flyout closed, and hidden; the panel's share of a frame is the difference. The
// three cases take turns in rounds in one run, so that the machine's load falls on all alike. The measuring
// starts once the loupe's picture is in. Each frame runs the logic step, draws, renders and ends with
// glFinish. Wall and processor milliseconds per frame, median and 90th percentile, and the UI thread's own
// processor time (llvmpipe rasterises on threads of its own), with the vertices and draw commands of the last
// frame.
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_edit_panel_frames [frames per round] [rounds]

#include <GL/gl.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/fs_hooks.hpp>
#include <string>
#include <thread>
#include <timing.hpp>
#include <ui/kit/widgets.hpp>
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

constexpr int kDefaultFrames = 60;
constexpr int kDefaultRounds = 5;
constexpr int kWarmUp = 10;
constexpr auto kRenderLimit = std::chrono::minutes(2);
constexpr const char* kSample = "jpeg/IMG_5910.jpg";
constexpr double kFrameGoalMs = 1000.0 / 60.0;
constexpr double kPanelGoalMs = 4.0;

// The frames of one case over all its rounds.
struct Case {
    std::vector<double> wall, cpu, thread;
    int vertices = 0, commands = 0;
};

void draw_counts(Case& c) {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return;
    c.vertices = data->TotalVtxCount;
    c.commands = 0;
    for (int i = 0; i < data->CmdListsCount; ++i) c.commands += data->CmdLists[i]->CmdBuffer.Size;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRounds;
    const char* samples = std::getenv("VM_SAMPLES_DIR");
    const std::string path =
        (std::filesystem::path(samples != nullptr ? samples : VM_SAMPLES_DIR) / kSample).string();
    auto session = bench::session_with_photo(path).session;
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
    state.singlePanel = false;
    state.openSections = {"light", "color", "effects", "detail", "optics", "calibration"};
    state.openFlyouts = {"mixer", "pointColor", "grading"};
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    const ui::shell::render::Slot main = ui::shell::render::Slot::of(ui::shell::render::Kind::Main);

    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kRenderLimit) {
        if (!(*window)->frame(a, *waker)) return 1;
        glFinish();
        const ui::shell::render::Tex* tex = velmora.renderer().texture(main);
        const auto wanted = velmora.renderer().wanted().find(main);
        if (tex != nullptr && wanted != velmora.renderer().wanted().end() && tex->key == wanted->second.key)
            break;
    }
    if (!velmora.renderer().texture(main)) {
        std::fprintf(stderr, "no picture\n");
        return 1;
    }

    // The cases, measured in turn in every round.
    enum class Shown { hidden, closed, open };
    const std::vector<std::string> all_sections = state.openSections;
    const std::vector<std::string> colour_flyouts = state.openFlyouts;
    std::array<Case, 3> cases;
    bool panel_drawn = true;
    for (int round = 0; round < rounds; ++round)
        for (const Shown which : {Shown::hidden, Shown::closed, Shown::open}) {
            Case& c = cases[static_cast<std::size_t>(which)];
            ui::shell::UiState& ui = velmora.state();
            ui.right = which == Shown::hidden ? ui::shell::RightPanel::none : ui::shell::RightPanel::edit;
            ui.openSections = which == Shown::open ? all_sections : std::vector<std::string>{};
            ui.openFlyouts = which == Shown::open ? colour_flyouts : std::vector<std::string>{};
            for (int i = 0; i < kWarmUp + frames; ++i) {
                velmora.request_repaint();
                const auto t0 = std::chrono::steady_clock::now();
                const double c0 = bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID);
                const double u0 = bench::clock_ms(CLOCK_THREAD_CPUTIME_ID);
                if (!(*window)->frame(a, *waker)) return 1;
                glFinish();
                if (i < kWarmUp) continue;
                c.wall.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
                c.cpu.push_back(bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID) - c0);
                c.thread.push_back(bench::clock_ms(CLOCK_THREAD_CPUTIME_ID) - u0);
            }
            draw_counts(c);
            if (which == Shown::open)
                panel_drawn = panel_drawn &&
                              ui::kit::widgets::find(velmora.widgets(), "slider:light.exposure") != nullptr &&
                              ui::kit::widgets::find(velmora.widgets(), "flyout:grading") != nullptr;
        }

    const auto line = [](const char* name, const Case& c) {
        const bench::Spread w = bench::spread(c.wall), p = bench::spread(c.cpu), u = bench::spread(c.thread);
        std::printf(
            "%-24s wall median %6.2f p90 %6.2f | processor median %6.2f p90 %6.2f | UI thread median %6.2f "
            "p90 %6.2f (ms); last frame %d vertices, %d draw commands\n",
            name, w.median, w.p90, p.median, p.p90, u.median, u.p90, c.vertices, c.commands);
        return std::pair{w.median, u.median};
    };
    std::printf("%d rounds of %d frames per case\n", rounds, frames);
    const auto [hidden_wall, hidden_thread] = line("inspector hidden", cases[0]);
    const auto [closed_wall, closed_thread] = line("Edit panel, all closed", cases[1]);
    const auto [open_wall, open_thread] = line("Edit panel, all open", cases[2]);
    // Hiding the inspector widens the central view, so the picture drawn is larger: the difference to
    // the hidden case leaves some of the panel's drawing out, the one to the closed panel (same picture)
    // leaves out the histogram and the header rows.
    std::printf(
        "panel's share (goal %.1f ms): against hidden wall %.2f, UI thread %.2f; against closed wall %.2f, "
        "UI "
        "thread %.2f; frame with the panel %.2f ms (goal %.1f)\n",
        kPanelGoalMs, open_wall - hidden_wall, open_thread - hidden_thread, open_wall - closed_wall,
        open_thread - closed_thread, open_wall, kFrameGoalMs);
    if (!panel_drawn) std::printf("the Edit panel's Exposure row or Color Grading flyout was NOT drawn\n");
    return panel_drawn ? 0 : 1;
}
