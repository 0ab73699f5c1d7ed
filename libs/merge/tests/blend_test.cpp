/*
 * Checks the pyramid steps, the filling of unsampled pixels and the multi-band blender. Small
 * buffers with known results cover the resampling, the fill and the seam between two tiles. A last
 * test runs the fill and the blend on one thread and on many and demands identical output.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <merge/blend.hpp>
#include <random>

namespace vm::merge::pano {
namespace {

Buf filled(std::uint64_t w, std::uint64_t h, std::uint64_t c, float v) {
    Buf b = Buf::zeros(w, h, c);
    std::fill(b.data.begin(), b.data.end(), v);
    return b;
}

TEST(MergeBlend, DownAndUp) {
    // Odd sizes round up, so 5 × 3 becomes 3 × 2. A constant picture must stay constant, which
    // fails if the filter darkens at the borders.
    const Buf d = blend::down(filled(5, 3, 3, 0.7f));
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    for (const float v : d.data) EXPECT_FLOAT_EQ(v, 0.7f);
    // A single pixel cannot shrink further and keeps its value.
    const Buf one = blend::down(filled(1, 1, 1, 2.0f));
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.data, std::vector<float>{2.0f});

    // Output centres fall at -0.25, 0.25, 0.75 and 1.25 in source pixels; the outer two are held
    // at the edge, which gives 0, 0.25, 0.75 and 1.
    const Buf two{{0.0f, 1.0f, 0.0f, 1.0f}, 2, 2, 1};
    const Buf u = blend::up(two, 4, 4);
    for (std::uint64_t y = 0; y < 4; ++y)
        EXPECT_EQ(std::vector<float>(u.data.begin() + static_cast<std::ptrdiff_t>(y * 4),
                                     u.data.begin() + static_cast<std::ptrdiff_t>(y * 4 + 4)),
                  (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
}

TEST(MergeBlend, PushPullWorkedExample) {
    // The 123 and -7 sit under zero weight, so they must not influence the filled values. Pixels
    // of weight 1 come back unchanged.
    Buf row{{0.0f, 123.0f, -7.0f, 2.0f}, 4, 1, 1};
    const std::vector<float> weight{1.0f, 0.0f, 0.0f, 1.0f};
    blend::push_pull(row, weight);
    EXPECT_EQ(row.data[0], 0.0f);
    EXPECT_NEAR(row.data[1], 0.2856f, 1e-4f);
    EXPECT_NEAR(row.data[2], 0.6498f, 1e-4f);
    EXPECT_EQ(row.data[3], 2.0f);

    // Weights above 1 count as 1, negative ones as 0 (and are filled).
    Buf clamped{{0.0f, 123.0f, -7.0f, 2.0f}, 4, 1, 1};
    blend::push_pull(clamped, std::vector<float>{5.0f, -1.0f, 0.0f, 1.0f});
    EXPECT_NEAR(clamped.data[1], 0.2856f, 1e-4f);
    EXPECT_NEAR(clamped.data[2], 0.6498f, 1e-4f);

    // Three inputs that leave the data alone: no weights, no valid pixel to fill from, and no
    // pixel to fill. In the last, even a weight of 0.5 keeps its pixel exactly.
    for (const auto& w :
         {std::vector<float>{}, std::vector<float>{0, 0, 0, 0}, std::vector<float>{1, 2, 0.5f, 1}}) {
        Buf same{{1.0f, 2.0f, 3.0f, 4.0f}, 4, 1, 1};
        blend::push_pull(same, w);
        EXPECT_EQ(same.data, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
    }
}

TEST(MergeBlend, BlenderReproducesOneTileAndIgnoresEmptyMasks) {
    // One 16 × 8 tile with full mask on a 16 × 8 canvas, three levels: the collapse gives it back.
    Buf tile = Buf::zeros(16, 8, 3);
    // Jumps between values from 0 to 1 in steps of 0.1, so the fine bands carry detail that the
    // collapse has to restore.
    for (std::size_t i = 0; i < tile.data.size(); ++i)
        tile.data[i] = static_cast<float>((i * 7) % 11) / 10.0f;
    const Buf original = tile;
    Blender b(16, 8, 2);
    b.add(0, 0, tile, filled(16, 8, 1, 1.0f));
    // The value 9 would show up clearly in the right half if an empty mask let anything through.
    b.add(8, 0, filled(8, 8, 3, 9.0f), filled(8, 8, 1, 0.0f));  // adds nothing
    const Buf out = std::move(b).finish();
    ASSERT_EQ(out.width, 16u);
    ASSERT_EQ(out.data.size(), original.data.size());
    for (std::size_t i = 0; i < out.data.size(); ++i) EXPECT_NEAR(out.data[i], original.data[i], 1e-5f) << i;

    // Two constant tiles meeting in the middle: each side keeps its value away from the seam.
    Blender two(32, 8, 2);
    // The masks split the canvas at column 16 without overlap, although both tiles cover all of
    // it.
    Buf left_mask = filled(32, 8, 1, 0.0f), right_mask = filled(32, 8, 1, 0.0f);
    for (std::uint64_t y = 0; y < 8; ++y)
        for (std::uint64_t x = 0; x < 32; ++x) (x < 16 ? left_mask : right_mask).data[y * 32 + x] = 1.0f;
    two.add(0, 0, filled(32, 8, 3, 1.0f), left_mask);
    two.add(0, 0, filled(32, 8, 3, 3.0f), right_mask);
    const Buf seam = std::move(two).finish();
    EXPECT_NEAR(seam.data[(4 * 32 + 0) * 3], 1.0f, 1e-5f);
    EXPECT_NEAR(seam.data[(4 * 32 + 31) * 3], 3.0f, 1e-5f);
    // Column 16 belongs to the right tile, yet the coarse bands mix in the left one, so the value
    // lies strictly between 1 and 3.
    const float mid = seam.data[(4 * 32 + 16) * 3];
    EXPECT_GT(mid, 1.0f);
    EXPECT_LT(mid, 3.0f);
}

// Push-pull and the multi-band blend give the same bits on one thread as on many.
TEST(MergeBlend, OneThreadAndManyGiveTheSameBits) {
    // The fixed seed gives the same noise in every run of the test.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const auto noise = [&](std::uint64_t w, std::uint64_t h, std::uint64_t c) {
        Buf b = Buf::zeros(w, h, c);
        for (float& v : b.data) v = value(random);
        return b;
    };
    const Buf picture = noise(301, 203, 3), other = noise(250, 180, 3);
    std::vector<float> weight(301 * 203);
    // Diagonal stripes, three in every seven, have no weight, so the fill has work to do all over
    // the picture.
    for (std::size_t i = 0; i < weight.size(); ++i) weight[i] = (i / 301 + i % 301) % 7 < 3 ? 0.0f : 0.5f;
    Buf mask = Buf::zeros(301, 203, 1), other_mask = Buf::zeros(250, 180, 1);
    for (std::size_t i = 0; i < mask.data.size(); ++i) mask.data[i] = i % 301 < 200 ? 1.0f : 0.0f;
    // Placed at column 150, this mask starts at canvas column 210, while the first ends at 199.
    // The columns between them belong to neither tile.
    for (std::size_t i = 0; i < other_mask.data.size(); ++i) other_mask.data[i] = i % 250 >= 60 ? 1.0f : 0.0f;
    const auto run = [&] {
        // Works on a copy because push_pull changes its input; both runs must start from the same
        // picture.
        Buf filled = picture;
        blend::push_pull(filled, weight);
        Blender blender(420, 230, 4);
        blender.add(0, 0, filled, mask);
        blender.add(150, 30, other, other_mask);
        return std::pair{filled.data, std::move(blender).finish().data};
    };
    std::pair<std::vector<float>, std::vector<float>> single;
    // An arena of one slot keeps the parallel loops on a single thread; the second run uses the
    // default arena.
    tbb::task_arena(1).execute([&] { single = run(); });
    const auto many = run();
    // Compared exactly, without a tolerance, so sums whose order depends on how the work is split
    // would be noticed.
    EXPECT_EQ(single.first, many.first);
    EXPECT_EQ(single.second, many.second);
}

}  // namespace
}  // namespace vm::merge::pano
