// The settings window's body, one frame of each tab drawn in a GUI context without a window (the
// processor's part of a frame; goal 16.7 ms), on a library of 10,000 raw photos from 40 cameras with
// per-camera defaults on; how often the Performance tab asks for the smart-preview folder over 5 s of
// frames at 60 per second (at most every 2 s); and a library switch between two 10,000-photo libraries
// on disk: "app.openLibrary" and the first interface frame after it.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>
#include <unistd.h>

#include <catalog/model.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <laps.hpp>
#include <memory>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "frame_driver.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;

constexpr std::uint64_t kPhotos = 10'000;
constexpr std::uint64_t kCameras = 40;
const ImVec2 kDisplay{1280, 800};
constexpr int kWarmFrames = 3;

void fill(engine::Session& s) {
    catalog::Op::Batch photos;
    for (std::uint64_t i = 1; i <= kPhotos; ++i) {
        auto p = catalog::Photo::make(catalog::PhotoId(i), catalog::Source{}, fmt::format("IMG_{}.CR3", i),
                                      "cr3", 6000, 4000, "2026-01-01T00:00:00");
        p.kind = catalog::MediaKind::Raw;
        p.meta.camera = fmt::format("Maker Model {}", i % kCameras);
        photos.ops.emplace_back(catalog::Op::AddPhoto{std::move(p)});
    }
    (void)s.apply_system(catalog::Op{std::move(photos)});
}

std::unique_ptr<ui::shell::VelmoraApp> big_app() {
    auto session = std::make_unique<engine::Session>();
    fill(*session);
    (void)session->edit_prefs(
        [](engine::PrefsFile& p) { p.import.per_camera = true; });  // no library: held only
    return std::make_unique<ui::shell::VelmoraApp>(std::move(session), ui::shell::UiState::make_default(),
                                                   std::make_shared<ui::shell::FrameWaker>());
}

void settings_tab(benchmark::State& state, const char* key) {
    const auto app = big_app();
    ui::kit::toolkit::Context ctx(bench::ui::shared_atlas());
    ui::kit::input::InputFeed::configure_context();
    std::string tab = key;
    const auto frame = [&] {
        ctx.make_current();
        ImGui::GetIO().DisplaySize = kDisplay;
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ui::dialogs::settings::body(*app, tab);
        ImGui::End();
        ImGui::Render();
    };
    for (int i = 0; i < kWarmFrames; ++i) frame();
    vm::bench::Laps laps(state, fmt::format("SettingsTab/{}", key));
    for (auto _ : state) {
        laps.next();
        frame();
    }
    laps.done();
}
void BM_SettingsGeneral(benchmark::State& s) {
    settings_tab(s, "general");
}
void BM_SettingsImport(benchmark::State& s) {
    settings_tab(s, "import");
}
void BM_SettingsPerformance(benchmark::State& s) {
    settings_tab(s, "performance");
}
void BM_SettingsInterface(benchmark::State& s) {
    settings_tab(s, "interface");
}
BENCHMARK(BM_SettingsGeneral)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SettingsImport)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SettingsPerformance)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SettingsInterface)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// 300 frames (5 s at 60 per second) of the Performance tab with the toolkit clock advancing: the
// counter "asks" is how many times the smart-preview folder was asked for.
void BM_SmartPreviewQueries(benchmark::State& state) {
    const auto app = big_app();
    ui::kit::toolkit::Context ctx(bench::ui::shared_atlas());
    ui::kit::input::InputFeed::configure_context();
    std::string tab = "performance";
    std::size_t asks = 0;
    for (auto _ : state) {
        for (int i = 0; i < 300; ++i) {
            ctx.make_current();
            ImGui::GetIO().DisplaySize = kDisplay;
            ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
            app->state().status.clear();
            ImGui::NewFrame();
            ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ui::dialogs::settings::body(*app, tab);
            ImGui::End();
            ImGui::Render();
            // The query fails in a session without the command and leaves its error as the status.
            if (!app->state().status.empty()) ++asks;
        }
    }
    state.counters["asks_per_5s"] =
        benchmark::Counter(static_cast<double>(asks) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SmartPreviewQueries)->Unit(benchmark::kMillisecond)->Iterations(1);

// Two libraries of 10,000 photos on disk, written once; each iteration opens the other one through
// "app.openLibrary" and draws the first interface frame.
struct Libraries {
    fs::path root;
    fs::path a;
    fs::path b;
    Libraries() {
        std::string pattern = (fs::temp_directory_path() / "vm-bench-switch-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        a = root / "A.vmlx";
        b = root / "B.vmlx";
        for (const auto& dir : {a, b}) {
            engine::Session s;
            (void)s.open_library(dir);
            fill(s);
            (void)s.compact_library();
            (void)s.close_library();
        }
    }
    ~Libraries() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_LibrarySwitch(benchmark::State& state) {
    static Libraries libs;
    auto app = std::make_unique<ui::shell::VelmoraApp>(std::make_unique<engine::Session>(),
                                                       ui::shell::UiState::make_default(),
                                                       std::make_shared<ui::shell::FrameWaker>());
    bench::ui::FrameDriver driver(*app, kDisplay);
    driver.frames(kWarmFrames);
    bool to_b = false;
    std::uint64_t photos = 0;
    vm::bench::Laps laps(state, "LibrarySwitch");
    for (auto _ : state) {
        laps.next();
        json::Value params = json::Value::object();
        params.set("path", (to_b ? libs.b : libs.a).string());
        to_b = !to_b;
        auto r = app->run("app.openLibrary", std::move(params));
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        photos = r->find("photos")->as_u64();
        driver.frame();
    }
    laps.done();
    state.counters["photos"] = static_cast<double>(photos);
}
BENCHMARK(BM_LibrarySwitch)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}
