// Whole renders of a synthetic 24-megapixel working image (6000 × 4000), one process: default settings and
// noise reduction, clarity, dehaze, grain and the colour looks (mixer, eight point colours, grading, a
// calibration, then a built-in profile or a 33-point cube look), each rendered twice (the second from warm
// pools). Run with
// VELMORA_PROFILE set for the stage lines; a third argument runs only the cases whose name starts with it
// (`bench_pipeline 6000 4000 looks`). Reports wall time per render, then the process's peak resident
// memory and page faults.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pipeline/lut.hpp>
#include <pipeline/pool.hpp>
#include <pipeline/render.hpp>
#include <sstream>
#include <string>
#include <string_view>

using namespace vm;

namespace {

raster::Image<raster::RgbF> picture(std::uint64_t w, std::uint64_t h) {
    auto im = raster::Image<raster::RgbF>::uninitialized(w, h);
    raster::par_rows(im, [&](std::size_t y, std::span<raster::RgbF> row) {
        std::uint32_t s = static_cast<std::uint32_t>(y) * 2654435761u + 1u;
        for (std::size_t x = 0; x < row.size(); ++x) {
            s = s * 1664525u + 1013904223u;
            const float n = 1.0f + 0.05f * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
            const float u = static_cast<float>(x) / static_cast<float>(w),
                        v = static_cast<float>(y) / static_cast<float>(h);
            const float t =
                0.5f + 0.5f * std::sin(static_cast<float>(x) * 0.013f + static_cast<float>(y) * 0.007f);
            row[x] = {(0.03f + 0.5f * u * t) * n, (0.04f + 0.4f * v) * n,
                      (0.05f + 0.3f * u * v + 0.1f * t) * n};
        }
    });
    return im;
}

// The 33-point cube of the samples, or a 33-point warm identity when the samples are absent.
std::shared_ptr<const pipeline::Lut3d> cube33() {
    std::ifstream f(std::string(VM_SAMPLES_DIR) + "/lut/kdenlive_BLUE_TINT_33.cube");
    std::ostringstream t;
    if (f) {
        t << f.rdbuf();
    } else {
        t << "LUT_3D_SIZE 33\n";
        for (int b = 0; b < 33; ++b)
            for (int g = 0; g < 33; ++g)
                for (int r = 0; r < 33; ++r)
                    t << r / 32.0 << ' ' << g / 32.0 << ' ' << b / 32.0 * 0.9 << '\n';
    }
    auto lut = pipeline::Lut3d::parse_cube(t.str());
    if (!lut) {
        std::fprintf(stderr, "cube: %s\n", lut.error().c_str());
        std::exit(1);
    }
    std::printf("cube: %zu points per side\n", lut->size);
    return std::make_shared<const pipeline::Lut3d>(std::move(*lut));
}

// Mixer, eight point colours, grading and a calibration.
void colour_ops(develop::DevelopSettings& s) {
    s.mixer.orange.sat = 20;
    s.mixer.blue.hue = -30;
    s.mixer.green.lum = 15;
    for (int i = 0; i < 8; ++i) {
        develop::PointColor p;
        p.hue = 45.0 * i;
        p.hue_shift = 15;
        p.sat_shift = -10;
        p.lum_shift = 5;
        s.point_colors.push_back(p);
    }
    s.grading.shadows = {220, 25, 0};
    s.grading.midtones = {40, 10, 0};
    s.grading.highlights = {45, 15, 3};
    s.calibration.red_hue = 10;
    s.color.vibrance = 20;
}

void report(const char* what) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%s: peak RSS %.0f MiB, minor faults %ld, major faults %ld\n", what, u.ru_maxrss / 1024.0,
                u.ru_minflt, u.ru_majflt);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t w = argc > 2 ? std::strtoull(argv[1], nullptr, 10) : 6000;
    const std::uint64_t h = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4000;
    const std::string only = argc > 3 ? argv[3] : "";
    const auto src = picture(w, h);
    report("after building the source");
    pipeline::RenderOptions o;
    o.max_width = w;
    o.max_height = h;
    pipeline::SourceInfo info;
    info.raw = true;
    info.as_shot_temp = 5200;
    const struct {
        const char* name;
        void (*set)(develop::DevelopSettings&);
    } cases[] = {
        {"default", [](develop::DevelopSettings&) {}},
        {"noise reduction",
         [](develop::DevelopSettings& s) {
             s.detail.nr_luminance = 30;
             s.detail.nr_color = 25;
         }},
        {"clarity", [](develop::DevelopSettings& s) { s.effects.clarity = 30; }},
        {"dehaze", [](develop::DevelopSettings& s) { s.effects.dehaze = 30; }},
        {"grain", [](develop::DevelopSettings& s) { s.grain.amount = 30; }},
        {"looks, profile",
         [](develop::DevelopSettings& s) {
             colour_ops(s);
             s.profile = {"vm.cine.teal-amber", 100.0};
         }},
        {"looks, cube",
         [](develop::DevelopSettings& s) {
             colour_ops(s);
             s.profile = {"lut:bench-33", 100.0};
         }},
    };
    pipeline::lut::register_lut("lut:bench-33", cube33());
    for (const auto& c : cases) {
        if (!std::string_view(c.name).starts_with(only)) continue;
        develop::DevelopSettings s;
        c.set(s);
        for (int run = 1; run <= 2; ++run) {
            std::fprintf(stderr, "%s, render %d\n", c.name, run);
            const auto t0 = std::chrono::steady_clock::now();
            auto r = pipeline::render(src, info, s, o);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            const auto ps = pipeline::pool::stats();
            std::printf("%-16s render %d: %7.1f ms  (%llux%llu; pool: %llu fresh, %llu reused)\n", c.name,
                        run, ms, static_cast<unsigned long long>(r.image.width),
                        static_cast<unsigned long long>(r.image.height),
                        static_cast<unsigned long long>(ps.fresh),
                        static_cast<unsigned long long>(ps.reused));
            std::fflush(stdout);
            pipeline::pool::give(std::move(r.image));
        }
        report(c.name);
    }
    report("end");
    return 0;
}
