// A Quick Develop click on 1,000 selected photos, in the window: a library on disk of 1,000 synthetic
// photos (their files do not exist, so their thumbnails fail at once), all selected in the photo grid
// with the Edit panel shown. Each click presses the Exposure row's ▶ or ◀ (in turn, so the values stay
// inside the range) in one frame and releases it in the next; the release frame, in which
// "develop.quickAdjust" runs on every photo and its journal record is written, is timed with the frame
// after it. Each frame runs the logic step, draws, renders and ends with glFinish.
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_quick_develop_frames [clicks]

#include <GL/gl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <string>
#include <thread>
#include <timing.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <vector>

#include "app.hpp"
#include "synthetic_library.hpp"
#include "window.hpp"

namespace {

using namespace vm;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultClicks = 20;
constexpr int kWarmUp = 10;
constexpr std::int64_t kPhotos = 1'000;
constexpr double kClickGoalMs = 200.0;
constexpr const char* kUp = "button:quick-light.exposure-\xE2\x96\xB6";    // ▶
constexpr const char* kDown = "button:quick-light.exposure-\xE2\x97\x80";  // ◀

// A temporary folder, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-bench-quick-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int clicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultClicks;
    TempDir dir;
    auto session = std::make_unique<engine::Session>();
    if (!session->open_library(dir.path / "lib.vmlx")) {
        std::fprintf(stderr, "the library could not be made\n");
        return 1;
    }
    bench::ui::fill(*session, bench::ui::LibraryShape{.photos = kPhotos});

    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    std::printf("renderer: %s; %u hardware threads\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)), std::thread::hardware_concurrency());
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::photoGrid;
    state.right = ui::shell::RightPanel::edit;
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    if (!velmora.run("library.selectAll", json::Value::object())) return 1;

    const auto frame = [&] {
        velmora.request_repaint();
        const auto t0 = std::chrono::steady_clock::now();
        const bool on = (*window)->frame(a, *waker);
        glFinish();
        return on ? Ms(std::chrono::steady_clock::now() - t0).count() : -1.0;
    };
    for (int i = 0; i < kWarmUp; ++i)
        if (frame() < 0) return 1;

    std::vector<double> landed, after;
    const std::size_t steps = velmora.session().undo().size();
    for (int k = 0; k < clicks; ++k) {
        const ui::kit::widgets::Entry* button =
            ui::kit::widgets::find(velmora.widgets(), k % 2 == 0 ? kUp : kDown);
        if (button == nullptr) {
            std::fprintf(stderr, "Quick Develop was not drawn\n");
            return 1;
        }
        const float x = (button->rect.min_x + button->rect.max_x) / 2;
        const float y = (button->rect.min_y + button->rect.max_y) / 2;
        if (!velmora.queue_input(
                {ui::kit::input::PointerMove{x, y}, ui::kit::input::PointerButton{0, true, 0}}) ||
            frame() < 0)
            return 1;
        if (!velmora.queue_input({ui::kit::input::PointerButton{0, false, 0}})) return 1;
        const double click = frame();
        const double next = frame();
        if (click < 0 || next < 0) return 1;
        landed.push_back(click);
        after.push_back(next);
    }
    const std::size_t made = velmora.session().undo().size() - steps;
    const bench::Spread c = bench::spread(landed), n = bench::spread(after);
    std::printf(
        "%zu selected photos, %d clicks (%zu undo steps): the click's frame median %.1f p90 %.1f longest "
        "%.1f "
        "ms (goal %.0f); the frame after it median %.1f ms\n",
        velmora.session().selection().ids.size(), clicks, made, c.median, c.p90, c.longest, kClickGoalMs,
        n.median);
    return made == static_cast<std::size_t>(clicks) ? 0 : 1;
}
