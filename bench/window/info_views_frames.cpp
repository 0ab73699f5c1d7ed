// Frame times of the window with the Info and Keywords cards and the keyword and photo organising
// dialogs on a synthetic library of 100,000 photos in 2,000 library folders with 5,000 keywords, in the
// grid view (the sidebar hidden, as by default): the Info card and the Keywords card of one photo, the
// Keywords card while a keyword is typed (a character or a backspace each frame), the Rename Keyword dialog,
// and the Auto-Stack dialog over 10,000 selected photos unchanged and with its gap moving every frame. Each
// frame runs the logic step, draws, renders and ends with glFinish. Wall and processor milliseconds per
// frame, median and 90th percentile, and the UI thread's own processor time (llvmpipe rasterises on threads
// of its own).
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_info_views_frames [frames]

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <engine/session/session.hpp>
#include <functional>
#include <string_view>
#include <timing.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/organise/organise.hpp>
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
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultFrames = 120;
constexpr int kWarmUp = 10;
constexpr std::uint64_t kSelected = 10'000;
constexpr std::string_view kTyped = "keyword 0123";
constexpr float kGapLow = 30.0f;
constexpr int kGapSteps = 120;

// Photos 1 … `count` selected with photo 1 active.
void select_first(engine::Session& session, std::uint64_t count) {
    engine::Selection chosen;
    for (std::uint64_t i = 1; i <= count; ++i) chosen.ids.push_back(catalog::PhotoId(i));
    chosen.active = catalog::PhotoId(1);
    session.select(std::move(chosen));
}

struct Sample {
    std::vector<double> wall, cpu, thread;
};

void report(const char* name, const Sample& s, bool drawn) {
    const bench::Spread w = bench::spread(s.wall), c = bench::spread(s.cpu), u = bench::spread(s.thread);
    std::printf(
        "%-34s %4zu frames | wall median %7.2f p90 %7.2f | processor median %7.2f | UI thread median %7.2f "
        "p90 %7.2f (ms)%s\n",
        name, s.wall.size(), w.median, w.p90, c.median, u.median, u.p90, drawn ? "" : "  NOT DRAWN");
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    auto session = bench::ui::synthetic_session(
        bench::ui::LibraryShape{.photos = 100'000, .folders = 2'000, .keywords = 5'000, .ratings = true});
    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::photoGrid;
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));

    const auto timed = [&](Sample& s, const std::function<void()>& before) {
        if (before) before();
        velmora.request_repaint();
        const auto t0 = Clock::now();
        const double c0 = bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID);
        const double u0 = bench::clock_ms(CLOCK_THREAD_CPUTIME_ID);
        if (!(*window)->frame(a, *waker)) return false;
        glFinish();
        s.wall.push_back(Ms(Clock::now() - t0).count());
        s.cpu.push_back(bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID) - c0);
        s.thread.push_back(bench::clock_ms(CLOCK_THREAD_CPUTIME_ID) - u0);
        return true;
    };
    // The interface in a known state (the given right card and selection, no dialog), then the case.
    const auto measure = [&](const char* name, ui::shell::RightPanel right, std::uint64_t selected,
                             const std::function<void()>& setup, const std::function<void()>& before,
                             std::string_view widget) {
        velmora.state().dialog.reset();
        velmora.state().right = right;
        select_first(velmora.session(), selected);
        if (setup) setup();
        Sample warm, s;
        for (int i = 0; i < kWarmUp; ++i)
            if (!timed(warm, {})) return false;
        for (int i = 0; i < frames; ++i)
            if (!timed(s, before)) return false;
        report(name, s, ui::kit::widgets::find(velmora.widgets(), widget) != nullptr);
        return true;
    };

    bool ok = measure("Info card", ui::shell::RightPanel::info, 1, {}, {}, "field:copyrightStatus") &&
              measure("Keywords card", ui::shell::RightPanel::keywords, 1, {}, {}, "field:keyword");
    // Typing into the keyword field: focused by a click, then a character or a backspace each frame.
    std::vector<ui::kit::input::Event> cycle;
    for (const char c : kTyped) cycle.emplace_back(ui::kit::input::Text{static_cast<char32_t>(c)});
    for (std::size_t i = 0; i < kTyped.size(); ++i) {
        cycle.emplace_back(ui::kit::input::Key{ui::kit::input::keys::kBackspace, 0, true, false, 0, 0});
        cycle.emplace_back(ui::kit::input::Key{ui::kit::input::keys::kBackspace, 0, false, false, 0, 0});
    }
    std::size_t at = 0;
    const auto focus_field = [&] {
        const ui::kit::widgets::Entry* field = ui::kit::widgets::find(velmora.widgets(), "field:keyword");
        if (field == nullptr) return;
        const float x = (field->rect.min_x + field->rect.max_x) / 2;
        const float y = (field->rect.min_y + field->rect.max_y) / 2;
        velmora.queue_input({ui::kit::input::PointerMove{x, y}, ui::kit::input::PointerButton{0, true, 0},
                             ui::kit::input::PointerButton{0, false, 0}});
    };
    std::size_t most_suggestions = 0;
    const auto type_next = [&] {
        most_suggestions = std::max<std::size_t>(
            most_suggestions,
            std::count_if(velmora.widgets().begin(), velmora.widgets().end(),
                          [](const ui::kit::widgets::Entry& e) { return e.name.starts_with("kwSuggest:"); }));
        velmora.queue_input({cycle[at++ % cycle.size()]});
    };
    ok = ok && measure("Keywords card, typing", ui::shell::RightPanel::keywords, 1, focus_field, type_next,
                       "field:keyword");
    std::printf("%-34s at most %zu suggestions shown\n", "", most_suggestions);
    while (ok && at % cycle.size() != 0) {
        Sample rest;
        ok = timed(rest, [&] { velmora.queue_input({cycle[at++ % cycle.size()]}); });
    }
    velmora.queue_input({ui::kit::input::Key{ui::kit::input::keys::kEscape, 0, true, false, 0, 0},
                         ui::kit::input::Key{ui::kit::input::keys::kEscape, 0, false, false, 0, 0}});
    Sample unfocus;  // the frame that takes the Escape, before any dialog opens
    ok = ok && timed(unfocus, {});
    ok = ok && measure(
                   "Rename Keyword dialog", ui::shell::RightPanel::keywords, 1,
                   [&] {
                       ui::dialogs::open_dialog(velmora.state(),
                                                ui::dialogs::Dialog{ui::dialogs::organise::RenameKeyword{
                                                    "Keyword 00042", "Keyword 00042"}});
                   },
                   {}, "dialog:window");
    ok = ok && measure(
                   "Auto-Stack dialog, unchanged", ui::shell::RightPanel::info, kSelected,
                   [&] {
                       ui::dialogs::open_dialog(velmora.state(),
                                                ui::dialogs::Dialog{ui::dialogs::organise::AutoStack{}});
                   },
                   {}, "dialog:window");
    int step = 0;
    ok = ok && measure(
                   "Auto-Stack dialog, gap moving", ui::shell::RightPanel::info, kSelected,
                   [&] {
                       ui::dialogs::open_dialog(velmora.state(),
                                                ui::dialogs::Dialog{ui::dialogs::organise::AutoStack{}});
                   },
                   [&] {
                       const float gap = kGapLow + static_cast<float>(step++ % kGapSteps);
                       ui::dialogs::open_dialog(velmora.state(),
                                                ui::dialogs::Dialog{ui::dialogs::organise::AutoStack{gap}});
                   },
                   "dialog:window");
    return ok ? 0 : 1;
}
