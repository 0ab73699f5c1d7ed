// The seeded hash, the gradient noise and its octave sums, and the colour decoding.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <scenes/noise.hpp>
#include <scenes/rgb.hpp>
#include <vector>

namespace vm::scenes {
namespace {

using noise::fbm;
using noise::hash01;

TEST(SceneNoise, HashIsZeroAtTheOriginAndStaysBelowOne) {
    EXPECT_EQ(hash01(0, 0, 0), 0.0f);
    const std::int32_t cells[] = {0,
                                  1,
                                  -1,
                                  7,
                                  1000,
                                  std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()};
    for (std::uint32_t seed : {0u, 11u, 0xFFFFFFFFu})
        for (std::int32_t x : cells)
            for (std::int32_t y : cells) {
                const float h = hash01(seed, x, y);
                EXPECT_GE(h, 0.0f);
                EXPECT_LT(h, 1.0f);
            }
    // A negative cell index is its bit pattern: −1 and 2^32 − 1 are one cell, and differ from +1.
    EXPECT_NE(hash01(5, -1, 1), hash01(5, 1, 1));
}

TEST(SceneNoise, NoiseIsZeroAtEveryLatticePoint) {
    for (std::uint32_t seed : {0u, 1u, 7u, 0xC10Du, 0xFFFFFFFFu})
        for (float x : {-1000.0f, -3.0f, -1.0f, 0.0f, 1.0f, 2.0f, 17.0f, 123456.0f})
            for (float y : {-2.0f, 0.0f, 5.0f, 40.0f})
                EXPECT_EQ(noise::noise(seed, x, y), 0.0f) << seed << " " << x;
    // Between lattice points it is not flat, and it stays within its range.
    float largest = 0;
    for (int i = 0; i < 2000; ++i) {
        const float n = noise::noise(3, 0.37f * static_cast<float>(i), 0.11f * static_cast<float>(i));
        largest = std::max(largest, std::fabs(n));
    }
    EXPECT_GT(largest, 0.2f);
    EXPECT_LT(largest, 0.72f);
}

TEST(SceneNoise, OctaveSumsUseTheirSeedsFrequenciesAndWeights) {
    // One octave is the noise itself.
    for (float x : {0.3f, 1.7f, -4.2f}) EXPECT_EQ(fbm(9, x, 0.8f, 1), noise::noise(9, x, 0.8f));
    // Four octaves: weights 1, 0.5, 0.25, 0.125 (sum 1.875), seeds seed + 101k, frequencies 2.03^k.
    // The frequencies are single-precision products (about 4.1209 and 8.365426), not those decimals.
    const float frequencies[] = {1.0f, 2.03f, 2.03f * 2.03f, 2.03f * 2.03f * 2.03f};
    EXPECT_NEAR(frequencies[3], 8.365426f, 1e-6f);
    const float x = 0.4f, y = 1.3f;
    float sum = 0;
    float weight = 1;
    for (std::uint32_t k = 0; k < 4; ++k, weight *= 0.5f)
        sum += weight * noise::noise(20 + 101 * k, x * frequencies[k], y * frequencies[k]);
    EXPECT_EQ(fbm(20, x, y, 4), sum / 1.875f);
    // Seeds wrap: the octaves of the largest seed use seed + 101k modulo 2^32.
    EXPECT_EQ(fbm(0xFFFFFFFFu, x, y, 2),
              (noise::noise(0xFFFFFFFFu, x, y) + 0.5f * noise::noise(100, x * 2.03f, y * 2.03f)) / 1.5f);
    // Ridged: (1 − |1.4 s|)^2 of one octave, high on crest lines.
    const float s = noise::noise(4, x, y);
    const float crest = 1.0f - std::fabs(1.4f * s);
    EXPECT_EQ(noise::ridged(4, x, y, 1), crest * crest);
    EXPECT_EQ(noise::ridged(4, 2.0f, 3.0f, 1), 1.0f);
}

TEST(SceneNoise, SmoothstepRisesAndFalls) {
    EXPECT_EQ(noise::smoothstep(0.0f, 1.0f, -1.0f), 0.0f);
    EXPECT_EQ(noise::smoothstep(0.0f, 1.0f, 0.5f), 0.5f);
    EXPECT_EQ(noise::smoothstep(0.0f, 1.0f, 2.0f), 1.0f);
    // A falling step: 1 inside 0.0224, 0 beyond 0.028 (the sun's disc).
    EXPECT_EQ(noise::smoothstep(0.028f, 0.0224f, 0.01f), 1.0f);
    EXPECT_EQ(noise::smoothstep(0.028f, 0.0224f, 0.03f), 0.0f);
}

TEST(SceneColour, HexColoursDecodeInSinglePrecision) {
    // Reference values of the painters' colour tables.
    struct Case {
        std::uint32_t hex;
        Rgb linear;
    };
    const Case cases[] = {
        {0x1E5AA8, {0.012983031f, 0.10224175f, 0.39157256f}},
        {0x9AC4E8, {0.32314324f, 0.5520115f, 0.80695236f}},
        {0xFFE0B0, {1.0f, 0.74540436f, 0.4341537f}},
        {0x0C2A10, {0.003676507f, 0.023153365f, 0.005181517f}},
        {0x2A2018, {0.023153365f, 0.014443844f, 0.009134057f}},
        {0x000000, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.hex), c.linear) << std::hex << c.hex;
    EXPECT_EQ(0.55f * hex(0x8A3AD0), (Rgb{0.1397837f, 0.023271278f, 0.34691647f}));
    EXPECT_EQ(0.9f * hex(0xC8B090), (Rgb{0.5198224f, 0.39073834f, 0.2510049f}));
}

TEST(SceneNoise, NoiseStaysWithinHalfTheSquareRootOfTwo) {
    // The painters' shortcuts (ridge floors, the snow line) rest on |noise| <= √2 / 2, reached at a
    // cell's centre when every corner's gradient points to it.
    constexpr float kBound = 0.70711f;
    float largest = 0.0f;
    for (std::uint32_t seed : {0u, 3u, 101u, 0xC10Du, 0xFFFFFFFFu})
        for (int i = 0; i < 400; ++i)
            for (int j = 0; j < 400; ++j) {
                const float x = static_cast<float>(i) * 0.0625f - 12.0f;
                const float y = static_cast<float>(j) * 0.0625f + 0.03125f;
                largest = std::max(largest, std::fabs(noise::noise(seed, x, y)));
            }
    EXPECT_LE(largest, kBound);
    EXPECT_GT(largest, 0.5f);  // the sampling comes near the bound
}

// Restores the process's choice of noise copy when a test ends.
class NoiseCopy {
  public:
    explicit NoiseCopy(bool wide) : before_(noise::use_wide(wide)) {}
    ~NoiseCopy() { noise::use_wide(before_); }
    NoiseCopy(const NoiseCopy&) = delete;
    NoiseCopy& operator=(const NoiseCopy&) = delete;

  private:
    bool before_;
};

TEST(SceneNoise, BothCopiesOfTheNoiseGiveTheSameBits) {
    if (!noise::wide_available()) GTEST_SKIP() << "this processor has no x86-64-v3 instructions";
    // Points in and around the painters' range, lattice points, the saturating cell indices and NaN.
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i < 3000; ++i) {
        const float t = static_cast<float>(i);
        points.emplace_back(t * 0.0137f - 20.0f, std::sin(t) * 38.0f);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float x : {0.0f, -0.0f, 1.0f, -1.0f, 3e9f, -3e9f, 1e30f, nan})
        for (float y : {0.0f, -2.5f, 7.0f, 3e9f, nan}) points.emplace_back(x, y);
    const auto values = [&](bool wide) {
        const NoiseCopy copy(wide);
        std::vector<std::uint32_t> out;
        for (std::uint32_t seed : {0u, 7u, 0xC10Du, 0xFFFFFFFFu})
            for (auto [x, y] : points) {
                out.push_back(std::bit_cast<std::uint32_t>(noise::noise(seed, x, y)));
                for (int octaves = 1; octaves <= 6; ++octaves) {
                    out.push_back(std::bit_cast<std::uint32_t>(fbm(seed, x, y, octaves)));
                    out.push_back(std::bit_cast<std::uint32_t>(noise::ridged(seed, x, y, octaves)));
                }
            }
        return out;
    };
    const auto baseline = values(false);
    const auto wide = values(true);
    ASSERT_EQ(baseline.size(), wide.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < baseline.size(); ++i) differing += baseline[i] != wide[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "of " << baseline.size();
}

}  // namespace
}  // namespace vm::scenes
