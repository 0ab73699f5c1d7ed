// Renders of a slider drag with dehaze on, as the loupe asks for them while a drag is open: a 24-megapixel
// DNG (the colour-chart sample's sensor data tiled to 6000 × 4000), decoded once, then rendered again and
// again into a box of 1536 × 1024 pixels (the drag size of a 2560-pixel loupe) through one slot's stage
// cache, the exposure stepping each render as a drag moves it. Reports the median and the spread of the
// render times, then the process's peak resident memory.
//   bench_pipeline_dehaze_drag [renders]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pipeline/render.hpp>
#include <pipeline/stage_cache.hpp>
#include <preview/fs_hooks.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRenders = 24;
constexpr std::uint64_t kTiledWidth = 6000;
constexpr std::uint64_t kTiledHeight = 4000;
constexpr std::uint64_t kBoxWidth = 1536;
constexpr std::uint64_t kBoxHeight = 1024;
constexpr std::size_t kStageCapacity = 4;
constexpr double kDehaze = 30.0;
constexpr double kExposureStep = 0.02;  // stops per render, as a slider drag moves it
constexpr double kPercentile90 = 0.9;

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
    const int renders = argc > 1 ? std::max(std::atoi(argv[1]), 1) : kDefaultRenders;
    const std::string chart =
        std::string(VM_SAMPLES_DIR) + "/raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    const auto bytes = read_file(chart);
    if (bytes.empty()) {
        std::fprintf(stderr, "missing sample %s\n", chart.c_str());
        return 1;
    }
    const vm::raw::RawImage big =
        vm::raw::testing::tiled(vm::raw::decode(bytes).value(), kTiledWidth, kTiledHeight);
    vm::raw::dngwrite::DngOptions opt;
    opt.compression = 1;
    const auto dng = vm::raw::dngwrite::write_dng(big, opt).value();
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vm_dehaze_drag_bench.dng";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(dng.data()), static_cast<std::streamsize>(dng.size()));
    auto loaded = vm::preview::files::fs_hooks().loader(path.string(), vm::preview::files::kNoLimit);
    std::filesystem::remove(path);
    if (!loaded) {
        std::fprintf(stderr, "decode failed: %s\n", loaded.error().c_str());
        return 1;
    }
    const vm::pipeline::RgbPtr source =
        std::make_shared<const vm::raster::Image<vm::raster::RgbF>>(std::move(loaded->picture));

    vm::pipeline::RenderOptions o;
    o.max_width = kBoxWidth;
    o.max_height = kBoxHeight;
    o.uncapped_base = true;
    vm::pipeline::StageCache stages(kStageCapacity);
    vm::develop::DevelopSettings s;
    s.effects.dehaze = kDehaze;
    std::vector<double> ms;
    for (int i = 0; i <= renders; ++i) {
        s.light.exposure = kExposureStep * i;
        const auto t = Clock::now();
        const auto r = vm::pipeline::render_cached(source, loaded->info, s, o, stages);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        if (i == 0) {
            std::printf("first render %.1f ms (%llux%llu)\n", took,
                        static_cast<unsigned long long>(r.image.width),
                        static_cast<unsigned long long>(r.image.height));
            continue;
        }
        ms.push_back(took);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
    };
    std::printf("drag renders: %d, median %.1f ms, fastest %.1f ms, 90th percentile %.1f ms\n", renders,
                at(0.5), ms.front(), at(kPercentile90));
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak RSS %.0f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    return 0;
}
