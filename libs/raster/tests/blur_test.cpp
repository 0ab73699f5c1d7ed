/*
 * Checks the separable blur, which approximates a Gaussian by three box averages along rows and
 * then three down columns. A table pins the radii that a sigma gives, and a plain single-threaded
 * reference built on those radii serves as the expected result for the optimised entry points,
 * compared exactly. The reference borrows box_v for its columns, so box_v has its own check
 * against a directly summed mean. The remaining tests cover copies, refused sizes, constant
 * images, a single row and thread counts.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <base/fault.hpp>
#include <cmath>
#include <limits>
#include <raster/blur.hpp>
#include <vector>

namespace vm::raster::blur {
namespace {

TEST(RasterBoxRadii, Table) {
    // The last row is the edge case: a NaN sigma must come out as three zero radii, not as a
    // garbage integer. A sigma of -2 gives the same radii as 2, so this function does not itself
    // reject negative values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float sigma;
        BoxRadii want;
    } cases[] = {
        {0.31f, {0, 0, 0}}, {0.5f, {0, 0, 0}},  {0.6f, {0, 0, 1}}, {1.0f, {0, 0, 1}},
        {1.2f, {0, 1, 1}},  {1.5f, {1, 1, 1}},  {2.0f, {1, 1, 2}}, {10.0f, {9, 9, 10}},
        {0.0f, {0, 0, 0}},  {-2.0f, {1, 1, 2}}, {nan, {0, 0, 0}},
    };
    // A radius r means a window of 2r + 1 pixels, so sigma 2.0 with radii 1, 1, 2 averages over 3,
    // 3 and 5 pixels in turn.
    for (const auto& k : cases) EXPECT_EQ(box_radii(k.sigma), k.want) << k.sigma;
}

// The blur as written out plainly: a copy, the horizontal passes row by row in place through a scratch
// row, then box_v alternating between two whole buffers.
template <class P>
Image<P> plain_gaussian(const Image<P>& image, float sigma) {
    // Written as a negated comparison so that NaN takes this branch too. Returning on an empty
    // image also keeps n - 1 below from wrapping round at width 0.
    if (!(sigma > 0.3f) || image.empty()) return image;
    Image<P> cur = image;
    const std::size_t n = image.width;
    for (std::uint64_t y = 0; y < image.height; ++y) {
        for (std::uint64_t r : box_radii(sigma)) {
            if (r == 0) continue;
            // The pass overwrites the row while it still needs old pixels up to r to the left, so
            // it reads from this copy, taken anew for each pass.
            const std::vector<P> s(cur.row(y).begin(), cur.row(y).end());
            const float inv = 1.0f / float(2 * r + 1);
            P sum{};
            // Seeds the window centred on pixel 0, repeating the edge pixels. With n = 3 and r = 1
            // the indices -1, 0, 1 clamp to 0, 0, 1, giving s0 + s0 + s1.
            for (std::int64_t k = 0; k <= std::int64_t(2 * r); ++k)
                sum = sum +
                      s[std::size_t(std::clamp<std::int64_t>(k - std::int64_t(r), 0, std::int64_t(n) - 1))];
            for (std::size_t x = 0; x < n; ++x) {
                // The sum slides instead of being added up afresh: after pixel 0 of that example
                // it gains s2 and loses s0, leaving s0 + s1 + s2. Adding before subtracting is
                // part of the expected result, since another order can round differently and the
                // tests compare exactly.
                cur.get_mut(x, y) = inv * sum;
                sum = (sum + s[std::min(x + r + 1, n - 1)]) -
                      s[std::size_t(std::max<std::int64_t>(std::int64_t(x) - std::int64_t(r), 0))];
            }
        }
    }
    Image<P> other(image.width, image.height);
    for (std::uint64_t r : box_radii(sigma)) {
        if (r == 0) continue;
        // Each pass reads one whole buffer and writes the other, and the swap puts the newest
        // result back in cur. A zero radius skips both steps, so cur stays the valid image
        // whatever the number of passes.
        box_v(cur, other, r);
        std::swap(cur, other);
    }
    return cur;
}

// The channels differ in kind: a wave with negative values, a repeating ramp from 0 to 2.2, and a
// diagonal of 5 on -0.25. Red and green are not symmetric in x and y, so exchanged axes would
// show.
Image<RgbF> pattern(std::uint64_t w, std::uint64_t h) {
    return Image<RgbF>::from_fn(w, h, [](std::uint64_t x, std::uint64_t y) {
        return RgbF{std::sin(float(x) * 0.7f + float(y)), float((x * 31 + y * 17) % 23) * 0.1f,
                    x == y ? 5.0f : -0.25f};
    });
}

TEST(RasterGaussian, EqualsPlainProcedure) {
    // Sizes around the 32-row strips and the column blocks; sigmas whose radii exceed the image.
    const struct {
        std::uint64_t w, h;
        float sigma;
    } cases[] = {{70, 70, 2.0f}, {23, 33, 10.0f},  {1, 65, 1.5f},  {65, 1, 0.6f},
                 {3, 2, 25.0f},  {128, 40, 0.31f}, {40, 37, 1.2f}, {37, 40, 0.6f}};
    // The sigmas cover each number of working passes per axis: 0.31 has none, 0.6 one, 1.2 two and
    // 1.5 three.
    for (const auto& k : cases) {
        const auto src = pattern(k.w, k.h);
        EXPECT_EQ(gaussian(src, k.sigma), plain_gaussian(src, k.sigma))
            << k.w << "x" << k.h << " sigma " << k.sigma;
        const auto gray = src.luminance();
        EXPECT_EQ(gaussian(gray, k.sigma), plain_gaussian(gray, k.sigma))
            << k.w << "x" << k.h << " sigma " << k.sigma;
        // Into a used buffer (NaN everywhere, so an unwritten pixel shows): the same result.
        auto into = Image<RgbF>::from_fn(k.w, k.h, [](auto, auto) {
            const float n = std::numeric_limits<float>::quiet_NaN();
            return RgbF{n, n, n};
        });
        gaussian_into(src, k.sigma, into);
        EXPECT_EQ(into, plain_gaussian(src, k.sigma)) << k.w << "x" << k.h << " sigma " << k.sigma;
        auto into_gray = Image<GrayF>::from_fn(k.w, k.h, [](auto, auto) { return -1.0f; });
        gaussian_into(gray, k.sigma, into_gray);
        EXPECT_EQ(into_gray, plain_gaussian(gray, k.sigma)) << k.w << "x" << k.h << " sigma " << k.sigma;
        // In place: the image blurred over itself, the same bits.
        auto self = src;
        // Source and destination are the same object here, so the expected value is computed from
        // the untouched src.
        gaussian_into(self, k.sigma, self);
        EXPECT_EQ(self, plain_gaussian(src, k.sigma))
            << "in place " << k.w << "x" << k.h << " sigma " << k.sigma;
        auto self_gray = gray;
        gaussian_into(self_gray, k.sigma, self_gray);
        EXPECT_EQ(self_gray, plain_gaussian(gray, k.sigma))
            << "in place " << k.w << "x" << k.h << " sigma " << k.sigma;
    }
}

TEST(RasterGaussian, IntoBufferOfAnotherSizeIsRefused) {
    const auto src = pattern(9, 7);
    // 7 x 9 holds as many pixels as 9 x 7, so comparing only the pixel counts would let this
    // through.
    Image<RgbF> out(7, 9);
    auto previous = base::set_fault_hook([](const base::FaultInfo&) {});
    const auto r = base::catch_fault([&] { gaussian_into(src, 2.0f, out); });
    // The hook is restored before the assertions, because a failing ASSERT leaves the test at once
    // and would keep the silent hook for later tests.
    base::set_fault_hook(previous);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("gaussian_into: size mismatch"), std::string::npos) << r.error();
}

TEST(RasterGaussian, SmallSigmaAndEmptyGiveCopies) {
    const auto src = pattern(9, 7);
    EXPECT_EQ(gaussian(src, 0.3f), src);
    EXPECT_EQ(gaussian(src, 0.31f), src);  // radii 0, 0, 0
    EXPECT_EQ(gaussian(src, std::numeric_limits<float>::quiet_NaN()), src);
    EXPECT_EQ(gaussian(src, -4.0f), src);
    const Image<GrayF> none(0, 12);
    EXPECT_EQ(gaussian(none, 5.0f), none);
    // The smallest sigma here that has a non-zero radius must change the image; otherwise a blur
    // that only copied would pass the lines above.
    EXPECT_NE(gaussian(src, 0.6f), src);
    Image<RgbF> copy(9, 7);
    gaussian_into(src, 0.3f, copy);
    EXPECT_EQ(copy, src);
}

TEST(RasterGaussian, ConstantStaysConstant) {
    const RgbF c{0.7f, 12.5f, -3.0f};
    const auto flat = Image<RgbF>::from_fn(45, 38, [&](auto, auto) { return c; });
    for (float sigma : {0.6f, 2.0f, 10.0f, 40.0f}) {
        const auto out = gaussian(flat, sigma);
        for (const auto& p : out.pixels) {
            EXPECT_NEAR(p.r, c.r, 1e-5f) << sigma;
            // Green gets a wider tolerance because rounding error in a running sum grows with the
            // size of the values, and 12.5 is the largest.
            EXPECT_NEAR(p.g, c.g, 1e-4f) << sigma;
            EXPECT_NEAR(p.b, c.b, 1e-5f) << sigma;
        }
    }
}

TEST(RasterGaussian, OneRowBlursOnlyAlongIt) {
    const auto row =
        Image<GrayF>::from_fn(50, 1, [](std::uint64_t x, std::uint64_t) { return x == 25 ? 1.0f : 0.0f; });
    const auto out = gaussian(row, 2.0f);
    // The vertical passes average copies of the one row: the row's horizontal blur, up to rounding.
    const auto horizontal = plain_gaussian(
        Image<GrayF>::from_fn(50, 1, [&](std::uint64_t x, std::uint64_t) { return row.get(x, 0); }), 2.0f);
    float sum = 0;
    for (std::uint64_t x = 0; x < 50; ++x) {
        EXPECT_NEAR(out.get(x, 0), horizontal.get(x, 0), 1e-7f);
        sum += out.get(x, 0);
    }
    // Radii 1, 1, 2 spread the impulse at most 4 pixels, to 21 through 29. That is clear of both
    // ends, so edge repetition adds no weight and the total stays 1; pixel 22 is inside the reach
    // and pixel 10 outside.
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    EXPECT_GT(out.get(25, 0), out.get(22, 0));
    EXPECT_GT(out.get(22, 0), 0.0f);
    EXPECT_EQ(out.get(10, 0), 0.0f);
}

TEST(RasterBoxV, MeanOfWindowWithEdgesRepeated) {
    const auto src = Image<GrayF>::from_fn(
        3, 70, [](std::uint64_t x, std::uint64_t y) { return float(y * y % 11) + float(x); });
    Image<GrayF> dst(3, 70);
    // The window of 161 rows for r = 80 is larger than the image, so both edges are repeated at
    // once.
    for (std::uint64_t r : {1, 4, 80}) {
        box_v(src, dst, r);
        for (std::uint64_t y = 0; y < 70; ++y) {
            double mean = 0;
            // At y = 0 with r = 1 the rows clamp to 0, 0, 1, whose values in column 1 are 1, 1, 2,
            // so the mean is 4/3. Repeated rows count in the divisor as well.
            for (std::int64_t j = -std::int64_t(r); j <= std::int64_t(r); ++j)
                mean += src.get(1, std::uint64_t(std::clamp<std::int64_t>(std::int64_t(y) + j, 0, 69)));
            EXPECT_NEAR(dst.get(1, y), mean / double(2 * r + 1), 1e-4) << "r " << r << " y " << y;
        }
    }
    auto previous = base::set_fault_hook([](const base::FaultInfo&) {});
    Image<GrayF> wrong(3, 69);
    EXPECT_FALSE(base::catch_fault([&] { box_v(src, wrong, 1); }));
    base::set_fault_hook(previous);
}

TEST(RasterGaussian, SameResultWithOneAndEightThreads) {
    // 211 rows do not divide into strips of 32: the last one has 19.
    const auto src = pattern(333, 211);
    const auto gray = src.luminance();
    const auto run = [&] { return std::pair(gaussian(src, 3.7f), gaussian(gray, 10.0f)); };
    std::pair<Image<RgbF>, Image<GrayF>> one, eight;
    {
        // The limit holds only while c lives, so each run has its own scope.
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = run();
    }
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
        eight = run();
    }
    EXPECT_EQ(one.first, eight.first);
    EXPECT_EQ(one.second, eight.second);
}

}  // namespace
}  // namespace vm::raster::blur
