// Development and demosaicing on real sensor data: the colour chart DNG.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <raw/demosaic.hpp>
#include <raw/develop.hpp>
#include <raw/probe.hpp>
#include <same_values.hpp>

#include "peer.hpp"

// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace develop_test {

using namespace vm::raw;
using vm::raster::RgbF;

namespace {

// The path is relative to the samples directory. The tests that use it skip when the chart cannot
// be loaded, so they never fail only because the file is absent.
const char* kColorChart = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

// Index 0 is red, 1 is green and every other value is blue. Loop counters and the colours returned
// by Cfa::color are both passed in, so the two numberings have to agree.
float channel(const RgbF& p, int c) {
    return c == 0 ? p.r : c == 1 ? p.g : p.b;
}

// A real full-colour image: the chart binned 2×2 (every pixel from its own red, greens and blue).
std::optional<RgbImage> binned_chart() {
    auto bytes = test::sample(kColorChart);
    if (!bytes) return std::nullopt;
    auto img = decode(*bytes);
    if (!img) return std::nullopt;
    auto b = develop_binned(*img, 2, 1e9f);
    // There are two layers to check: the result itself and the value inside it, which can be empty
    // too. Only when both hold something is the image moved out through **b.
    if (!b || !*b) return std::nullopt;
    return std::move(**b);
}

const char* kPhoto = "jpeg/IMG_5910.jpg";

// A real photo, decoded by djpeg and reduced 2×2 (box average) so that JPEG's own chroma blur matters
// little; samples scaled to 0..1.
std::optional<RgbImage> photo() {
    if (!test::have_tool("djpeg")) return std::nullopt;
    auto out = test::run({"djpeg", "-pnm", test::samples_dir() + "/" + kPhoto});
    if (!out) return std::nullopt;
    auto pnm = test::parse_pnm(*out);
    if (!pnm || pnm->channels != 3) return std::nullopt;
    // The integer division drops an odd last row or column: a photo 5 samples wide gives 2 pixels,
    // built from columns 0 to 3.
    RgbImage img(pnm->width / 2, pnm->height / 2);
    for (std::size_t y = 0; y < img.height; ++y)
        for (std::size_t x = 0; x < img.width; ++x) {
            // Each of the four samples is divided by 4 × 255 as it is added, so the sum is already
            // the scaled mean: 100, 110, 120 and 130 add up to 460 / 1020, about 0.451. The
            // divisor takes the samples to be 8-bit.
            float v[3] = {0, 0, 0};
            for (std::size_t dy = 0; dy < 2; ++dy)
                for (std::size_t dx = 0; dx < 2; ++dx)
                    for (int c = 0; c < 3; ++c)
                        v[c] +=
                            pnm->samples[((2 * y + dy) * pnm->width + 2 * x + dx) * 3 + c] / (4.0f * 255.0f);
            img.pixels[y * img.width + x] = RgbF{v[0], v[1], v[2]};
        }
    return img;
}

// The image mosaicked through an RGGB pattern.
Normalized mosaic(const RgbImage& full, const Cfa& cfa) {
    // Any pattern can be passed, not only RGGB. Each site keeps just the channel that the pattern
    // names there, and the other two are lost. The pattern starts at the image's own first pixel,
    // so a crop taken before this call decides which pixel lands on which colour.
    Normalized n;
    n.width = full.width;
    n.height = full.height;
    n.channels = 1;
    n.cfa = cfa;
    n.data.resize(full.width * full.height);
    for (std::size_t y = 0; y < full.height; ++y)
        for (std::size_t x = 0; x < full.width; ++x)
            n.data[y * full.width + x] = channel(full.pixels[y * full.width + x], cfa.color(y, x));
    return n;
}

// PSNR over all three channels against a peak of the image's largest value, leaving a 4-pixel border.
double psnr(const RgbImage& a, const RgbImage& b) {
    // The peak comes from a alone, so a has to be the reference image, and b must have its size
    // because a's width indexes both. With a peak of 1 and a mean squared error of 0.001 the
    // result is 30 dB; identical images divide by zero and give infinity.
    double se = 0.0, peak = 0.0;
    std::size_t n = 0;
    // The border is added on the left rather than subtracted from the unsigned height, which would
    // wrap for heights below 4. Both sides must exceed 8 pixels for any sample to be counted.
    for (std::size_t y = 4; y + 4 < a.height; ++y)
        for (std::size_t x = 4; x + 4 < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double p = channel(a.pixels[y * a.width + x], c),
                             q = channel(b.pixels[y * a.width + x], c);
                se += (p - q) * (p - q);
                peak = std::max(peak, p);
                ++n;
            }
    return 10.0 * std::log10(peak * peak / (se / static_cast<double>(n)));
}

}  // namespace

TEST(Demosaic, QualityOrderOwnSamplesAndThreadIndependence) {
    auto full = photo();
    if (!full) GTEST_SKIP() << "sample " << kPhoto << " or djpeg (libjpeg-turbo-progs) not available";
    const Cfa rggb = Cfa::bayer_static("RGGB");
    const Normalized n = mosaic(*full, rggb);
    double p[3];
    const char* names[3] = {"bilinear", "PPG", "AHD"};
    // The method number indexes names and p alike, so the order bilinear, PPG, AHD has to match
    // the numbering that demosaic takes.
    for (std::uint8_t method = 0; method < 3; ++method) {
        RgbImage one, eight;
        {
            // The limit lasts as long as this object. The braces end it before the next run: of
            // several live limits oneTBB applies the smallest, so without them the second run
            // would also be held to 1 thread.
            oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, 1);
            one = demosaic::demosaic(n, method);
        }
        {
            oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, 8);
            eight = demosaic::demosaic(n, method);
        }
        EXPECT_TRUE(vm::test_support::same_values(one.pixels, eight.pixels))
            << names[method] << ": 1 and 8 threads differ";
        std::size_t changed = 0;
        // Every site already has one true value, the one mosaic put there. The comparison is exact
        // because the demosaicer must pass that value through, not recompute it.
        for (std::size_t y = 0; y < n.height; ++y)
            for (std::size_t x = 0; x < n.width; ++x)
                changed += channel(one.pixels[y * n.width + x], rggb.color(y, x)) != n.data[y * n.width + x];
        EXPECT_EQ(changed, 0u) << names[method] << " changed sites' own samples";
        p[method] = psnr(*full, one);
        std::printf("[ measured ] demosaic PSNR %s: %.2f dB (%zux%zu real photo, remosaicked RGGB)\n",
                    names[method], p[method], n.width, n.height);
    }
    EXPECT_LT(p[0], p[1]);
    EXPECT_LE(p[1], p[2] + 0.05);  // PPG at most AHD, within a twentieth of a decibel
}

TEST(Demosaic, OtherPatternsKeepOwnSamplesAndSmallImagesFallBackToBilinear) {
    auto full = binned_chart();
    if (!full) GTEST_SKIP() << "sample " << kColorChart << " not found";
    RgbImage crop = full->crop(100, 100, 120, 90);
    // The second pattern is a 2×2 tile with red twice, green once and blue once, so it is not a
    // Bayer layout. Both patterns are run with method 2.
    for (const Cfa& cfa : {Cfa::xtrans(), Cfa{{0, 0, 1, 2}, 2, 2}}) {
        const Normalized n = mosaic(crop, cfa);
        const RgbImage out = demosaic::demosaic(n, 2);
        std::size_t changed = 0;
        for (std::size_t y = 0; y < n.height; ++y)
            for (std::size_t x = 0; x < n.width; ++x)
                changed += channel(out.pixels[y * n.width + x], cfa.color(y, x)) != n.data[y * n.width + x];
        EXPECT_EQ(changed, 0u) << cfa.name();
        // 20 dB is a coarse floor: the mean squared error stays below a hundredth of the squared
        // peak.
        EXPECT_GT(psnr(crop, out), 20.0) << cfa.name();
    }
    // A Bayer image three sites wide takes the bilinear path for every method.
    const Normalized thin = mosaic(full->crop(0, 0, 3, 40), Cfa::bayer_static("RGGB"));
    EXPECT_TRUE(vm::test_support::same_values(demosaic::demosaic(thin, 2).pixels,
                                              demosaic::demosaic(thin, 0).pixels));
}

TEST(Demosaic, AhdDoesNotDependOnTileBoundaries) {
    auto full = binned_chart();
    if (!full) GTEST_SKIP() << "sample " << kColorChart << " not found";
    // The same content shifted by two sites (one pattern period) moves every tile boundary.
    const Cfa rggb = Cfa::bayer_static("RGGB");
    // The shift has to be even in both directions. An odd one would put other colours on the same
    // content, and the two results could then differ for reasons unrelated to tiles.
    const RgbImage a = full->crop(0, 0, 300, 260), b = full->crop(2, 2, 298, 258);
    const RgbImage da = demosaic::demosaic(mosaic(a, rggb), 2), db = demosaic::demosaic(mosaic(b, rggb), 2);
    std::size_t diff = 0;
    // Pixel (x, y) of b and pixel (x + 2, y + 2) of a show the same spot of the chart: b's (10, 8)
    // and a's (12, 10) are both (12, 10) in the full image. The ranges stay at least 8 pixels
    // inside both crops, because near an edge the two have different neighbours to interpolate
    // from.
    for (std::size_t y = 8; y < 250; ++y)
        for (std::size_t x = 8; x < 290; ++x)
            diff += !(da.pixels[(y + 2) * 300 + x + 2] == db.pixels[(y + 2 - 2) * 298 + x]);
    EXPECT_EQ(diff, 0u);
}

TEST(Develop, ChartPatchesCloseToLibRaw) {
    auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found";
    if (!test::have_tool("dcraw_emu")) GTEST_SKIP() << "LibRaw's dcraw_emu (libraw-bin) is not installed";
    auto img = decode(*bytes);
    ASSERT_TRUE(img) << img.error().message();
    auto ours = develop(*img, 2);
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_EQ(ours->width, 1734u);
    EXPECT_EQ(ours->height, 1156u);

    // LibRaw in camera colour (-o 0), linear 16-bit (-4), unit multipliers, AHD (-q 3).
    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before dcraw_emu opens it.
    std::ofstream(dir.path() + "/chart.dng", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    ASSERT_TRUE(
        test::run({"dcraw_emu", "-4", "-o", "0", "-r", "1", "1", "1", "1", "-c", "0", "-q", "3", "chart.dng"},
                  dir.path()));
    auto ppm = test::read_file(dir.path() + "/chart.dng.ppm");
    ASSERT_TRUE(ppm);
    auto lr = test::parse_pnm(*ppm);
    ASSERT_TRUE(lr);
    // The sizes must be equal before the loops below, which use the same coordinates in both
    // pictures.
    ASSERT_EQ(lr->width, ours->width);
    ASSERT_EQ(lr->height, ours->height);

    // Compare the means of 32×32 blocks (the chart's patches are several blocks wide), white = 1.
    const std::size_t B = 32;
    double sum = 0.0, worst = 0.0;
    std::size_t blocks = 0;
    // Only whole blocks count: 54 across and 36 down, which leaves out the last 6 columns and 4
    // rows.
    for (std::size_t by = 0; by + B <= lr->height; by += B)
        for (std::size_t bx = 0; bx + B <= lr->width; bx += B) {
            for (int c = 0; c < 3; ++c) {
                double a = 0.0, b = 0.0;
                for (std::size_t y = by; y < by + B; ++y)
                    for (std::size_t x = bx; x < bx + B; ++x) {
                        // Our samples are floats and may lie outside 0..1, which LibRaw's 16-bit
                        // output cannot express, so they are clamped before the comparison.
                        a += std::clamp(channel(ours->pixels[y * ours->width + x], c), 0.0f, 1.0f);
                        b += lr->samples[(y * lr->width + x) * 3 + c] / 65535.0;
                    }
                // The sums are subtracted first and divided by the 1024 pixels afterwards, so
                // errors of opposite sign within a block cancel. This compares colour levels, not
                // the detail of single pixels.
                const double d = std::fabs(a - b) / (B * B);
                sum += d;
                worst = std::max(worst, d);
                // This counts one entry per block and channel, so the total is three times the
                // number of blocks.
                ++blocks;
            }
        }
    const double mean = sum / static_cast<double>(blocks);
    std::printf(
        "[ measured ] development vs LibRaw, %zu block means (32x32, per channel): mean |diff| %.5f, max "
        "%.5f "
        "(white = 1)\n",
        blocks, mean, worst);
    // On a 16-bit scale the limits are about 33 levels for the average and 328 for the worst
    // block.
    EXPECT_LT(mean, 0.0005);
    EXPECT_LT(worst, 0.005);
}

TEST(Develop, BinnedPreviewMatchesBlockMeans) {
    auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found";
    auto img = decode(*bytes);
    ASSERT_TRUE(img);
    // A 2×2 block covers exactly one RGGB period. A 3×3 block holds no whole number of periods,
    // and a single site has only one colour.
    EXPECT_TRUE(can_bin(*img, 2));
    EXPECT_FALSE(can_bin(*img, 3));
    EXPECT_FALSE(can_bin(*img, 1));
    auto b = develop_binned(*img, 2, 1e9f);
    ASSERT_TRUE(b && *b);
    const RgbImage& out = **b;
    EXPECT_EQ(out.width, 867u);
    EXPECT_EQ(out.height, 578u);
    auto n = normalized(*img);
    ASSERT_TRUE(n);
    // Pixel (10, 7): red at (20, 14), greens at (21, 14) and (20, 15), blue at (21, 15) of the active area.
    const auto s = [&](std::size_t x, std::size_t y) { return n->data[y * n->width + x]; };
    const RgbF p = out.pixels[7 * out.width + 10];
    // EXPECT_FLOAT_EQ allows a few units in the last place, so the order in which the greens are
    // averaged and scaled does not matter.
    EXPECT_FLOAT_EQ(p.r, s(20, 14));
    EXPECT_FLOAT_EQ(p.g, (s(21, 14) + s(20, 15)) * 0.5f);
    EXPECT_FLOAT_EQ(p.b, s(21, 15));
}

}  // namespace develop_test
