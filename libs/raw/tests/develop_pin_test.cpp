// Development pinned to the bit: the AHD development of real sensor data (the colour chart DNG as it is
// and tiled to 6000 × 4000, as the decode benchmark builds it) and highlight reconstruction of it hash
// to fixed values, with one thread and with all of them. Any change to an output value, however small,
// changes a hash; a deliberate change of the algorithms updates the figures here.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <bit>
#include <cstdint>
#include <raw/develop.hpp>
#include <raw/highlight.hpp>
#include <raw/probe.hpp>
#include <raw/testing/bits_hash.hpp>
#include <raw/testing/tiled.hpp>
#include <string>

#include "peer.hpp"

using namespace vm::raw;

namespace {

const char* kColorChart = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

using vm::raw::testing::bits_hash;
using vm::raw::testing::tiled;

struct Pin {
    const char* name;
    std::size_t width, height;  // 0: the chart as it is
    std::uint64_t developed;    // AHD development
    std::uint64_t highlights;   // then highlight reconstruction, white balance (2, 1, 1.5), clip level 0.5
};

}  // namespace

TEST(DevelopPin, AhdAndHighlightsKeepEveryBit) {
    const auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found";
    const auto chart = decode(*bytes);
    ASSERT_TRUE(chart.has_value());
    const Pin pins[] = {
        {"chart", 0, 0, 0x45499e0e339dc910ull, 0x1dbab17d80df744full},
        {"24 MP tiled chart", 6000, 4000, 0x1fc47d3c0ffc86c9ull, 0x97b8e146a5c2f1b0ull},
    };
    for (const Pin& pin : pins) {
        const RawImage image = pin.width ? tiled(*chart, pin.width, pin.height) : *chart;
        for (std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
            if (threads == 1 && pin.width) continue;  // the large image once, on every thread
            std::optional<oneapi::tbb::global_control> limit;
            if (threads) limit.emplace(oneapi::tbb::global_control::max_allowed_parallelism, threads);
            auto developed = develop(image, 2);
            ASSERT_TRUE(developed.has_value()) << pin.name;
            const std::uint64_t d = bits_hash(*developed);
            const std::size_t clipped = highlight::reconstruct(*developed, {2.0f, 1.0f, 1.5f}, 0.5f);
            EXPECT_GT(clipped, 0u) << pin.name;
            const std::uint64_t hl = bits_hash(*developed);
            const std::string where = std::string(pin.name) + (threads == 1 ? ", 1 thread" : ", all threads");
            EXPECT_EQ(d, pin.developed) << where << std::hex << ": 0x" << d;
            EXPECT_EQ(hl, pin.highlights) << where << std::hex << ": 0x" << hl;
        }
    }
}

// Scaling with a 2×2 black pattern, per-column and per-row deltas (shorter than the image, so some rows
// and columns have none) gives every sample exactly (value − black level at its site) × channel scale.
TEST(DevelopPin, ScalingMatchesTheBlackLevelOfEverySite) {
    const auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found";
    auto chart = decode(*bytes);
    ASSERT_TRUE(chart.has_value());
    RawImage image = tiled(*chart, 300, 200);
    BlackLevel& black = image.black_level;
    black.repeat_rows = black.repeat_cols = 2;
    black.values = {250.5f, 256.0f, 255.25f, 262.0f};
    black.delta_h.clear();
    black.delta_v.clear();
    for (std::size_t c = 0; c < 250; ++c) black.delta_h.push_back(0.1f * static_cast<float>(c % 7) - 0.3f);
    for (std::size_t r = 0; r < 150; ++r) black.delta_v.push_back(0.7f * static_cast<float>(r % 5) - 1.1f);
    const auto n = normalized(image);
    ASSERT_TRUE(n.has_value());
    const auto& raw = std::get<vm::raster::PixelBuffer<std::uint16_t>>(image.data);
    std::size_t wrong = 0;
    for (std::size_t r = 0; r < 200; ++r)
        for (std::size_t c = 0; c < 300; ++c) {
            const float want =
                (static_cast<float>(raw[r * 300 + c]) - black.at(r, c, 0, 1)) * channel_scale(image, 0);
            wrong += std::bit_cast<std::uint32_t>(n->data[r * 300 + c]) != std::bit_cast<std::uint32_t>(want);
        }
    EXPECT_EQ(wrong, 0u);
}
