// A 24-megapixel render (6000 × 4000) with the local stages on: ten brush masks of 500 points each, a
// colour-range mask, 20 spots, one red-eye fix and defringe; rendered twice (the second from warm pools).
// Run with VELMORA_PROFILE set for the per-stage lines. Reports wall time per render.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pipeline/pool.hpp>
#include <pipeline/render.hpp>

using namespace vm;

namespace {

// The image starts uninitialized, so the row callback has to write every pixel. Each row derives
// its values from its own coordinates and a local generator state, so the result doesn't depend on
// how rows are shared among threads.
raster::Image<raster::RgbF> picture(std::uint64_t w, std::uint64_t h) {
    auto im = raster::Image<raster::RgbF>::uninitialized(w, h);
    raster::par_rows(im, [&](std::size_t y, std::span<raster::RgbF> row) {
        // Seeding from y gives each row its own noise sequence, repeatable between runs; the
        // unsigned arithmetic wraps modulo 2^32 by definition.
        std::uint32_t s = static_cast<std::uint32_t>(y) * 2654435761u + 1u;
        for (std::size_t x = 0; x < row.size(); ++x) {
            s = s * 1664525u + 1013904223u;
            // The shift leaves 24 bits, so the quotient lies in [0, 1) and n stays within about
            // 2.5% of 1.
            const float n = 1.0f + 0.05f * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
            const float u = static_cast<float>(x) / static_cast<float>(w),
                        v = static_cast<float>(y) / static_cast<float>(h);
            // Integer division makes a checkerboard of 300-pixel squares: at y = 0, x = 299 gives
            // 0 (patch) and x = 300 gives 1 (no patch).
            const bool patch = ((x / 300) + (y / 300)) % 2 == 0;
            row[x] = {(patch ? 0.6f : 0.1f) * u * n + 0.02f, (0.04f + 0.4f * v) * n,
                      (patch ? 0.5f : 0.05f) * n};
        }
    });
    return im;
}

develop::DevelopSettings settings() {
    develop::DevelopSettings s;
    for (int m = 0; m < 10; ++m) {
        develop::Mask mask;
        mask.id = static_cast<std::uint32_t>(m + 1);
        develop::BrushStroke st;
        st.size = 0.02;
        st.auto_mask = m == 0;
        for (int i = 0; i < 500; ++i) {
            // Dividing by 499.0 rather than 500 makes the last point reach t = 1, so x runs from
            // 0.05 to 0.95.
            const double t = i / 499.0;
            // Strokes sit 0.08 apart and wave by 0.03 around their base; the last one (m = 9) is
            // centred on 0.82 and stays below 0.85.
            st.points.push_back({0.05 + 0.9 * t, 0.1 + 0.08 * m + 0.03 * std::sin(t * 20.0 + m)});
        }
        mask.components.push_back({{}, develop::MaskOp::Add, false, develop::shape::Brush{{st}}});
        mask.adjust.exposure = 0.3;
        s.masks.push_back(mask);
    }
    develop::Mask range;
    // Continues after ids 1 to 10 of the brush masks, keeping ids distinct.
    range.id = 11;
    range.components.push_back({{},
                                develop::MaskOp::Add,
                                false,
                                develop::shape::ColorRange{{{0.6, 0.05, 0.02}, {0.4, -0.02, -0.06}}, 50}});
    range.adjust.saturation = 20;
    s.masks.push_back(range);
    for (int i = 0; i < 20; ++i) {
        develop::Spot sp;
        // x runs from 0.1 to 0.86, while y cycles through seven heights from 0.2 to 0.38.
        sp.points = {{0.1 + 0.04 * i, 0.2 + 0.03 * (i % 7)}};
        sp.size = 0.01;
        sp.source_offset = geom::Point{0.03, 0.0};
        s.spots.push_back(sp);
    }
    develop::RedEye eye;
    eye.center = {0.5, 0.5};
    eye.rx = eye.ry = 0.01;
    eye.pupil_size = 50;
    eye.darken = 50;
    s.red_eye.push_back(eye);
    s.optics.defringe_purple_amount = 10;
    s.optics.defringe_green_amount = 5;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // Sizes count only as a pair: a lone width is ignored and both defaults apply.
    const std::uint64_t w = argc > 2 ? std::strtoull(argv[1], nullptr, 10) : 6000;
    const std::uint64_t h = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4000;
    const auto src = picture(w, h);
    pipeline::RenderOptions o;
    o.max_width = w;
    o.max_height = h;
    const auto s = settings();
    for (int run = 1; run <= 2; ++run) {
        std::fprintf(stderr, "local stages, render %d\n", run);
        const auto t0 = std::chrono::steady_clock::now();
        auto r = pipeline::render(src, pipeline::SourceInfo{}, s, o);
        // The clock is read before printing and before the buffer is handed back, so neither
        // counts towards the render.
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("local stages render %d: %7.1f ms (%llux%llu)\n", run, ms,
                    static_cast<unsigned long long>(r.image.width),
                    static_cast<unsigned long long>(r.image.height));
        std::fflush(stdout);
        // Comes last because the move gives up the image whose dimensions are printed above.
        pipeline::pool::give(std::move(r.image));
    }
    return 0;
}
