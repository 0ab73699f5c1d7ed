// The session's export road for one 24-megapixel raw photo, and the thumbnail road from a held source:
//  1. export: the colour-chart DNG's sensor data tiled to 6000 × 4000 and written as an uncompressed DNG,
//     imported into a temporary library as a catalog photo; `Session::export_job` at full size (tier-2
//     decode through the file hook, full-size render), then JPEG at quality 90. One end-to-end time per run
//     and a stage table (the source load, the render, the encode) measured on the same job's parts;
//  2. thumbnail: a 256-pixel thumbnail job of the photo whose tier-0 source the media cache holds, with the
//     preview cache emptied before each run so the job renders, and the same job answered by the preview
//     cache;
//  3. the peak resident memory of the process and the machine's load around the runs.
//
//   bench_engine_render_now [runs]      (VELMORA_PROFILE=1 adds the raw decoder's own timing lines)
#include <sys/resource.h>
#include <unistd.h>

#include <catalog/op.hpp>
#include <chrono>
#include <codecs/encode.hpp>
#include <cstdio>
#include <cstdlib>
#include <engine/render/render_jobs.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <preview/fs_hooks.hpp>
#include <preview/media_cache.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vm;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWidth = 6000, kHeight = 4000;
constexpr std::uint8_t kJpegQuality = 90;

double ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

double peak_rss_mib() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The chart's active area repeated over a 6000 × 4000 sensor, starting on an even row and column so the
// colour filter pattern keeps its phase.
std::vector<std::uint8_t> tiled_dng(const std::vector<std::uint8_t>& chart) {
    raw::RawImage src = raw::decode(chart).value();
    const raw::Rect a = src.active_area;
    const std::size_t x0 = (a.x + 1) & ~std::size_t{1}, y0 = (a.y + 1) & ~std::size_t{1};
    const std::size_t tw = (a.x + a.width - x0) & ~std::size_t{1},
                      th = (a.y + a.height - y0) & ~std::size_t{1};
    const auto& in = std::get<raster::PixelBuffer<std::uint16_t>>(src.data);
    raster::PixelBuffer<std::uint16_t> out(kWidth * kHeight);
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x)
            out[y * kWidth + x] = in[(y0 + y % th) * src.width + x0 + x % tw];
    raw::RawImage big = std::move(src);
    big.data = std::move(out);
    big.width = kWidth;
    big.height = kHeight;
    big.active_area = {0, 0, kWidth, kHeight};
    big.default_crop = big.active_area;
    raw::dngwrite::DngOptions options;
    options.compression = 1;  // uncompressed
    return raw::dngwrite::write_dng(big, options).value();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path chart_path =
        fs::path(env ? env : VM_SAMPLES_DIR) / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    std::ifstream chart_in(chart_path, std::ios::binary);
    if (!chart_in) {
        std::fprintf(stderr, "sample missing: %s\n", chart_path.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> chart(std::istreambuf_iterator<char>(chart_in), {});

    std::string pattern = (fs::temp_directory_path() / "vm-bench-render-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path dng = root / "tiled-24mp.dng";
    {
        const std::vector<std::uint8_t> bytes = tiled_dng(chart);
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    engine::Session session;
    if (!session.open_library(root / "Bench.vmlx")) return 1;
    const preview::files::FsHooks hooks = preview::files::fs_hooks();
    session.with_fs(hooks);
    const auto probe = hooks.prober(dng.string());
    if (!probe) {
        std::fprintf(stderr, "probe failed: %s\n", probe.error().c_str());
        return 1;
    }
    catalog::Photo p =
        catalog::Photo::make(session.new_photo_id(), catalog::Source::file(dng.string()), "tiled-24mp.dng",
                             probe->format, probe->width, probe->height, "2026-01-01T00:00:00");
    p.kind = catalog::MediaKind::Raw;
    p.file_size = probe->file_size;
    p.content_hash = probe->content_hash;
    p.as_shot_wb = probe->as_shot_wb;
    const catalog::PhotoId id = p.id;
    if (!session.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}})) return 1;

    std::printf("load before: %s\n", load_average().c_str());
    std::printf("photo: %u x %u, %llu bytes\n", probe->width, probe->height,
                static_cast<unsigned long long>(probe->file_size));

    // End to end through export_job, then the same job's parts timed one by one.
    std::printf("\n%-6s %10s %10s %10s %10s %10s\n", "run", "total ms", "source ms", "render ms", "encode ms",
                "jpeg KiB");
    for (int run = 0; run < runs; ++run) {
        session.media().clear_sources();
        const auto t0 = Clock::now();
        auto job = session.export_job(id, probe->width, probe->height, pipeline::OutputSpace::Srgb, 0);
        if (!job) return 1;
        preview::RenderResult result = std::move(*job).run();
        if (!result.outcome) {
            std::fprintf(stderr, "render failed: %s\n", result.outcome.error().c_str());
            return 1;
        }
        const auto jpeg = codecs::encode_jpeg(codecs::EncodeImage::rgba8(result.outcome->image), kJpegQuality,
                                              codecs::Subsampling::S420, {});
        const double total = ms(t0);
        if (!jpeg) return 1;
        session.media().clear_sources();

        // The parts: the same job's source load, render and encode.
        auto parts = session.export_job(id, probe->width, probe->height, pipeline::OutputSpace::Srgb, 0);
        const auto t1 = Clock::now();
        auto decoded = preview::load_source(parts->source_ref);
        const double source_ms = ms(t1);
        if (!decoded) return 1;
        const auto t2 = Clock::now();
        const pipeline::Rendered rendered =
            preview::develop(decoded->image_for(0.0f), decoded->info_or(parts->facts), *parts->settings,
                             parts->options, nullptr, true);
        const double render_ms = ms(t2);
        const auto t3 = Clock::now();
        const auto again = codecs::encode_jpeg(codecs::EncodeImage::rgba8(rendered.image), kJpegQuality,
                                               codecs::Subsampling::S420, {});
        const double encode_ms = ms(t3);
        std::printf("%-6d %10.1f %10.1f %10.1f %10.1f %10.0f\n", run + 1, total, source_ms, render_ms,
                    encode_ms, static_cast<double>(jpeg->size()) / 1024.0);
        (void)again;
    }

    // Thumbnails from the held tier-0 source.
    session.media().clear_sources();
    if (!session.source_now(id, 0)) return 1;
    double best_render = 1e30, best_hit = 1e30;
    for (int run = 0; run < std::max(runs, 5); ++run) {
        session.media().previews()->clear();  // rendered each time, not taken from the preview cache
        auto job = session.thumb_job(id, 256);
        const auto t0 = Clock::now();
        auto r = std::move(*job).run();
        best_render = std::min(best_render, ms(t0));
        if (!r.outcome || r.keep) return 1;  // from memory: nothing to keep
    }
    {
        auto warm = std::move(*session.thumb_job(id, 256)).run();
        session.accept(std::move(warm));
    }
    for (int run = 0; run < std::max(runs, 5); ++run) {
        auto job = session.thumb_job(id, 256);
        const auto t0 = Clock::now();
        auto r = std::move(*job).run();
        best_hit = std::min(best_hit, ms(t0));
        if (!r.outcome) return 1;
    }
    std::printf("\nthumbnail 256 px from the held tier-0 source: %.2f ms (best of %d)\n", best_render,
                std::max(runs, 5));
    std::printf("thumbnail 256 px from the preview cache: %.3f ms (best of %d)\n", best_hit,
                std::max(runs, 5));
    std::printf("peak RSS: %.0f MiB\n", peak_rss_mib());
    std::printf("load after: %s\n", load_average().c_str());

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
