// The crop and spot tools on a 24-megapixel (6000 × 4000) photo record, the processor's part only:
// one "crop.drag" round trip inside an open interaction (what each frame of a handle drag costs the
// engine); one frame of the crop overlay with the spiral guide while a corner drag sends "crop.drag";
// one frame of the spot tool while a 200-point stroke is painted. Renders are not part of these figures.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <develop/settings.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <laps.hpp>
#include <memory>
#include <pipeline/frame.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/views/detail/crop.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>
#include <ui/views/detail/spots.hpp>

#include "frame_driver.hpp"

namespace {

using namespace vm;

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;
constexpr int kStrokePoints = 200;
// The photo's place on screen: 1200 × 800 points, the same 3:2 shape as the 6000 × 4000 record, so
// five photo pixels fall on one point.
constexpr ui::kit::Rect kImage{24.0f, 24.0f, 1224.0f, 824.0f};

// Builds a new app around a session holding a single photo record, with default develop settings.
// The source path names no real file, since these cases work from the record's size and settings.
// The photo is selected because tool_frames dereferences the session's active photo, and the
// detail view is set for the tools.
std::unique_ptr<ui::shell::VelmoraApp> photo_app() {
    auto session = std::make_unique<engine::Session>();
    const catalog::PhotoId id = session->new_photo_id();
    catalog::Photo p = catalog::Photo::make(id, catalog::Source::file("/nonexistent/big.dng"), "big.dng",
                                            "DNG", kWidth, kHeight, "2026-01-01T00:00:00");
    p.develop = catalog::make_settings(develop::DevelopSettings{});
    (void)session->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}});
    session->select(engine::Selection::single(id));
    auto app = std::make_unique<ui::shell::VelmoraApp>(std::move(session), ui::shell::UiState::make_default(),
                                                       std::make_shared<ui::shell::FrameWaker>());
    app->state().view = ui::shell::ViewMode::detail;
    return app;
}

// Parameters of one drag step, with t from 0 to 1. The start point and start rectangle are the
// same in every call and just the target moves: t = 0.5 gives "to" [0.2, 0.15]. The doubled braces
// are fmt's escape for literal JSON braces.
json::Value drag_params(double t) {
    auto v =
        json::parse(fmt::format(R"({{"handle":0,"from":[0.1,0.1],"to":[{},{}],"start":[0.1,0.1,0.9,0.9]}})",
                                0.1 + 0.2 * t, 0.1 + 0.1 * t));
    return v ? std::move(*v) : json::Value::object();
}

void BM_CropDragRoundTrip(benchmark::State& state) {
    // The crop is set to the rectangle that drag_params names as its start, and the interaction is
    // opened before the loop, so neither is part of the timed round trip.
    const auto app = photo_app();
    (void)app->run("crop.set", *json::parse(R"({"rect":[0.1,0.1,0.9,0.9]})"));
    json::Value label = json::Value::object();
    label.set("label", "Crop");
    (void)app->run("develop.beginInteraction", std::move(label));
    vm::bench::Laps laps(state, "CropDragRoundTrip");
    int i = 0;
    for (auto _ : state) {
        laps.next();
        // The target sweeps through 100 positions, t = 0 to 0.99, then jumps back to the start, so
        // successive calls carry different values.
        if (!app->run("crop.drag", drag_params((i++ % 100) / 100.0))) {
            state.SkipWithError("crop.drag failed");
            break;
        }
    }
    laps.done();
    (void)app->run("develop.endInteraction", json::Value::object());
}
// Processor time covers all threads of the process, while wall time decides how many iterations
// run.
BENCHMARK(BM_CropDragRoundTrip)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// Frames of one tool over the photo in a GUI context without a window; `input` gives each frame's
// pointer input.
template <class Tool>
void tool_frames(benchmark::State& state, std::string_view name, ui::shell::VelmoraApp& app, Tool tool) {
    ui::kit::toolkit::Context ctx(bench::ui::shared_atlas());
    ui::kit::input::InputFeed::configure_context();
    // The active photo must exist; photo_app selects it.
    const catalog::PhotoId id = *app.session().active();
    vm::bench::Laps laps(state, std::string(name));
    int i = 0;
    for (auto _ : state) {
        laps.next();
        ctx.make_current();
        // There is no window backend to report a size, and ImGui needs a valid one before
        // NewFrame.
        ImGui::GetIO().DisplaySize = ImVec2(1600, 1000);
        ImGui::NewFrame();
        ImGui::Begin("loupe");
        // Settings are read again in each frame, so the tool sees the edits its earlier frames
        // made. This read and the geometry built from it count towards the frame's time.
        const auto settings = app.session().develop_of(id);
        const auto frame =
            pipeline::geometry::Frame::with_lens(kWidth, kHeight, *settings, false, std::nullopt);
        // Called between Begin and End so that what the tool draws lands in this window. The index
        // starts at 0 for each run, and the tools derive their drag phase from it.
        tool(i++, ui::views::detail::ImagePlacement::of(kImage, frame), frame, *settings);
        ImGui::End();
        ImGui::Render();
    }
    laps.done();
}

void BM_CropOverlayCornerDragFrame(benchmark::State& state) {
    const auto app = photo_app();
    app->state().right = ui::shell::RightPanel::crop;
    app->state().cropOverlay = ui::shell::CropOverlay::spiral;
    (void)app->run("crop.set", *json::parse(R"({"rect":[0.1,0.1,0.9,0.9],"angle":12})"));
    tool_frames(state, "CropOverlayCornerDragFrame", *app,
                [&](int i, const ui::views::detail::ImagePlacement& placement, const auto& frame,
                    const auto& settings) {
                    ui::views::detail::ToolInput in;
                    in.hovered = true;
                    // The whole run is a single drag: it starts in frame 0 and is reported as
                    // dragged in every frame after.
                    in.drag_started = i == 0;
                    in.dragged = true;
                    const ui::views::detail::ScreenPoint press{kImage.min_x + 130.0f, kImage.min_y + 130.0f};
                    in.press = press;
                    // The pointer moves one point to the right per frame and returns after 200
                    // frames, staying 40 points below the press, so its position changes from
                    // frame to frame.
                    in.pointer = ui::views::detail::ScreenPoint{press.x + static_cast<float>(i % 200),
                                                                press.y + 40.0f};
                    ui::views::detail::crop_overlay_frame(*app, in, placement, frame, settings);
                });
    (void)app->run("develop.endInteraction", json::Value::object());
}
BENCHMARK(BM_CropOverlayCornerDragFrame)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_SpotStrokeFrame(benchmark::State& state) {
    const auto app = photo_app();
    app->state().right = ui::shell::RightPanel::remove;
    tool_frames(
        state, "SpotStrokeFrame", *app,
        [&](int i, const ui::views::detail::ImagePlacement& placement, const auto&, const auto& settings) {
            // A stroke of 200 points, then its release (which adds the spot), again and again.
            const int k = i % (kStrokePoints + 1);
            // Integer division gives the stroke number, and each stroke lies 60 points below the
            // last. The first is at y = 64 and the tenth at 604, still inside the image, which
            // ends at 824.
            const float y = kImage.min_y + 40.0f + static_cast<float>(i / (kStrokePoints + 1)) * 60.0f;
            ui::views::detail::ToolInput in;
            in.hovered = true;
            in.pointer =
                ui::views::detail::ScreenPoint{kImage.min_x + 200.0f + static_cast<float>(k) * 3.0f, y};
            in.press = ui::views::detail::ScreenPoint{kImage.min_x + 200.0f, y};
            in.drag_started = k == 0;
            in.dragged = k < kStrokePoints;
            in.drag_stopped = k == kStrokePoints;
            ui::views::detail::spot_overlay(*app, in, placement, settings);
        });
    // Read back after the loop, this shows how many spots the strokes really left in the settings.
    state.counters["spots"] =
        static_cast<double>(app->session().develop_of(*app->session().active())->spots.size());
}
// The count is fixed at 2010 = 10 × 201 frames, so the run ends on a release after ten whole
// strokes. Spots pile up as the run goes on, so a varying count would change the work per frame.
BENCHMARK(BM_SpotStrokeFrame)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2010);

}  // namespace

int main(int argc, char** argv) {
    // The list of case pairs to compare is empty: these cases have no counterpart to be measured
    // against.
    return vm::bench::run(argc, argv, {});
}
