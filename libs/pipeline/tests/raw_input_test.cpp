#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <pipeline/auto_settings.hpp>
#include <pipeline/colorops.hpp>
#include <pipeline/render.hpp>
#include <vector>

#include "peer.hpp"
#include "raw_source.hpp"
#include "test_util.hpp"

namespace vm::pipeline {
namespace {

std::filesystem::path chart_path() {
    return std::filesystem::path(VM_SAMPLES_DIR) / "raw" / "dng" /
           "tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
}

// The chart decoded once for the whole suite; none when the sample is missing or does not decode.
const std::optional<testing::RawSource>& chart() {
    static const std::optional<testing::RawSource> src = testing::load_raw_source(chart_path());
    return src;
}

#define REQUIRE_CHART()                                                                             \
    if (!std::filesystem::exists(chart_path())) GTEST_SKIP() << "sample missing: " << chart_path(); \
    ASSERT_TRUE(chart().has_value()) << "the chart DNG did not decode or develop"

RenderOptions fitted(std::uint64_t w, std::uint64_t h) {
    RenderOptions o;
    o.max_width = w;
    o.max_height = h;
    return o;
}

// A patch found on the chart: its centre and the half side of the square sampled around it.
struct Patch {
    std::uint64_t cx = 0, cy = 0, half = 0;
};

// The chart's neutral row, white to black, from its patch grid: flat blocks of the developed picture
// are joined into patches, patches into rows by their centres; the colour checker is the only part of
// the frame with rows of six patches, and its bottom row is the neutral one.
std::vector<Patch> grey_row(const RgbImage& im) {
    constexpr std::uint64_t B = 12;
    const std::uint64_t bw = im.width / B, bh = im.height / B;
    std::vector<std::uint8_t> flat(bw * bh, 0);
    for (std::uint64_t by = 0; by < bh; ++by)
        for (std::uint64_t bx = 0; bx < bw; ++bx) {
            double s = 0, s2 = 0;
            for (std::uint64_t y = by * B; y < by * B + B; ++y)
                for (std::uint64_t x = bx * B; x < bx * B + B; ++x) {
                    const auto& p = im.pixels[y * im.width + x];
                    const double l = 0.2627 * p.r + 0.678 * p.g + 0.0593 * p.b;
                    s += l;
                    s2 += l * l;
                }
            const double n = B * B, m = s / n, sd = std::sqrt(std::max(s2 / n - m * m, 0.0));
            flat[by * bw + bx] = m > 1e-4 && sd < 0.12 * m + 1e-3;
        }
    struct Comp {
        std::uint64_t n = 0, x0 = ~0ull, y0 = ~0ull, x1 = 0, y1 = 0;
        double sx = 0, sy = 0;
    };
    std::vector<Comp> comps;
    std::vector<std::uint8_t> seen(flat.size(), 0);
    std::vector<std::uint64_t> stack;
    for (std::uint64_t i = 0; i < flat.size(); ++i) {
        if (!flat[i] || seen[i]) continue;
        Comp c;
        stack = {i};
        seen[i] = 1;
        while (!stack.empty()) {
            const std::uint64_t k = stack.back();
            stack.pop_back();
            const std::uint64_t x = k % bw, y = k / bw;
            ++c.n;
            c.sx += static_cast<double>(x);
            c.sy += static_cast<double>(y);
            c.x0 = std::min(c.x0, x), c.x1 = std::max(c.x1, x), c.y0 = std::min(c.y0, y),
            c.y1 = std::max(c.y1, y);
            const auto push = [&](std::uint64_t j) {
                if (flat[j] && !seen[j]) {
                    seen[j] = 1;
                    stack.push_back(j);
                }
            };
            if (x > 0) push(k - 1);
            if (x + 1 < bw) push(k + 1);
            if (y > 0) push(k - bw);
            if (y + 1 < bh) push(k + bw);
        }
        const double w = static_cast<double>(c.x1 - c.x0 + 1), h = static_cast<double>(c.y1 - c.y0 + 1);
        // A patch: compact, roughly square, between 3 and 12 blocks a side.
        if (w >= 3 && h >= 3 && w <= 12 && h <= 12 && w / h > 0.6 && w / h < 1.6 &&
            static_cast<double>(c.n) > 0.6 * w * h)
            comps.push_back(c);
    }
    // Rows of patch centres (tolerance two blocks); the colour checker is the bottom four rows of four or
    // more patches, its columns the clusters of their centres' x; its bottom row is the neutral one.
    std::sort(comps.begin(), comps.end(),
              [](const Comp& a, const Comp& b) { return a.sy / a.n < b.sy / b.n; });
    std::vector<std::vector<Comp>> rows;
    for (std::size_t i = 0; i < comps.size();) {
        std::size_t j = i + 1;
        while (j < comps.size() && comps[j].sy / comps[j].n - comps[i].sy / comps[i].n < 2.0) ++j;
        if (j - i >= 4)
            rows.emplace_back(comps.begin() + static_cast<std::ptrdiff_t>(i),
                              comps.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
    }
    if (rows.size() < 4) return {};
    rows.erase(rows.begin(), rows.end() - 4);
    std::vector<double> xs;
    for (const auto& r : rows)
        for (const auto& c : r) xs.push_back(c.sx / c.n);
    std::sort(xs.begin(), xs.end());
    std::vector<double> cols;
    for (std::size_t i = 0; i < xs.size();) {
        std::size_t j = i + 1;
        double sum = xs[i];
        while (j < xs.size() && xs[j] - xs[i] < 2.0) sum += xs[j++];
        cols.push_back(sum / static_cast<double>(j - i));
        i = j;
    }
    if (cols.size() != 6) return {};
    double y = 0;
    for (const auto& c : rows.back()) y += c.sy / c.n;
    y /= static_cast<double>(rows.back().size());
    const double pitch = (cols.back() - cols.front()) / 5.0;
    std::vector<Patch> best;
    for (double x : cols)
        best.push_back({static_cast<std::uint64_t>((x + 0.5) * B), static_cast<std::uint64_t>((y + 0.5) * B),
                        static_cast<std::uint64_t>(pitch * B / 4.0)});
    return best;
}

float srgb_decode(std::uint8_t v) {
    return testing::srgb_dec(static_cast<float>(v) / 255.0f);
}

// OkLab chroma of the mean linear colour of a patch's square in an 8-bit sRGB render.
double patch_chroma(const raster::Image<raster::Rgba8>& im, const Patch& p, float* lightness = nullptr) {
    double r = 0, g = 0, b = 0;
    std::uint64_t n = 0;
    for (std::uint64_t y = p.cy - p.half; y <= p.cy + p.half; ++y)
        for (std::uint64_t x = p.cx - p.half; x <= p.cx + p.half; ++x) {
            const auto& q = im.pixels[y * im.width + x];
            r += srgb_decode(q.r);
            g += srgb_decode(q.g);
            b += srgb_decode(q.b);
            ++n;
        }
    const double k = 1.0 / static_cast<double>(n);
    const auto c = testing::srgb_to_2020(static_cast<float>(r * k), static_cast<float>(g * k),
                                         static_cast<float>(b * k));
    const auto lab = colorops::oklab({c.r, c.g, c.b});
    if (lightness) *lightness = lab[0];
    return std::hypot(static_cast<double>(lab[1]), static_cast<double>(lab[2]));
}

// Default render of the developed chart: fitted size, finite deep values, cached, threaded and windowed
// renders bit for bit the same as the plain one.
TEST(RawInput, ChartRendersConsistently) {
    REQUIRE_CHART();
    const auto& src = *chart();
    EXPECT_EQ(src.image.width, 1734u);
    EXPECT_EQ(src.image.height, 1156u);
    const develop::DevelopSettings s;
    RenderOptions o = fitted(640, 640);
    const auto base = render(src.image, src.info, s, o);
    EXPECT_EQ(base.image.width, 640u);
    EXPECT_EQ(base.image.height, 427u);

    RenderOptions deep = o;
    deep.deep = 2;
    const auto d = render(src.image, src.info, s, deep);
    ASSERT_TRUE(d.deep.has_value());
    ASSERT_EQ(d.deep->f32.size(), std::size_t{640} * 427 * 3);
    EXPECT_TRUE(
        std::all_of(d.deep->f32.begin(), d.deep->f32.end(), [](float v) { return std::isfinite(v); }));

    const auto ptr = std::make_shared<const RgbImage>(src.image);
    StageCache cache(4);
    EXPECT_EQ(render_cached(ptr, src.info, s, o, cache).image.pixels, base.image.pixels);
    EXPECT_EQ(render_cached(ptr, src.info, s, o, cache).image.pixels, base.image.pixels);  // from the cache
    // A finish change, a white-balance change (new lin stage) and a crop (new geometry), one after another.
    develop::DevelopSettings changed = s;
    changed.light.exposure = 0.7;
    EXPECT_EQ(render_cached(ptr, src.info, changed, o, cache).image.pixels,
              render(src.image, src.info, changed, o).image.pixels);
    changed.wb.mode = develop::WbMode::Custom;
    changed.wb.temp = 4000.0;
    changed.wb.tint = 10.0;
    EXPECT_EQ(render_cached(ptr, src.info, changed, o, cache).image.pixels,
              render(src.image, src.info, changed, o).image.pixels);
    changed.crop.geometry.rect = geom::Rect{0.2, 0.1, 0.9, 0.7};
    EXPECT_EQ(render_cached(ptr, src.info, changed, o, cache).image.pixels,
              render(src.image, src.info, changed, o).image.pixels);

    RenderOptions win = o;
    win.window = PixelWindow{100, 60, 200, 150};
    const auto w = render(src.image, src.info, s, win);
    ASSERT_EQ(w.image.width, 200u);
    ASSERT_EQ(w.image.height, 150u);
    std::size_t differ = 0;
    for (std::uint64_t y = 0; y < 150; ++y)
        for (std::uint64_t x = 0; x < 200; ++x)
            differ += !(w.image.pixels[y * 200 + x] == base.image.pixels[(y + 60) * 640 + x + 100]);
    EXPECT_EQ(differ, 0u);

    raster::Image<raster::Rgba8> one, eight;
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = render(src.image, src.info, s, o).image;
    }
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
        eight = render(src.image, src.info, s, o).image;
    }
    EXPECT_EQ(one.pixels, base.image.pixels);
    EXPECT_EQ(eight.pixels, base.image.pixels);
}

// The neutral row of the colour checker under the as-shot white balance and under the automatic
// proposal, measured in the full-size default render.
TEST(RawInput, ChartGreyPatchesAsShotAndAutoWb) {
    REQUIRE_CHART();
    const auto& src = *chart();
    const auto row = grey_row(src.image);
    ASSERT_EQ(row.size(), 6u) << "the chart's neutral row was not found";
    develop::DevelopSettings s;
    const RenderOptions o = fitted(src.image.width, src.image.height);
    const auto before = render(src.image, src.info, s, o);
    const auto [temp, tint] = auto_wb(src.image, src.info);
    std::printf("as shot %.0f K tint %.0f; auto_wb proposes %.0f K tint %.0f\n", src.info.as_shot_temp,
                src.info.as_shot_tint, temp, tint);
    EXPECT_TRUE(temp != src.info.as_shot_temp || tint != src.info.as_shot_tint);
    s.wb.mode = develop::WbMode::Custom;
    s.wb.temp = temp;
    s.wb.tint = tint;
    const auto after = render(src.image, src.info, s, o);
    ASSERT_EQ(before.image.width, src.image.width);
    float last = 2.0f;
    double max_before = 0, max_after = 0;
    for (const auto& p : row) {
        float l0 = 0, l1 = 0;
        const double c0 = patch_chroma(before.image, p, &l0), c1 = patch_chroma(after.image, p, &l1);
        std::printf("patch at (%llu, %llu) ±%llu: as shot L %.4f C %.4f, auto L %.4f C %.4f\n",
                    static_cast<unsigned long long>(p.cx), static_cast<unsigned long long>(p.cy),
                    static_cast<unsigned long long>(p.half), l0, c0, l1, c1);
        EXPECT_LT(l0, last) << "the neutral row runs from white to black";
        last = l0;
        max_before = std::max(max_before, c0);
        max_after = std::max(max_after, c1);
    }
    std::printf("largest OkLab chroma of the neutral row: as shot %.4f, auto %.4f (goal 0.01)\n", max_before,
                max_after);
    // auto_wb measured on the neutral row alone (the six sampled squares side by side).
    const std::uint64_t side = 2 * row[0].half + 1;
    const RgbImage greys = RgbImage::from_fn(6 * side, side, [&](std::uint64_t x, std::uint64_t y) {
        const Patch& p = row[x / side];
        return src.image.pixels[(p.cy - p.half + y) * src.image.width + p.cx - p.half + x % side];
    });
    const auto [gt, gti] = auto_wb(greys, src.info);
    s.wb.temp = gt;
    s.wb.tint = gti;
    const auto onrow = render(src.image, src.info, s, o);
    std::printf("auto_wb on the neutral row alone proposes %.0f K tint %.0f\n", gt, gti);
    for (const auto& p : row) {
        float l = 0;
        const double c = patch_chroma(onrow.image, p, &l);
        std::printf("patch at (%llu, %llu) with the row's own proposal: L %.4f C %.4f\n",
                    static_cast<unsigned long long>(p.cx), static_cast<unsigned long long>(p.cy), l, c);
        EXPECT_LE(c, 0.01);
    }
    // As shot the row is warm: that is the camera's own white (dcraw with the camera white gives the same
    // colour ratios, see below). The whole-frame proposal is pulled by the bluish window light behind the
    // chart and leaves the row about as coloured as before.
    EXPECT_LT(max_before, 0.08);
    EXPECT_LT(max_after, 0.08);
}

// The developed chart's neutral row against dcraw with the camera's white (linear sRGB, no brightening):
// the same colour ratios, so the as-shot cast comes from the file's own white.
TEST(RawInput, ChartNeutralRowAgreesWithDcraw) {
    REQUIRE_CHART();
    if (!raw::test::have_tool("dcraw")) GTEST_SKIP() << "dcraw is not installed";
    const auto& src = *chart();
    const auto out = raw::test::run({"dcraw", "-w", "-o", "1", "-4", "-c", chart_path().string()});
    ASSERT_TRUE(out.has_value());
    const auto peer = raw::test::parse_pnm(*out);
    ASSERT_TRUE(peer.has_value());
    ASSERT_EQ(peer->width, src.image.width);
    ASSERT_EQ(peer->height, src.image.height);
    ASSERT_EQ(peer->channels, 3u);
    const auto row = grey_row(src.image);
    ASSERT_EQ(row.size(), 6u);
    const auto to_srgb =
        color::Mat3::to_f32(color::RgbSpace::to_space(color::spaces::rec2020, color::spaces::srgb));
    for (const auto& p : row) {
        double ours[3] = {0, 0, 0}, theirs[3] = {0, 0, 0};
        for (std::uint64_t y = p.cy - p.half; y <= p.cy + p.half; ++y)
            for (std::uint64_t x = p.cx - p.half; x <= p.cx + p.half; ++x) {
                const auto& q = src.image.pixels[y * src.image.width + x];
                for (int k = 0; k < 3; ++k) {
                    ours[k] += to_srgb[3 * k] * q.r + to_srgb[3 * k + 1] * q.g + to_srgb[3 * k + 2] * q.b;
                    theirs[k] += peer->samples[(y * peer->width + x) * 3 + static_cast<std::size_t>(k)];
                }
            }
        std::printf("patch at (%llu, %llu): r/g %.4f b/g %.4f here, %.4f %.4f dcraw; level ratio %.4f\n",
                    static_cast<unsigned long long>(p.cx), static_cast<unsigned long long>(p.cy),
                    ours[0] / ours[1], ours[2] / ours[1], theirs[0] / theirs[1], theirs[2] / theirs[1],
                    ours[1] / theirs[1] * 65535.0);
        // Within 5 %: the two take the camera matrix and white from the same tags but adapt apart.
        EXPECT_NEAR(ours[0] / ours[1], theirs[0] / theirs[1], 0.05 * theirs[0] / theirs[1]);
        EXPECT_NEAR(ours[2] / ours[1], theirs[2] / theirs[1], 0.05 * theirs[2] / theirs[1]);
        EXPECT_NEAR(ours[1] / theirs[1] * 65535.0, 1.0, 0.05);
    }
}

}  // namespace
}  // namespace vm::pipeline
