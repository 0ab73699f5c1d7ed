// One unchanged frame of the Named People view, drawn in a GUI context without a window (the processor's
// part of a frame), on a synthetic library of 2,000 named people and 5,000 unnamed faces. Goal: well
// under a 60 Hz frame, with only the visible rows laid out ("faces.unnamed" and the people list come
// from their caches after the first frame).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <engine/session/session.hpp>
#include <laps.hpp>
#include <memory>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "frame_driver.hpp"

namespace {

using namespace vm;

constexpr int kWarmFrames = 4;
const ImVec2 kDisplay{1600, 1000};
constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;
constexpr std::int64_t kUnnamedPerPhoto = 2;

meta::Region face(double x, std::optional<std::string> name) {
    meta::Region r;
    r.rect = geom::Rect{x, 0.2, x + 0.2, 0.5};
    r.kind = meta::RegionKind::face();
    r.name = std::move(name);
    return r;
}

// `people` photos with one named face each, then photos holding `unnamed` faces without a name, all of
// files that do not exist (their crops fail at once).
std::unique_ptr<ui::shell::VelmoraApp> synthetic_app(std::int64_t people, std::int64_t unnamed) {
    auto session = std::make_unique<engine::Session>();
    const auto add = [&](std::int64_t i, std::vector<meta::Region> regions) {
        const catalog::PhotoId id = session->new_photo_id();
        catalog::Photo p = catalog::Photo::make(
            id, catalog::Source::file(fmt::format("/nonexistent/{}.jpg", i)), fmt::format("IMG_{:06}.jpg", i),
            "JPEG", kWidth, kHeight, "2026-01-01T00:00:00");
        p.meta.regions = std::move(regions);
        (void)session->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}});
    };
    for (std::int64_t i = 0; i < people; ++i) add(i, {face(0.1, fmt::format("Person {:04}", i))});
    for (std::int64_t i = 0; i < unnamed / kUnnamedPerPhoto; ++i)
        add(people + i, {face(0.1, std::nullopt), face(0.5, std::nullopt)});
    auto app = std::make_unique<ui::shell::VelmoraApp>(std::move(session), ui::shell::UiState::make_default(),
                                                       std::make_shared<ui::shell::FrameWaker>());
    app->state().view = ui::shell::ViewMode::people;
    return app;
}

void BM_PeopleUnchangedFrame(benchmark::State& state) {
    const auto app = synthetic_app(state.range(0), state.range(1));
    bench::ui::FrameDriver driver(*app, kDisplay);
    driver.frames(kWarmFrames);
    if (vm::ui::kit::widgets::find(app->widgets(), "person:Person 0000") == nullptr) {
        state.SkipWithError("the people view was not drawn");
        return;
    }
    const std::uint64_t computations = app->caches().computations();
    vm::bench::Laps laps(state, fmt::format("PeopleUnchangedFrame/{}/{}", state.range(0), state.range(1)));
    for (auto _ : state) {
        laps.next();
        driver.frame();
    }
    laps.done();
    std::size_t widgets = app->widgets().size();
    state.counters["widgets"] = static_cast<double>(widgets);
    state.counters["cache_rebuilds"] = static_cast<double>(app->caches().computations() - computations);
}
BENCHMARK(BM_PeopleUnchangedFrame)
    ->Args({2'000, 5'000})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}
