// The menu-entry list (the interface's rows and the engine's commands with their shortcuts in force
// and availability) on the demo library, and the bindable list's shortcut lookup for every command.
// Goal: the menu-entry list within 0.5 ms.

#include <benchmark/benchmark.h>

#include <engine/demo.hpp>
#include <engine/session.hpp>
#include <laps.hpp>
#include <memory>
#include <ui/app.hpp>
#include <ui/frame_waker.hpp>
#include <ui/keymap.hpp>
#include <ui/menus.hpp>

namespace {

using namespace vm;

std::unique_ptr<ui::VelmoraApp> demo_app() {
    auto session = std::make_unique<engine::Session>();
    engine::demo::load(*session);
    auto app = std::make_unique<ui::VelmoraApp>(std::move(session), ui::UiState::make_default(),
                                                std::make_shared<ui::FrameWaker>());
    app->state().settings.keymap = {{"view.detail", ""}, {"view.filterBar", "Alt+F"}};
    return app;
}

void BM_MenuEntries(benchmark::State& state) {
    const auto app = demo_app();
    vm::bench::Laps laps(state, "MenuEntries");
    for (auto _ : state) {
        laps.next();
        auto entries = ui::menus::menu_entries(*app);
        benchmark::DoNotOptimize(entries.data());
    }
    laps.done();
}
BENCHMARK(BM_MenuEntries)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The lookup keyboard dispatch makes for every bindable command each frame: shortcut in force, parsed.
void BM_ShortcutsInForce(benchmark::State& state) {
    const ui::keymap::Map keys = {{"view.detail", ""}, {"view.filterBar", "Alt+F"}};
    vm::bench::Laps laps(state, "ShortcutsInForce");
    for (auto _ : state) {
        laps.next();
        std::size_t parsed = 0;
        for (const auto& b : ui::keymap::bindable()) {
            const auto text = ui::keymap::shortcut_of(keys, b.id);
            if (text && ui::keymap::parse(*text)) ++parsed;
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
