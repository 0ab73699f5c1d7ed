/*
 * Checks the histogram of 8-bit pixels: which pixels are sampled, which bin each channel and the
 * luma fall in, the clipped fractions derived from the bins, and the exact JSON text. Expected
 * counts are small enough to work out by hand, and images of one colour put all their samples in a
 * single bin per channel.
 */
#include <gtest/gtest.h>

#include <base/fault.hpp>
#include <numeric>
#include <raster/histogram.hpp>
#include <raster/histogram_json.hpp>

namespace vm::raster {
namespace {

Image<Rgba8> filled(std::uint64_t w, std::uint64_t h, Rgba8 p) {
    return Image<Rgba8>::from_fn(w, h, [&](auto, auto) { return p; });
}

TEST(RasterHistogram, SamplingGrid) {
    // A million pixels are still read in full, while 1001 x 1000 already goes to step 2. Odd sizes
    // round up, so 1001 columns give 501 samples.
    const struct {
        std::uint64_t w, h;
        std::uint32_t total;
    } cases[] = {{1000, 1000, 1000000},
                 {1001, 1000, 501 * 500},
                 {0, 0, 0},
                 {1, 3000000, 1500000} /* step 2 on a thin image: rows only */,
                 {2000, 2000, 1000000},
                 {7, 3, 21}};
    for (const auto& k : cases) {
        const auto h = Histogram::of_srgb8(Image<Rgba8>(k.w, k.h));
        EXPECT_EQ(h.total, k.total) << k.w << "x" << k.h;
        for (const auto* bins : {&h.r, &h.g, &h.b, &h.luma}) {
            ASSERT_EQ(bins->size(), 256u);
            // A sampled pixel adds one to each of the four arrays, so each must sum to total,
            // including 0 for the empty image.
            EXPECT_EQ(std::accumulate(bins->begin(), bins->end(), std::uint64_t{0}), k.total);
        }
    }
    // Step 2 on 1001 × 1000: only even rows and columns are read.
    auto im = Image<Rgba8>(1001, 1000);
    // Column 1 is odd and must be skipped; if it were read, green bin 255 would hold 1. The pixel
    // at (1000, 998) is even on both axes and is the one count in red.
    im.get_mut(1, 0) = {255, 255, 255, 255};
    im.get_mut(1000, 998) = {255, 0, 0, 0};
    const auto h = Histogram::of_srgb8(im);
    EXPECT_EQ(h.r[255], 1u);
    EXPECT_EQ(h.g[255], 0u);
}

TEST(RasterHistogram, LumaBins) {
    const struct {
        Rgba8 p;
        int luma;
    } cases[] = {{{255, 255, 255, 0}, 255},
                 {{255, 0, 0, 9}, 53},
                 {{0, 255, 0, 0}, 182},
                 {{0, 0, 255, 0}, 18},
                 {{0, 0, 0, 255}, 0}};
    // The pure colours land in 53, 182 and 18, which add up to 253, yet white must reach 255: luma
    // cannot be the sum of separately truncated channels. The differing alpha values must have no
    // effect.
    for (const auto& k : cases) {
        const auto h = Histogram::of_srgb8(filled(2, 1, k.p));
        EXPECT_EQ(h.luma[std::size_t(k.luma)], 2u) << k.luma;
        EXPECT_EQ(h.r[k.p.r], 2u);
        EXPECT_EQ(h.g[k.p.g], 2u);
        EXPECT_EQ(h.b[k.p.b], 2u);
    }
}

TEST(RasterHistogram, Clipping) {
    // With a total of 0 the fractions must be 0, not the NaN of 0 / 0.
    EXPECT_EQ(Histogram{}.clipping(), (std::pair{0.0f, 0.0f}));
    auto half = Image<Rgba8>::from_fn(4, 2, [](auto, std::uint64_t y) {
        return y == 0 ? Rgba8{0, 0, 0, 255} : Rgba8{255, 255, 255, 255};
    });
    EXPECT_EQ(Histogram::of_srgb8(half).clipping(), (std::pair{0.5f, 0.5f}));
    // Red fills bin 255 of one channel and bin 0 of the other two, and both fractions are 1, so
    // channels are neither added nor averaged. In the next case 1 and 254 lie just inside the ends
    // and do not count.
    EXPECT_EQ(Histogram::of_srgb8(filled(3, 3, {255, 0, 0, 255})).clipping(), (std::pair{1.0f, 1.0f}));
    EXPECT_EQ(Histogram::of_srgb8(filled(3, 3, {128, 1, 254, 0})).clipping(), (std::pair{0.0f, 0.0f}));

    Histogram short_bins;
    short_bins.total = 4;
    // Ten bins cannot hold an entry 255, so a non-empty histogram of this shape must fault.
    short_bins.r.assign(10, 1);
    auto previous = base::set_fault_hook([](const base::FaultInfo&) {});
    EXPECT_FALSE(base::catch_fault([&] { (void)short_bins.clipping(); }));
    base::set_fault_hook(previous);
}

TEST(RasterHistogram, JsonForm) {
    auto im = filled(2, 1, {255, 0, 0, 0});
    im.get_mut(1, 0) = {1, 2, 3, 4};
    std::string text;
    json::BufferSink sink(text);
    json::Writer w(sink);
    write_json(w, Histogram::of_srgb8(im));
    // Bins 0, 1, 2, 3, 53 and 255 carry counts; everything else is 0.
    const auto bins = [](std::initializer_list<std::pair<int, int>> set) {
        std::string s = "[";
        for (int i = 0; i < 256; ++i) {
            int v = 0;
            // Bins not named in the list stay 0, so the calls below give only the non-zero ones.
            for (auto [k, c] : set)
                if (k == i) v = c;
            s += (i ? "," : "") + std::to_string(v);
        }
        return s + "]";
    };
    // The pixels (255, 0, 0) and (1, 2, 3) give luma 53 and 1. The comparison is on the whole
    // text, so key order and the absence of spaces are fixed too.
    const std::string want = "{\"r\":" + bins({{1, 1}, {255, 1}}) + ",\"g\":" + bins({{0, 1}, {2, 1}}) +
                             ",\"b\":" + bins({{0, 1}, {3, 1}}) + ",\"luma\":" + bins({{1, 1}, {53, 1}}) +
                             ",\"total\":2}";
    EXPECT_EQ(text, want);
}

}  // namespace
}  // namespace vm::raster
