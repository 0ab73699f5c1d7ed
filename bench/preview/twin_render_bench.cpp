// A loupe render from a photo's denoised twin against one from the raw alone, on a 24-megapixel DNG (the
// colour-chart sample's sensor data tiled to 6000 × 4000 by the raw writer) with a denoised picture of
// its active area written beside it:
//  1. the loupe job (tier-1 decode at 2560, render into 1600 × 1600) from the raw through the loader;
//  2. the same job through the pair loader at Denoise 50: the denoised window read, finished like the
//     picture and blended at 500 per mille;
//  3. from a tier-1 source held in memory: the render without a twin, the first blend of a fresh twin,
//     and the render with the blend kept.
//
//   bench_preview_twin_render [repetitions]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <denoise_core/product.hpp>
#include <develop/settings.hpp>
#include <filesystem>
#include <fstream>
#include <peer_process.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>
#include <preview/twin.hpp>
#include <raw/probe.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chart_dng.hpp"

namespace {

using vm::bench::best_of;
using vm::bench::Clock;
using vm::bench::ms_since;
namespace preview = vm::preview;
using Picture = vm::raster::Image<vm::raster::RgbF>;

constexpr std::uint64_t kLoupeBox = 1600;
constexpr std::uint64_t kTier1Edge = 2560;
constexpr double kAmount = 50.0;
// kAmount as a fraction: 50 of 100 is 0.5, or 500 per mille. The two must change together, because
// the blend prepared through image_for(kHalf) is meant to be the one the jobs at kAmount then
// find.
constexpr float kHalf = 0.5f;

// Takes the reference by value, so the same SourceRef can serve every lap. Only the box is set;
// the other options keep their defaults.
preview::RenderJob loupe_job(preview::SourceRef ref,
                             std::shared_ptr<const vm::develop::DevelopSettings> settings) {
    preview::RenderJob job;
    job.photo = vm::catalog::PhotoId(1);
    job.source_ref = std::move(ref);
    job.settings = std::move(settings);
    job.options.max_width = kLoupeBox;
    job.options.max_height = kLoupeBox;
    return job;
}

// Ends the line but does not start one, so callers print their own lead-in first. If the system
// gives fewer than three averages, only the thread count appears.
void print_load() {
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f", load[0], load[1], load[2]);
    std::printf(" (%u hardware threads)\n", std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<std::uint8_t> chart_bytes = vm::bench::read_chart_sample();
    if (chart_bytes.empty()) return 1;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vm-bench-twin-XXXXXX").string();
    // The name is filled in inside tmpl's buffer, so the paths below are derived only after this
    // call.
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    const std::filesystem::path work(tmpl);
    const std::string dng_path = (work / "photo.dng").string();
    const std::string twin_path = (work / "photo.vmdn").string();
    {
        const auto dng = vm::bench::make_dng(chart_bytes);
        std::ofstream(dng_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(dng.data()), static_cast<std::streamsize>(dng.size()));
        // Decoded only to learn the active area, since the denoised picture must have exactly that
        // size.
        auto raw = vm::raw::decode(dng);
        if (!raw) return 1;
        const auto& a = raw->active_area;
        // A synthetic gradient rather than real denoised data: red runs from 0.1 at the left edge
        // through 0.25 at mid-width towards 0.4, green from 0.2 at the top towards 0.4, and blue
        // stays at 0.15.
        const Picture denoised = Picture::from_fn(a.width, a.height, [&](std::uint64_t x, std::uint64_t y) {
            return vm::raster::RgbF{0.1f + 0.3f * static_cast<float>(x) / static_cast<float>(a.width),
                                    0.2f + 0.2f * static_cast<float>(y) / static_cast<float>(a.height),
                                    0.15f};
        });
        // The string "bench" is given again in twin_ref's Denoise entry; keep the two the same.
        if (!vm::denoise_core::product::write(twin_path, denoised, "bench")) return 1;
        std::printf("24 MP DNG %zu bytes, denoised picture %llu×%llu; ", dng.size(),
                    static_cast<unsigned long long>(a.width), static_cast<unsigned long long>(a.height));
        print_load();
    }
    const auto hooks = preview::files::fs_hooks();
    const auto loader = std::make_shared<const preview::SourceLoader>(hooks.loader);
    const auto pair_loader = std::make_shared<const preview::PairLoader>(hooks.pair_loader);
    vm::develop::DevelopSettings half_settings;
    // Both the raw and the twin jobs use these settings, so the timed pairs differ only in their
    // source.
    half_settings.enhance.denoise = kAmount;
    half_settings.enhance.denoise_on = true;
    const auto settings = std::make_shared<const vm::develop::DevelopSettings>(half_settings);
    const preview::SourceRef raw_ref{
        preview::SourceRef::File{dng_path, std::nullopt, std::nullopt, kTier1Edge, loader}};
    const preview::SourceRef twin_ref{preview::SourceRef::File{
        dng_path, std::nullopt, preview::SourceRef::Denoise{{twin_path, "bench", nullptr}, pair_loader},
        kTier1Edge, loader}};

    // 1 and 2: whole loupe jobs.
    const auto run = [&](const preview::SourceRef& ref) {
        // The file reference makes every call decode afresh. The job's kept source is returned so
        // that the caller can look for a twin or hold on to it.
        auto result = loupe_job(ref, settings).run();
        if (!result.outcome || !result.keep) std::exit(1);
        return std::move(*result.keep);
    };
    // A job can succeed without a twin, and the comparison would then time the raw against itself.
    // This untimed run rules that out before any lap is measured.
    if (!run(twin_ref).twin) {
        std::fprintf(stderr, "the pair loader read no denoised picture\n");
        return 1;
    }
    const double from_raw = best_of(reps, [&] { (void)run(raw_ref); });
    const double from_twin = best_of(reps, [&] { (void)run(twin_ref); });
    std::printf("\nloupe job, tier-1 decode + render into %llu px, best of %d:\n",
                static_cast<unsigned long long>(kLoupeBox), reps);
    std::printf("  %-40s %9.1f ms\n", "from the raw", from_raw);
    // Here a ratio above 1 means the twin costs more: 300 ms against 200 ms prints 1.50x.
    std::printf("  %-40s %9.1f ms  (%.2fx the raw's time)\n", "from the raw with its twin at Denoise 50",
                from_twin, from_twin / from_raw);

    // 3: from a held source.
    const preview::DecodedSource held = run(twin_ref);
    // The copy shares held's picture through its pointer. Resetting the twin clears only the
    // copy's pointer, so held still has its own for the laps below.
    preview::DecodedSource plain = held;
    plain.twin.reset();
    // Wraps a copy of the source, so no decode is timed. The copy points to the same Twin, which
    // is how a blend kept there reaches later jobs.
    const auto memory = [](const preview::DecodedSource& s) {
        return preview::SourceRef{preview::SourceRef::Memory{s}};
    };
    const double render_plain = best_of(reps, [&] {
        if (!loupe_job(memory(plain), settings).run().outcome) std::exit(1);
    });
    const double first_blend = best_of(reps, [&] {
        preview::DecodedSource fresh = plain;
        // Each lap gets a new Twin with no blend in it yet. With a shared one, only the first lap
        // would do the blending and the best time would be that of finding it again.
        fresh.twin = std::make_shared<preview::Twin>(held.twin->denoised);
        (void)fresh.image_for(kHalf);
    });
    (void)held.image_for(kHalf);
    // The call just above has already made the blend in held's twin. Without it, a run with one
    // repetition would count the first blend as part of this render.
    const double render_twin = best_of(reps, [&] {
        if (!loupe_job(memory(held), settings).run().outcome) std::exit(1);
    });
    std::printf("\nloupe render from a held %llu×%llu tier-1 source, best of %d:\n",
                static_cast<unsigned long long>(held.image->width),
                static_cast<unsigned long long>(held.image->height), reps);
    std::printf("  %-40s %9.1f ms\n", "without a twin", render_plain);
    std::printf("  %-40s %9.1f ms\n", "first blend of a twin at 500 per mille", first_blend);
    std::printf("  %-40s %9.1f ms  (%.2fx)\n", "with the twin, blend kept", render_twin,
                render_twin / render_plain);
    std::printf("\nat the end: ");
    print_load();
    std::filesystem::remove_all(work);
    return 0;
}
