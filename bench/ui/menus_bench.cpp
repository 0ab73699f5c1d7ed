// The menu-entry list (the interface's rows and the engine's commands with their shortcuts in force
// and availability) on the demo library, and the bindable list's shortcut lookup for every command;
// keyboard dispatch on frames with and without a key press.
// Goal: the menu-entry list within 0.5 ms. Also the menu tree (goal 0.5 ms) and one interface frame
// with the File menu open, drawn in a GUI context without a window (the processor's part of a frame).

#include <benchmark/benchmark.h>

#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <laps.hpp>
#include <memory>
#include <ui/kit/input.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/keys/key_dispatch.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <ui/shell/menus/menubar.hpp>
#include <ui/shell/menus/menus.hpp>

#include "frame_driver.hpp"

namespace {

using namespace vm;

// Frames before the File title is clicked, and after it for the menu to open.
constexpr int kSettleFrames = 3;
constexpr int kOpenFrames = 6;

std::unique_ptr<ui::shell::VelmoraApp> demo_app() {
    auto session = std::make_unique<engine::Session>();
    engine::demo::load(*session);
    auto app = std::make_unique<ui::shell::VelmoraApp>(std::move(session), ui::shell::UiState::make_default(),
                                                       std::make_shared<ui::shell::FrameWaker>());
    app->state().settings.keymap = {{"view.detail", ""}, {"view.filterBar", "Alt+F"}};
    return app;
}

void BM_MenuEntries(benchmark::State& state) {
    const auto app = demo_app();
    vm::bench::Laps laps(state, "MenuEntries");
    for (auto _ : state) {
        laps.next();
        auto entries = ui::shell::menus::menu_entries(*app);
        benchmark::DoNotOptimize(entries.data());
    }
    laps.done();
}
BENCHMARK(BM_MenuEntries)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// Keyboard dispatch on a frame without keys (goal 0.1 ms), and on one with a key press that no
// shortcut takes, which walks every bindable, alias and digit key.
void shortcuts_frame(benchmark::State& state, std::vector<ui::shell::shortcuts::KeyPress> presses,
                     const char* name) {
    const auto app = demo_app();
    vm::bench::Laps laps(state, name);
    for (auto _ : state) {
        laps.next();
        ui::shell::shortcuts::handle(*app, presses, false);
    }
    laps.done();
}
void BM_ShortcutsWithoutKeys(benchmark::State& state) {
    shortcuts_frame(state, {}, "ShortcutsWithoutKeys");
}
BENCHMARK(BM_ShortcutsWithoutKeys)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
void BM_ShortcutsUnboundKey(benchmark::State& state) {
    ui::shell::shortcuts::KeyPress f20;
    f20.key = f20.physical = ui::shell::keymap::Key::F20;
    shortcuts_frame(state, {f20}, "ShortcutsUnboundKey");
}
BENCHMARK(BM_ShortcutsUnboundKey)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_MenuTree(benchmark::State& state) {
    const auto app = demo_app();
    app->session().select(engine::Selection::single(app->session().catalog().photos.begin()->first));
    vm::bench::Laps laps(state, "MenuTree");
    for (auto _ : state) {
        laps.next();
        auto bar = ui::shell::menubar::menu_bar(*app);
        benchmark::DoNotOptimize(bar.data());
    }
    laps.done();
}
BENCHMARK(BM_MenuTree)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FrameWithFileMenuOpen(benchmark::State& state) {
    const auto app = demo_app();
    bench::ui::FrameDriver driver(*app);
    driver.frames(kSettleFrames);
    const auto* file = ui::kit::widgets::find(app->widgets(), "menu:File");
    if (file == nullptr) {
        state.SkipWithError("no File title");
        return;
    }
    const float x = (file->rect.min_x + file->rect.max_x) / 2;
    const float y = (file->rect.min_y + file->rect.max_y) / 2;
    driver.feed().push(ui::kit::input::PointerMove{x, y});
    driver.feed().push(ui::kit::input::PointerButton{0, true, 0});
    driver.feed().push(ui::kit::input::PointerButton{0, false, 0});
    driver.frames(kOpenFrames);
    if (ui::kit::widgets::find(app->widgets(), "menu-level:1") == nullptr) {
        state.SkipWithError("the File menu did not open");
        return;
    }
    vm::bench::Laps laps(state, "FrameWithFileMenuOpen");
    for (auto _ : state) {
        laps.next();
        driver.frame();
    }
    laps.done();
}
BENCHMARK(BM_FrameWithFileMenuOpen)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The lookup keyboard dispatch makes for every bindable command each frame: shortcut in force, parsed.
void BM_ShortcutsInForce(benchmark::State& state) {
    const ui::shell::keymap::Map keys = {{"view.detail", ""}, {"view.filterBar", "Alt+F"}};
    vm::bench::Laps laps(state, "ShortcutsInForce");
    for (auto _ : state) {
        laps.next();
        std::size_t parsed = 0;
        for (const auto& b : ui::shell::keymap::bindable()) {
            const auto text = ui::shell::keymap::shortcut_of(keys, b.id);
            if (text && ui::shell::keymap::parse(*text)) ++parsed;
        }
        benchmark::DoNotOptimize(parsed);
    }
    laps.done();
}
BENCHMARK(BM_ShortcutsInForce)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}
