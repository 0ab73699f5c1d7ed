// Demo scenes: every kind painted at 6000 × 4000 on four threads and at a 256-pixel long edge on the
// whole pool; the 24 paintings a first demo grid asks for; then the 24 grid thumbnails of a fresh demo
// library against 24 thumbnails of real JPEG and raw samples, both through the session's thumbnail
// jobs (a new session per run: nothing decoded or rendered is held from an earlier run, except that
// the process-wide cache of painted scenes keeps the demo's paintings after the first run, as it does
// in the program).

#include <tbb/task_arena.h>

#include <cstdlib>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <laps.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>
#include <preview/render_keys.hpp>
#include <scenes/paint.hpp>
#include <scenes/scene.hpp>
#include <string>
#include <timing.hpp>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vm;

constexpr int kThreads = 4;
constexpr std::size_t kGridThumbs = 24;
constexpr std::uint64_t kThumbSize = 256;
constexpr std::size_t kProxyWidth = 1500;
constexpr std::size_t kProxyHeight = 1000;

// The first scene of the table of each kind.
const scenes::Scene& scene_of_kind(int kind) {
    static const auto all = scenes::demo_library();
    for (const auto& s : all)
        if (s.kind == kind) return s;
    return all.front();
}

// The processor time of the whole process (every pool thread) over the first iteration of a case, which
// a loaded machine stretches less than the wall time: counter "first_cpu_ms".
class FirstCpu {
  public:
    explicit FirstCpu(benchmark::State& state) : state_(state), start_(bench::cpu_ms()) {}
    FirstCpu(const FirstCpu&) = delete;
    FirstCpu& operator=(const FirstCpu&) = delete;
    // After each iteration's work.
    void lap() {
        if (!taken_) state_.counters["first_cpu_ms"] = bench::cpu_ms() - start_;
        taken_ = true;
    }

  private:
    benchmark::State& state_;
    double start_;
    bool taken_ = false;
};

void BM_KindFullSize(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    bench::Laps laps(state, "Kind" + std::to_string(kind) + "_6000x4000_4threads");
    tbb::task_arena arena(kThreads);
    const auto& scene = scene_of_kind(kind);
    for (auto _ : state) {
        laps.next();
        arena.execute(
            [&] { benchmark::DoNotOptimize(scenes::paint::render(scene.kind, scene.seed, 6000, 4000)); });
    }
    laps.done();
}
BENCHMARK(BM_KindFullSize)->DenseRange(0, 9)->Iterations(2)->Unit(benchmark::kMillisecond);

// A quarter of each axis of the full size, for runs where the full size takes too long.
void BM_KindProxy(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    bench::Laps laps(state, "Kind" + std::to_string(kind) + "_1500x1000_4threads");
    tbb::task_arena arena(kThreads);
    const auto& scene = scene_of_kind(kind);
    for (auto _ : state) {
        laps.next();
        arena.execute([&] {
            benchmark::DoNotOptimize(
                scenes::paint::render(scene.kind, scene.seed, kProxyWidth, kProxyHeight));
        });
    }
    laps.done();
}
BENCHMARK(BM_KindProxy)->DenseRange(0, 9)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_KindThumb(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    bench::Laps laps(state, "Kind" + std::to_string(kind) + "_256px");
    const auto& scene = scene_of_kind(kind);
    for (auto _ : state) {
        laps.next();
        benchmark::DoNotOptimize(scene.render_fit(kThumbSize));
    }
    laps.done();
}
BENCHMARK(BM_KindThumb)->DenseRange(0, 9)->Iterations(20)->Unit(benchmark::kMillisecond);

// The paintings alone of a first demo grid: the 24 scenes at the long edge of the smallest tier, one
// after the other as the grid's jobs ask for them, each on the whole pool.
void BM_DemoGridPaintings(benchmark::State& state) {
    bench::Laps laps(state, "DemoPaint24");
    const auto all = scenes::demo_library();
    FirstCpu first(state);
    for (auto _ : state) {
        laps.next();
        for (const auto& s : all) benchmark::DoNotOptimize(s.render_fit(preview::keys::kTier0Edge));
        first.lap();
    }
    laps.done();
}
BENCHMARK(BM_DemoGridPaintings)->Iterations(3)->Unit(benchmark::kMillisecond);

std::vector<fs::path> real_samples() {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path root = env ? env : VM_SAMPLES_DIR;
    std::vector<fs::path> jpegs, raws;
    for (const auto& e : fs::directory_iterator(root / "jpeg"))
        if (e.is_regular_file()) jpegs.push_back(e.path());
    for (const char* dir : {"raw/cr2", "raw/nef", "raw/raf", "raw/rw2", "raw/dng", "raw/cr3"}) {
        if (!fs::exists(root / dir)) continue;
        for (const auto& e : fs::directory_iterator(root / dir))
            if (e.is_regular_file()) raws.push_back(e.path());
    }
    std::ranges::sort(jpegs);
    std::ranges::sort(raws);
    std::vector<fs::path> out;
    for (std::size_t i = 0; out.size() < kGridThumbs && i < jpegs.size() + raws.size(); ++i) {
        const auto& list = i % 2 == 0 ? jpegs : raws;
        if (i / 2 < list.size()) out.push_back(list[i / 2]);
    }
    return out;
}

// Runs the thumbnail job of every photo of the session; false when one fails.
bool thumbnails(engine::Session& s) {
    for (const auto& [id, p] : s.catalog().photos) {
        auto job = s.thumb_job(id, kThumbSize);
        if (!job) return false;
        auto result = std::move(*job).run();
        if (!result.outcome) return false;
    }
    return true;
}

void BM_DemoGridThumbs(benchmark::State& state) {
    bench::Laps laps(state, "DemoGrid24");
    FirstCpu first(state);
    for (auto _ : state) {
        laps.next();
        auto s = engine::Session::with_demo();
        if (!thumbnails(*s)) {
            state.SkipWithError("a demo thumbnail failed");
            break;
        }
        first.lap();
    }
    laps.done();
    // Paintings over all runs: one per scene when the grid's jobs share their sources' long edge.
    state.counters["paints"] = static_cast<double>(engine::demo::scene_cache().paints());
}
BENCHMARK(BM_DemoGridThumbs)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RealGridThumbs(benchmark::State& state) {
    bench::Laps laps(state, "RealGrid24");
    const auto files = real_samples();
    std::vector<catalog::Photo> photos;
    std::uint32_t next = 1;
    for (const auto& f : files) {
        const auto info = preview::files::fs_hooks().prober(f.string());
        if (!info) continue;
        auto p = catalog::Photo::make(catalog::PhotoId{next++}, catalog::Source::file(f.string()),
                                      f.filename().string(), info->format, info->width, info->height, "");
        p.kind = info->raw ? catalog::MediaKind::Raw : catalog::MediaKind::Image;
        p.file_size = info->file_size;
        p.content_hash = info->content_hash;
        p.as_shot_wb = info->as_shot_wb;
        p.embedded_lens = info->embedded_lens;
        p.preview_only = info->preview_only;
        photos.push_back(std::move(p));
    }
    state.counters["photos"] = static_cast<double>(photos.size());
    FirstCpu first(state);
    for (auto _ : state) {
        laps.next();
        engine::Session s;
        s.with_fs(preview::files::fs_hooks());
        for (const auto& p : photos) (void)s.apply_system(catalog::Op{catalog::Op::AddPhoto{p}});
        if (!thumbnails(s)) {
            state.SkipWithError("a real thumbnail failed");
            break;
        }
        first.lap();
    }
    laps.done();
}
BENCHMARK(BM_RealGridThumbs)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv,
                          {{"DemoGrid24", "RealGrid24", "24 demo photos against 24 real files"},
                           {"DemoPaint24", "DemoGrid24", "the paintings alone against the whole demo grid"}});
}
