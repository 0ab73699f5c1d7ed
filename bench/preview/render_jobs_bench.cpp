// Render jobs end to end, with the caches around them:
//  1. a develop job of a 24-megapixel DNG (the colour-chart sample's sensor data tiled to 6000 × 4000 by the
//     raw writer): tier-2 decode through the file hook, full-size render, JPEG at quality 90, against
//     LibRaw's dcraw_emu (-q 3, AHD, 8-bit PPM) followed by cjpeg -quality 90, as whole processes;
//  2. a 256-pixel thumbnail job from a tier-0 source held in the media cache, and the same job answered by
//     the preview cache;
//  3. the media cache across 1,000 photos (a tier-0 source and a rendered preview each, a tier-1 source every
//     tenth): the largest total seen after an insert against the budget;
//  4. the peak memory of the process.
//
//   bench_preview_render_jobs [repetitions]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <codecs/encode.hpp>
#include <cstdio>
#include <cstdlib>
#include <develop/settings.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <peer_process.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>
#include <preview/media_cache.hpp>
#include <raw/probe.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chart_dng.hpp"

namespace {

using vm::bench::best_of;
using vm::bench::Clock;
using vm::bench::make_dng;
using vm::bench::ms_since;
namespace preview = vm::preview;

// ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB: 2097152 becomes 2048. It is the
// process's high-water mark, which never falls, so the figure covers whatever ran before the call.
// RUSAGE_SELF leaves out child processes.
double peak_mib() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Builds one job whose result must fit a box × box square. Both pointers are taken by value and
// moved in, so a caller's ref and settings stay usable for the next lap. The staged render in main
// borrows these same options, which keeps it comparable with the whole job.
preview::RenderJob job_for(preview::SourceRef ref, std::uint64_t box,
                           std::shared_ptr<const vm::develop::DevelopSettings> settings) {
    preview::RenderJob job;
    job.photo = vm::catalog::PhotoId(1);
    job.source_ref = std::move(ref);
    job.settings = std::move(settings);
    job.options.max_width = box;
    job.options.max_height = box;
    job.options.uncapped_base = true;
    return job;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument there are 3 repetitions. Text that is not a number reads as 0 and is
    // raised to 1, so the loops below always run at least once.
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<std::uint8_t> chart_bytes = vm::bench::read_chart_sample();
    if (chart_bytes.empty()) return 1;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vm-bench-jobs-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and the work path may only be built after it. Each run gets its own directory.
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    const std::filesystem::path work(tmpl);
    const std::string dng_path = (work / "photo.dng").string();
    {
        // The block frees the DNG bytes before the timed parts begin; from here on the photo is
        // read from disk.
        const auto dng = make_dng(chart_bytes);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any decode opens it.
        std::ofstream(dng_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(dng.data()), static_cast<std::streamsize>(dng.size()));
        std::printf("24 MP DNG: %zu bytes; load average at start: ", dng.size());
        double load[3] = {};
        if (::getloadavg(load, 3) == 3) std::printf("%.2f %.2f %.2f", load[0], load[1], load[2]);
        std::printf(" (%u hardware threads)\n", std::thread::hardware_concurrency());
    }

    const auto hooks = preview::files::fs_hooks();
    const auto loader = std::make_shared<const preview::SourceLoader>(hooks.loader);
    const auto settings = std::make_shared<const vm::develop::DevelopSettings>();

    // 1. The develop job, stage by stage, then as one run.
    {
        const preview::SourceRef ref{
            preview::SourceRef::File{dng_path, std::nullopt, std::nullopt, preview::files::kNoLimit, loader}};
        // The huge starting values make the first lap replace them. Each stage keeps its own
        // minimum, so the printed sum can mix laps: decodes of 100 and 90 ms with renders of 50
        // and 60 ms sum to 140, though both laps took 150.
        double decode_ms = 1e300, render_ms = 1e300, jpeg_ms = 1e300;
        std::size_t jpeg_bytes = 0, w = 0, h = 0;
        for (int i = 0; i < reps; ++i) {
            auto t = Clock::now();
            auto source = preview::load_source(ref);
            if (!source) {
                std::fprintf(stderr, "decode failed: %s\n", source.error().c_str());
                return 1;
            }
            decode_ms = std::min(decode_ms, ms_since(t));
            t = Clock::now();
            // The clock covers image_for as well as develop, so any work done to supply the
            // picture counts as render time. The box of 6000 equals the tiled mosaic's long edge.
            const auto rendered = preview::develop(source->image_for(0.0f), source->info_or({}), *settings,
                                                   job_for(ref, 6000, settings).options, nullptr, false);
            render_ms = std::min(render_ms, ms_since(t));
            w = rendered.image.width;
            h = rendered.image.height;
            t = Clock::now();
            const auto jpeg = vm::codecs::encode_jpeg(vm::codecs::EncodeImage::rgba8(rendered.image), 90,
                                                      vm::codecs::Subsampling::S420, {});
            jpeg_ms = std::min(jpeg_ms, ms_since(t));
            jpeg_bytes = jpeg ? jpeg->size() : 0;
        }
        // Each lap builds a new job from the file reference and also encodes the JPEG, so this
        // time covers the same three stages as the sum. The lambda cannot return from main, hence
        // the exit on failure.
        const double whole = best_of(reps, [&] {
            auto result = job_for(ref, 6000, settings).run();
            if (!result.outcome) std::exit(1);
            (void)vm::codecs::encode_jpeg(vm::codecs::EncodeImage::rgba8(result.outcome->image), 90,
                                          vm::codecs::Subsampling::S420, {});
        });
        std::printf("\ndevelop job, 24 MP DNG -> %zu×%zu JPEG q90 (%zu bytes), best of %d:\n", w, h,
                    jpeg_bytes, reps);
        std::printf("  %-28s %9.1f ms\n", "tier-2 decode", decode_ms);
        std::printf("  %-28s %9.1f ms\n", "render (processor)", render_ms);
        std::printf("  %-28s %9.1f ms\n", "JPEG q90", jpeg_ms);
        std::printf("  %-28s %9.1f ms\n", "sum of stages", decode_ms + render_ms + jpeg_ms);
        std::printf("  %-28s %9.1f ms\n", "whole job + JPEG", whole);

        const std::string ppm = (work / "peer.ppm").string(), out = (work / "peer.jpg").string();
        double peer_decode = 1e300, peer_jpeg = 1e300;
        bool have = true;
        for (int i = 0; i < reps && have; ++i) {
            auto d = vm::bench::run_peer({"dcraw_emu", "-q", "3", "-Z", ppm, dng_path}, true);
            // cjpeg reads the PPM that dcraw_emu has just written, so it is started only after
            // that step succeeded. A failure in either ends the loop, and no peer figures are
            // printed even if earlier laps worked.
            auto j = d ? vm::bench::run_peer({"cjpeg", "-quality", "90", "-outfile", out, ppm}, true)
                       : std::nullopt;
            have = d && j;
            if (have) {
                peer_decode = std::min(peer_decode, d->first);
                peer_jpeg = std::min(peer_jpeg, j->first);
            }
        }
        if (have)
            std::printf(
                "  peer: dcraw_emu -q 3 %.1f ms + cjpeg -quality 90 %.1f ms = %.1f ms; ratio %.2fx "
                "(above 1: ours faster; the peer only demosaics and converts, no develop stages)\n",
                peer_decode, peer_jpeg, peer_decode + peer_jpeg, (peer_decode + peer_jpeg) / whole);
        else
            std::printf("  peer: dcraw_emu or cjpeg not available\n");
    }

    // 2. A thumbnail job from a tier-0 source held in memory.
    {
        preview::MediaCache media(std::uint64_t{1} << 30);
        media.set_hooks(hooks);
        auto photo = vm::catalog::Photo::make(vm::catalog::PhotoId(1), vm::catalog::Source::file(dng_path),
                                              "photo.dng", "DNG", 6000, 4000, "");
        // Nothing has been inserted in the cache yet, so this untimed job has to get its source
        // from the file. It hands the decoded source back in keep, which is then stored as tier 0
        // for the timed jobs.
        auto first = job_for(media.source_ref_with(photo, 0, true), 256, settings).run();
        if (!first.outcome || !first.keep) return 1;
        media.insert_source(photo.id, 0, std::move(*first.keep));
        std::uint64_t n = 0;
        const double render = best_of(reps * 5, [&] {
            auto job = job_for(media.source_ref_with(photo, 0, true), 256, settings);
            // A new key for every lap (1, 2, 3 and so on) means no earlier lap's preview can
            // answer, so each lap really renders. The job also leaves its result in the slot.
            job.cache = preview::CacheSlot{media.previews(), preview::Hasher128().u64(++n).finish()};
            if (!std::move(job).run().outcome) std::exit(1);
        });
        const double hit = best_of(reps * 5, [&] {
            auto job = job_for(media.source_ref_with(photo, 0, true), 256, settings);
            // n is no longer advanced: every lap asks for the last key used above, whose preview
            // is already stored. This measurement must therefore follow the rendering one.
            job.cache = preview::CacheSlot{media.previews(), preview::Hasher128().u64(n).finish()};
            if (!std::move(job).run().outcome) std::exit(1);
        });
        const auto held = media.get_source(photo.id, 0);
        std::printf(
            "\nthumbnail job, 256 px from a cached %llu×%llu tier-0 source: %.2f ms rendered, %.3f ms "
            "from the preview cache\n",
            static_cast<unsigned long long>(held->image->width),
            static_cast<unsigned long long>(held->image->height), render, hit);
    }

    // 3. The media cache across 1,000 photos.
    {
        // 512 << 20 is 536870912 bytes. The checks below compare against media.budget(), which is
        // printed beside this figure rather than assumed equal to it.
        constexpr std::uint64_t kMemoryBudget = std::uint64_t{512} << 20;
        preview::MediaCache media(kMemoryBudget);
        std::size_t worst = 0;
        std::size_t over = 0;
        const auto t = Clock::now();
        for (std::uint64_t i = 1; i <= 1000; ++i) {
            const vm::catalog::PhotoId id(i);
            preview::DecodedSource small;
            // At three floats a pixel this is 512 × 341 × 12 = 2095104 bytes, about 2 MiB. The
            // 2560 × 1707 source below is about 50 MiB and each preview 171 KiB, so the 1,000
            // photos offer roughly 7 GiB in total, far more than the budget holds.
            small.image = std::make_shared<const vm::raster::Image<vm::raster::RgbF>>(512, 341);
            media.insert_source(id, 0, std::move(small));
            if (i % 10 == 0) {
                preview::DecodedSource medium;
                medium.image = std::make_shared<const vm::raster::Image<vm::raster::RgbF>>(2560, 1707);
                media.insert_source(id, 1, std::move(medium));
            }
            // The generation is read immediately before the put, so the preview is offered under
            // the cache's current one. A refused preview ends the run, because the totals would no
            // longer describe the intended load.
            if (auto put = media.previews()->put_at(
                    media.previews()->generation(), preview::Hasher128().u64(i).finish(),
                    std::make_shared<vm::raster::Image<vm::raster::Rgba8>>(256, 171));
                !put) {
                std::fprintf(stderr, "preview not kept: %s\n", put.error().c_str());
                return 1;
            }
            // Usage is read after this call, once per photo, so the totals describe what remains
            // once the budget has been enforced, not the brief height while a photo's two or three
            // entries are being added.
            media.enforce_budget();
            const auto u = media.usage();
            // The previews live in their own cache object, so their bytes are added to those of
            // the three source tiers.
            const std::size_t total =
                u.small.bytes + u.medium.bytes + u.full.bytes + media.previews()->mem_usage().second;
            worst = std::max(worst, total);
            // The comparison adds 0 or 1, which makes this a count of photos after which the total
            // was still too large.
            over += total > media.budget();
        }
        const auto u = media.usage();
        std::printf(
            "\nmedia cache, 1,000 photos under a %zu MiB budget (memory budget 512 MiB): %.1f ms in all; "
            "largest total after an insert %.1f MiB, %zu inserts left it over; held at the end: %zu "
            "tier-0 (%.1f MiB), %zu tier-1 (%.1f MiB), %zu previews (%.1f MiB)\n",
            media.budget() >> 20, ms_since(t), static_cast<double>(worst) / 1048576.0, over, u.small.count,
            static_cast<double>(u.small.bytes) / 1048576.0, u.medium.count,
            static_cast<double>(u.medium.bytes) / 1048576.0, media.previews()->mem_usage().first,
            static_cast<double>(media.previews()->mem_usage().second) / 1048576.0);
    }

    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("peak memory of this process: %.0f MiB\n", peak_mib());
    // Takes the DNG and the peer's PPM and JPEG together.
    std::filesystem::remove_all(work);
    return 0;
}
