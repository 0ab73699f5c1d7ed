// AHD development reads the mosaic scaled row by row from the sensor data; it must give the same bits as
// demosaicing the whole scaled mosaic (`normalized`), whatever the black levels, active area, sample type
// and number of threads. Real sensor data: the colour chart sample, tiled to sizes that leave partial
// tiles at the right and bottom edges.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <raw/demosaic.hpp>
#include <raw/develop.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>

#include "peer.hpp"

using namespace vm::raw;

namespace {

const char* kColorChart = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
using U16 = vm::raster::PixelBuffer<std::uint16_t>;

using vm::raw::testing::tiled;

// The same development through the whole scaled mosaic.
RgbImage held(const RawImage& image) {
    const auto n = normalized(image);
    EXPECT_TRUE(n.has_value());
    return finish_demosaiced(image, demosaic::demosaic(*n, 2));
}

std::size_t differing_bits(const RgbImage& a, const RgbImage& b) {
    if (a.width != b.width || a.height != b.height) return std::numeric_limits<std::size_t>::max();
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        n += std::bit_cast<std::uint32_t>(a.pixels[i].r) != std::bit_cast<std::uint32_t>(b.pixels[i].r);
        n += std::bit_cast<std::uint32_t>(a.pixels[i].g) != std::bit_cast<std::uint32_t>(b.pixels[i].g);
        n += std::bit_cast<std::uint32_t>(a.pixels[i].b) != std::bit_cast<std::uint32_t>(b.pixels[i].b);
    }
    return n;
}

struct Case {
    const char* name;
    std::size_t width, height;
    std::function<void(RawImage&)> change;
};

}  // namespace

TEST(DevelopRows, AhdFromScaledRowsEqualsAhdOfTheHeldMosaic) {
    const auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found";
    const auto chart = decode(*bytes);
    ASSERT_TRUE(chart.has_value());
    const Case cases[] = {
        {"the chart as decoded", 0, 0, [](RawImage&) {}},
        {"partial tiles at both edges", 301, 203, [](RawImage&) {}},
        {"active area at an odd corner, default crop inside it", 300, 200,
         [](RawImage& im) {
             im.active_area = {3, 5, 290, 187};
             im.default_crop = {7, 4, 250, 150};
         }},
        {"2×2 black pattern with column and row deltas shorter than the image", 300, 200,
         [](RawImage& im) {
             BlackLevel& b = im.black_level;
             b.repeat_rows = b.repeat_cols = 2;
             b.values = {250.5f, 256.0f, 255.25f, 262.0f};
             b.delta_h.clear();
             b.delta_v.clear();
             for (std::size_t c = 0; c < 250; ++c)
                 b.delta_h.push_back(0.1f * static_cast<float>(c % 7) - 0.3f);
             for (std::size_t r = 0; r < 150; ++r)
                 b.delta_v.push_back(0.7f * static_cast<float>(r % 5) - 1.1f);
         }},
        {"black pattern of 70 rows (looked up per sample)", 260, 140,
         [](RawImage& im) {
             BlackLevel& b = im.black_level;
             b.repeat_rows = 70;
             b.repeat_cols = 1;
             b.values.clear();
             for (std::size_t r = 0; r < 70; ++r) b.values.push_back(240.0f + static_cast<float>(r % 9));
             b.delta_v = {1.5f, -2.0f, 0.25f};
         }},
        {"2×2 layout with the greens side by side", 300, 200,
         [](RawImage& im) {
             im.cfa->pattern = {1, 1, 0, 2};
         }},
        {"float samples with a not-a-number and infinities", 300, 200,
         [](RawImage& im) {
             const auto& u = std::get<U16>(im.data);
             vm::raster::PixelBuffer<float> f(u.size());
             for (std::size_t i = 0; i < u.size(); ++i) f[i] = static_cast<float>(u[i]) * 0.75f;
             f[0] = std::numeric_limits<float>::quiet_NaN();
             f[im.width * 57 + 131] = std::numeric_limits<float>::infinity();
             f[f.size() - 1] = -std::numeric_limits<float>::infinity();
             im.data = std::move(f);
         }},
    };
    for (const Case& c : cases) {
        RawImage image = c.width ? tiled(*chart, c.width, c.height) : *chart;
        c.change(image);
        const RgbImage want = held(image);
        for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
            oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, threads);
            const auto got = develop(image, 2);
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_EQ(differing_bits(*got, want), 0u) << c.name << ", " << threads << " thread(s)";
        }
    }
}

// AHD from scaled rows notes as it writes whether any pixel reaches the clip level, so that highlight
// repair can skip its count; that note must match the result, and is never given where it is not
// watched (another method) or where OpcodeList3 changes values after it.
TEST(DevelopRows, NotesWhetherAnyPixelReachesTheClipLevel) {
    const auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found";
    const auto chart = decode(*bytes);
    ASSERT_TRUE(chart.has_value());
    RawImage scaled = *chart;
    op::ScalePerRow times_ten;
    times_ten.area = {
        0, 0, static_cast<std::uint32_t>(chart->height), static_cast<std::uint32_t>(chart->width), 0, 3,
        1, 1};
    times_ten.values.assign(chart->height, 10.0f);
    scaled.opcodes.list3.push_back(times_ten);
    struct Note {
        const char* name;
        const RawImage* image;
        std::uint8_t method;
        float clip;
        bool none_clipped;  // the note expected
        bool reached;       // whether a pixel of the result reaches the clip level
    };
    const Note cases[] = {
        {"AHD, clip 0.5", &*chart, 2, 0.5f, false, true},
        {"AHD, clip 2", &*chart, 2, 2.0f, true, false},
        {"AHD, clip 2, OpcodeList3 scaling by 10", &scaled, 2, 2.0f, false, true},
        {"bilinear, clip 2", &*chart, 0, 2.0f, false, false},
    };
    for (const Note& c : cases) {
        bool none_clipped = !c.none_clipped;
        const auto got = develop(*c.image, c.method, c.clip, none_clipped);
        ASSERT_TRUE(got.has_value()) << c.name;
        bool reached = false;
        for (const auto& p : got->pixels)
            reached = reached || p.r >= c.clip || p.g >= c.clip || p.b >= c.clip;
        EXPECT_EQ(none_clipped, c.none_clipped) << c.name;
        EXPECT_EQ(reached, c.reached) << c.name;
    }
}
