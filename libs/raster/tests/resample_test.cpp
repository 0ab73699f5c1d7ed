#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <base/fault.hpp>
#include <cmath>
#include <raster/resample.hpp>
#include <string>
#include <vector>

namespace vm::raster::resample {
namespace {

using F = ResampleFilter;
constexpr F kFilters[] = {F::Box, F::Triangle, F::Cubic, F::Lanczos3};

TEST(RasterWeights, WorkedTable) {
    const struct {
        std::uint64_t n, m;
        F f;
        std::vector<TapEntry> want;
    } cases[] = {
        {4, 4, F::Box, {{0, {1}}, {1, {1}}, {2, {1}}, {3, {1}}}},
        {4, 2, F::Box, {{0, {0.5f, 0.5f}}, {2, {0.5f, 0.5f}}}},
        {2, 4, F::Triangle, {{0, {1, 0}}, {0, {0.75f, 0.25f}}, {0, {0.25f, 0.75f}}, {0, {0, 1}}}},
        // Triangle at scale 1 is the identity (neighbours get weight 0).
        {3, 3, F::Triangle, {{0, {1, 0}}, {0, {0, 1, 0}}, {1, {0, 1}}}},
        // Cubic at scale 1 blurs 1/18, 8/9, 1/18 (cut and renormalised at the edges).
        {3,
         3,
         F::Cubic,
         {{0, {8.0f / 9 / (17.0f / 18), 1.0f / 18 / (17.0f / 18), 0}},
          {0, {1.0f / 18, 8.0f / 9, 1.0f / 18}},
          {0, {0, 1.0f / 18 / (17.0f / 18), 8.0f / 9 / (17.0f / 18)}}}},
        // An empty source leaves every entry without taps.
        {0, 2, F::Lanczos3, {{0, {}}, {0, {}}}},
    };
    for (const auto& k : cases) {
        const auto got = weights(k.n, k.m, k.f);
        ASSERT_EQ(got.size(), k.want.size()) << k.n << "->" << k.m;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, k.want[i].first) << k.n << "->" << k.m << " entry " << i;
            ASSERT_EQ(got[i].weights.size(), k.want[i].weights.size())
                << k.n << "->" << k.m << " entry " << i;
            for (std::size_t j = 0; j < got[i].weights.size(); ++j)
                EXPECT_NEAR(got[i].weights[j], k.want[i].weights[j], 1e-6f)
                    << k.n << "->" << k.m << " entry " << i;
        }
    }
}

TEST(RasterWeights, EntriesStayInsideSourceAndSumToOne) {
    for (F f : kFilters)
        for (auto [n, m] : {std::pair<std::uint64_t, std::uint64_t>{6000, 1500},
                            {7, 3},
                            {3, 7},
                            {1, 9},
                            {9, 1},
                            {1000, 999}}) {
            const auto list = weights(n, m, f);
            ASSERT_EQ(list.size(), m);
            for (const auto& e : list) {
                ASSERT_FALSE(e.weights.empty());
                EXPECT_LE(e.first + e.weights.size(), n);
                float sum = 0;
                for (float w : e.weights) sum += w;
                EXPECT_NEAR(sum, 1.0f, 1e-5f);
            }
        }
    // Lanczos-3 at scale 4 reaches 12 samples each side: 24 or 25 taps inside the image.
    const auto l = weights(6000, 1500, F::Lanczos3);
    EXPECT_EQ(l[700].weights.size(), 24u);
    EXPECT_EQ(l[0].first, 0u);
}

// Cells of a fixed size from index 0: whole cells average their samples, the last keeps what is left,
// and spreading back places sample x at cell coordinate (x + 0.5) / cell − 0.5 whatever the length; so
// a part that starts on a cell boundary has the whole's cells and spread weights there.
TEST(RasterWeights, CellGridFromTheStart) {
    const auto mean = cell_mean_weights(7, 3);
    ASSERT_EQ(mean.size(), 3u);
    EXPECT_EQ(mean[0], (TapEntry{0, {1.0f / 3, 1.0f / 3, 1.0f / 3}}));
    EXPECT_EQ(mean[1], (TapEntry{3, {1.0f / 3, 1.0f / 3, 1.0f / 3}}));
    EXPECT_EQ(mean[2], (TapEntry{6, {1.0f}}));
    // Samples 1 and 4 sit on the centres of cells 0 and 1; sample 6 (coordinate 5/3) lies between
    // cell 1 and the last cell, whose centre stays where a whole cell's would be.
    const auto spread = cell_spread_weights(3, 3, 7);
    ASSERT_EQ(spread.size(), 7u);
    EXPECT_EQ(spread[1].first, 0u);
    EXPECT_NEAR(spread[1].weights[0], 1.0f, 1e-6f);
    EXPECT_NEAR(spread[2].weights[0], 2.0f / 3, 1e-6f);
    EXPECT_NEAR(spread[2].weights[1], 1.0f / 3, 1e-6f);
    EXPECT_EQ(spread[6].first, 1u);
    EXPECT_NEAR(spread[6].weights[0], 1.0f / 3, 1e-6f);
    EXPECT_NEAR(spread[6].weights[1], 2.0f / 3, 1e-6f);
    // The whole (801 samples, cells of 12) against its part from sample 240 on.
    constexpr std::uint64_t kWhole = 801, kCell = 12, kFrom = 240;
    const auto whole_mean = cell_mean_weights(kWhole, kCell),
               part_mean = cell_mean_weights(kWhole - kFrom, kCell);
    ASSERT_EQ(whole_mean.size(), part_mean.size() + kFrom / kCell);
    for (std::size_t i = 0; i < part_mean.size(); ++i) {
        EXPECT_EQ(part_mean[i].first + kFrom, whole_mean[i + kFrom / kCell].first) << i;
        EXPECT_EQ(part_mean[i].weights, whole_mean[i + kFrom / kCell].weights) << i;
    }
    const auto whole_spread = cell_spread_weights(whole_mean.size(), kCell, kWhole),
               part_spread = cell_spread_weights(part_mean.size(), kCell, kWhole - kFrom);
    for (std::size_t x = kCell; x < part_spread.size(); ++x) {
        EXPECT_EQ(part_spread[x].first + kFrom / kCell, whole_spread[x + kFrom].first) << x;
        ASSERT_EQ(part_spread[x].weights.size(), whole_spread[x + kFrom].weights.size()) << x;
        for (std::size_t k = 0; k < part_spread[x].weights.size(); ++k)
            EXPECT_NEAR(part_spread[x].weights[k], whole_spread[x + kFrom].weights[k], 1e-5f) << x;
    }
    // A whole number of cells gives what resizing by the same factor gives.
    EXPECT_EQ(cell_mean_weights(240, 12), weights(240, 20, F::Box));
    EXPECT_EQ(cell_spread_weights(20, 12, 240), weights(20, 240, F::Triangle));
}

Image<GrayF> ramp(std::uint64_t w, std::uint64_t h) {
    return Image<GrayF>::from_fn(
        w, h, [](std::uint64_t x, std::uint64_t y) { return std::sin(float(x * 7 + y * 13)); });
}

TEST(RasterResize, SizesAndIdentity) {
    const auto src = ramp(10, 10);
    for (F f : kFilters) EXPECT_EQ(resize(src, 10, 10, f), src);
    const auto zero = resize(src, 0, 0, F::Cubic);
    EXPECT_EQ(zero.width, 1u);
    EXPECT_EQ(zero.height, 1u);

    // 10 × 10 to 10 × 5 with Cubic also blurs the rows: interior column x is 1/18, 8/9, 1/18 of x−1..x+1.
    const auto c = resize(src, 10, 5, F::Cubic);
    const auto rows_only = resize(src, 10, 5, F::Box);  // box at scale 1 leaves the columns alone
    const auto h_only = resize(src, 10, 10, F::Box);
    EXPECT_EQ(h_only, src);
    EXPECT_NE(c, resize(rows_only, 10, 5, F::Box));
    const auto blurred_rows = Image<GrayF>::from_fn(10, 10, [&](std::uint64_t x, std::uint64_t y) {
        if (x == 0 || x == 9) return src.get(x, y);
        return ((0.0f + 1.0f / 18 * src.get(x - 1, y)) + 8.0f / 9 * src.get(x, y)) +
               1.0f / 18 * src.get(x + 1, y);
    });
    // Compare the interior columns of the vertical Cubic shrink of the row-blurred image.
    const auto ty = weights(10, 5, F::Cubic);
    for (std::uint64_t y = 0; y < 5; ++y) {
        float acc = 0;
        for (std::size_t k = 0; k < ty[y].weights.size(); ++k)
            acc = acc + ty[y].weights[k] * blurred_rows.get(4, ty[y].first + k);
        EXPECT_NEAR(c.get(4, y), acc, 1e-6f) << y;
    }
}

TEST(RasterResize, EmptySourceGivesZeros) {
    for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0, 5}, {5, 0}}) {
        const Image<RgbF> none(w, h);
        const auto out = resize(none, 3, 2, F::Lanczos3);
        ASSERT_EQ(out.pixels.size(), 6u);
        for (const auto& p : out.pixels) EXPECT_EQ(p, RgbF{});
        const auto fitted = fit(none, 10, 10, F::Box);
        EXPECT_GE(fitted.width, 1u);
        EXPECT_GE(fitted.height, 1u);
        for (const auto& p : fitted.pixels) EXPECT_EQ(p, RgbF{});
    }
}

TEST(RasterResize, ConstantStaysConstant) {
    const RgbaF colour{0.25f, 3.5f, -1.0f, 1.0f};
    const Image<RgbaF> flat =
        Image<RgbaF>::from_fn(37, 23, [&](std::uint64_t, std::uint64_t) { return colour; });
    for (F f : kFilters)
        for (auto [w, h] :
             {std::pair<std::uint64_t, std::uint64_t>{9, 5}, {80, 61}, {37, 7}, {1, 1}, {100, 2}}) {
            const auto out = resize(flat, w, h, f);
            ASSERT_EQ(out.width, w);
            for (const auto& p : out.pixels) {
                EXPECT_NEAR(p.r, colour.r, 1e-6f);
                EXPECT_NEAR(p.g, colour.g, 4e-6f);
                EXPECT_NEAR(p.b, colour.b, 1e-6f);
                EXPECT_NEAR(p.a, colour.a, 1e-6f);
            }
        }
}

// The vector and row-group paths compute exactly what the weights say, channel by channel.
template <class P>
void expect_tap_sums(P (*pixel)(std::uint64_t, std::uint64_t)) {
    const auto src = Image<P>::from_fn(31, 17, pixel);
    for (F f : kFilters)
        for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{12, 40}, {40, 5}}) {
            const auto out = resize(src, w, h, f);
            const auto tx = weights(31, w, f), ty = weights(17, h, f);
            Image<P> mid(w, 17);
            for (std::uint64_t y = 0; y < 17; ++y)
                for (std::uint64_t x = 0; x < w; ++x) {
                    P acc{};
                    for (std::size_t k = 0; k < tx[x].weights.size(); ++k)
                        acc = acc + tx[x].weights[k] * src.get(tx[x].first + k, y);
                    mid.get_mut(x, y) = acc;
                }
            for (std::uint64_t y = 0; y < h; ++y)
                for (std::uint64_t x = 0; x < w; ++x) {
                    P acc{};
                    for (std::size_t k = 0; k < ty[y].weights.size(); ++k)
                        acc = acc + ty[y].weights[k] * mid.get(x, ty[y].first + k);
                    ASSERT_EQ(out.get(x, y), acc)
                        << int(f) << " " << w << "x" << h << " at " << x << "," << y;
                }
        }
}

TEST(RasterResize, MatchesTapSums) {
    expect_tap_sums<GrayF>([](std::uint64_t x, std::uint64_t y) { return std::sin(float(x + 3 * y)); });
    expect_tap_sums<RgbF>([](std::uint64_t x, std::uint64_t y) {
        return RgbF{std::sin(float(x + 3 * y)), std::cos(float(x * y)), float(x) - float(y)};
    });
    expect_tap_sums<RgbaF>([](std::uint64_t x, std::uint64_t y) {
        return RgbaF{std::sin(float(x + 3 * y)), std::cos(float(x * y)), float(x) - float(y),
                     0.5f * float(y)};
    });
}

TEST(RasterFit, Sizes) {
    const struct {
        std::uint64_t w, h, bw, bh, ow, oh;
    } cases[] = {
        {4000, 3000, 1000, 1000, 1000, 750},
        {100, 50, 1000, 1000, 100, 50},  // never enlarged
        {3, 1000, 100, 100, 1, 100},     // width rounds to 0, raised to 1
        {10, 10, 0, 0, 1, 1},
        {5, 3, 3, 1000, 3, 2},  // 1.8 rounds up
    };
    for (const auto& k : cases) {
        // Contents do not matter for the size: an empty-of-meaning zero image keeps the test fast.
        const Image<GrayF> src(k.w, k.h);
        const auto out = fit(src, k.bw, k.bh, F::Box);
        EXPECT_EQ(out.width, k.ow) << k.w << "x" << k.h;
        EXPECT_EQ(out.height, k.oh) << k.w << "x" << k.h;
    }
    const auto small = ramp(100, 50);
    EXPECT_EQ(fit(small, 1000, 1000, F::Cubic), small);
}

TEST(RasterHalf, OddSizesRepeatEdges) {
    const auto src =
        Image<GrayF>::from_fn(5, 3, [](std::uint64_t x, std::uint64_t y) { return float(10 * y + x); });
    const auto h = half(src);
    ASSERT_EQ(h.width, 3u);
    ASSERT_EQ(h.height, 2u);
    EXPECT_EQ(h.get(2, 1), 24.0f);  // (4, 2) averaged with itself four times
    EXPECT_EQ(h.get(0, 0), (0 + 1 + 10 + 11) / 4.0f);
    EXPECT_EQ(h.get(1, 1), (22 + 23 + 22 + 23) / 4.0f);  // row 3 is clamped to row 2
    const auto one = half(Image<GrayF>::from_fn(1, 1, [](auto, auto) { return 8.0f; }));
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.get(0, 0), 8.0f);

    auto previous = base::set_fault_hook([](const base::FaultInfo&) {});
    EXPECT_FALSE(base::catch_fault([] { (void)half(Image<GrayF>(0, 4)); }));
    base::set_fault_hook(previous);
}

TEST(RasterResize, SameResultWithOneAndEightThreads) {
    const Image<RgbF> src = Image<RgbF>::from_fn(403, 297, [](std::uint64_t x, std::uint64_t y) {
        return RgbF{std::sin(float(x) * 0.37f), std::cos(float(y) * 0.11f), float((x * y) % 17)};
    });
    const auto run = [&] {
        std::vector<Image<RgbF>> out;
        for (F f : kFilters) out.push_back(resize(src, 101, 500, f));
        out.push_back(fit(src, 120, 120, F::Lanczos3));
        return out;
    };
    std::vector<Image<RgbF>> one, eight;
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = run();
    }
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
        eight = run();
    }
    EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace vm::raster::resample
