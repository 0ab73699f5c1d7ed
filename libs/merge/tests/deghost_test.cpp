#include <gtest/gtest.h>

#include <cmath>
#include <merge/deghost.hpp>
#include <vector>

namespace vm::merge::hdr {
namespace {

using raster::RgbF;
using Rgb = raster::Image<RgbF>;

Frame uniform(std::uint64_t w, std::uint64_t h, float v) {
    Frame f;
    f.image = Rgb::from_fn(w, h, [&](auto, auto) { return RgbF{v, v, v}; });
    return f;
}

TEST(MergeDeghost, ShrinkMeansValidPixelsAndCoverage) {
    const Rgb im = Rgb::from_fn(5, 3, [](auto x, auto y) {
        return RgbF{static_cast<float>(x + 10 * y), 0, 0};
    });
    const Shrunk all = shrink(im, nullptr, 2);
    ASSERT_EQ(all.image.width, 3u);
    ASSERT_EQ(all.image.height, 2u);
    EXPECT_EQ(all.image.get(0, 0).r, 5.5f);   // 0, 1, 10, 11
    EXPECT_EQ(all.image.get(2, 0).r, 9.0f);   // 4, 14: the block is cut at the right edge
    EXPECT_EQ(all.image.get(2, 1).r, 24.0f);  // 24 alone
    EXPECT_EQ(all.coverage.get(2, 1), 1.0f);
    align::Mask mask(15, 1);
    mask[0] = mask[1] = mask[5] = 0;  // pixels (0, 0), (1, 0), (0, 1)
    const Shrunk masked = shrink(im, &mask, 2);
    EXPECT_EQ(masked.image.get(0, 0).r, 11.0f);
    EXPECT_EQ(masked.coverage.get(0, 0), 0.25f);
    mask[6] = 0;
    const Shrunk empty = shrink(im, &mask, 2);
    EXPECT_EQ(empty.image.get(0, 0).r, 0.0f);
    EXPECT_EQ(empty.coverage.get(0, 0), 0.0f);
}

TEST(MergeDeghost, ReductionFactor) {
    const std::size_t order[] = {0, 1};
    const float gains[] = {0.5f, 1.0f};
    const std::vector<align::Mask> masks(2);
    for (const auto& [w, factor, rw] : {std::tuple{1024u, 1u, 1024u}, std::tuple{1025u, 2u, 513u}}) {
        const std::vector<Frame> frames{uniform(w, 2, 0.1f), uniform(w, 2, 0.2f)};
        const GhostMaps g = deghost_maps(frames, masks, gains, order, 1, 2, 1.0f);
        EXPECT_EQ(g.factor, factor);
        EXPECT_EQ(g.maps[0].width, rw);
    }
}

TEST(MergeDeghost, ThresholdsOfTheLevels) {
    // Reference 0.3 at gain 1; the darker frame (gain 0.5) should show 0.15. With dark′ = 0.03 a value
    // a gives d = ln((a + 0.03) / 0.18).
    const std::size_t order[] = {0, 1};
    const float gains[] = {0.5f, 1.0f};
    const std::vector<align::Mask> masks(2);
    const auto value_for = [](double d) { return static_cast<float>(0.18 * std::exp(d) - 0.03); };
    const struct {
        Deghost level;
        double d;
        float map;
    } cases[] = {
        {Deghost::Low, 1.02, 1.0f},   {Deghost::Low, 0.68, 0.0f},  {Deghost::Medium, 0.62, 1.0f},
        {Deghost::Medium, 0.4, 0.0f}, {Deghost::High, 0.36, 1.0f}, {Deghost::High, 0.2, 0.0f},
        {Deghost::High, 0.0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        const std::vector<Frame> frames{uniform(40, 30, value_for(c.d)), uniform(40, 30, 0.3f)};
        const DeghostLevel level = deghost_level(c.level);
        const GhostMaps g = deghost_maps(frames, masks, gains, order, 1, level.radius, level.threshold);
        EXPECT_NEAR(g.maps[0].get(20, 15), c.map, 1e-5f);
        EXPECT_EQ(g.maps[1].get(20, 15), 0.0f);  // the reference
    }
}

TEST(MergeDeghost, ClippedReferenceTakesTheDarkerFrame) {
    // The scene's radiance is 0.9 at the reference's exposure. The reference (gain 1, the middle of the
    // order) is too bright to be used (0.9 ≥ 0.8), so the radiance comes from the next darker frame,
    // frame 0 (gain 0.5, 0.45 → 0.9); frame 2 (gain 0.25) shows 0.225 and agrees with it. Had the radiance
    // been taken from the reference, frame 2 would be compared against 0.9 · 0.25 all the same; so the
    // darker frame is given a value that disagrees with the reference: 0.5 (→ 1.0) instead of 0.45.
    const float gains[] = {0.5f, 1.0f, 0.25f};
    const std::size_t order[] = {2, 0, 1};
    const std::vector<align::Mask> masks(3);
    const std::vector<Frame> frames{uniform(40, 30, 0.5f), uniform(40, 30, 0.9f), uniform(40, 30, 0.25f)};
    const GhostMaps g = deghost_maps(frames, masks, gains, order, 1, 2, 1.0f);
    EXPECT_EQ(g.maps[2].get(20, 15), 0.0f);
    EXPECT_EQ(g.maps[0].get(20, 15), 0.0f);
}

}  // namespace
}  // namespace vm::merge::hdr
