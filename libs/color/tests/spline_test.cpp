/*
 * Pins down the behaviour of MonotoneCurve and Lut1 that callers can rely on. The curve tests go
 * from input clean-up (sorting, dropping, falling back to the identity) through evaluation to the
 * shape guarantee and tabulation; the Lut1 tests cover sampling a function and chaining two
 * tables. Exact comparison is used where results must match to the bit, and a small tolerance
 * where rounding is expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <color/spline.hpp>
#include <limits>
#include <vector>

namespace vm::color {
namespace {

using Pts = std::vector<std::pair<double, double>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes a vector so that tests can pass braced lists; the span views that vector, which lives
// until the calling expression ends.
MonotoneCurve curve(const Pts& p) {
    return MonotoneCurve(std::span<const std::pair<double, double>>(p));
}

TEST(MonotoneCurve, UnusableInputGivesIdentity) {
    // Each case leaves fewer than two usable points: none, one, two that are 1e-10 apart and so
    // count as one, and two that each have a non-finite coordinate.
    const Pts cases[] = {{}, {{0.3, 0.7}}, {{0.5, 0.1}, {0.5 + 1e-10, 0.9}}, {{kNaN, 0}, {1, kInf}}};
    for (const Pts& p : cases) {
        const MonotoneCurve c = curve(p);
        EXPECT_EQ(c.eval(0.25), 0.25);
        EXPECT_EQ(c.xs(), (std::vector<double>{0, 1}));
    }
}

TEST(MonotoneCurve, SortsAndDropsNearDuplicates) {
    const MonotoneCurve shuffled = curve({{1, 1}, {0, 0}, {0.5, 0.8}});
    const MonotoneCurve sorted = curve({{0, 0}, {0.5, 0.8}, {1, 1}});
    EXPECT_EQ(shuffled.eval(0.5), 0.8);
    for (double x : {0.1, 0.3, 0.7, 0.95}) EXPECT_EQ(shuffled.eval(x), sorted.eval(x)) << x;

    // Of points at the same position the first given wins, and it is stable under sorting.
    const MonotoneCurve dup = curve({{0, 0}, {0.5, 0.5}, {0.5, 0.9}, {1, 1}});
    EXPECT_EQ(dup.xs(), (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(dup.eval(0.5), 0.5);
    // Here 0.5 + 5e-10 is given before 0.5 but sorts after it, so 0.5 is the one kept: given order
    // decides only between equal positions.
    const MonotoneCurve dup_later = curve({{1, 1}, {0.5 + 5e-10, 0.9}, {0, 0}, {0.5, 0.5}});
    EXPECT_EQ(dup_later.xs(), (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(dup_later.ys(), (std::vector<double>{0, 0.5, 1}));
    // -0 sorts before +0.
    const MonotoneCurve zeros = curve({{0.0, 0.3}, {-0.0, 0.6}, {1, 1}});
    // The two zeros compare equal with <, so a plain stable sort would keep 0.3, the first given;
    // 0.6 needs an order that looks at the sign.
    EXPECT_EQ(zeros.ys().front(), 0.6);

    // Non-finite points are ignored.
    const MonotoneCurve with_bad = curve({{0, 0}, {0.3, kNaN}, {kInf, 0.5}, {0.5, 0.8}, {1, 1}});
    EXPECT_EQ(with_bad.xs(), (std::vector<double>{0, 0.5, 1}));
}

TEST(MonotoneCurve, FlatOutsideAndExactAtKnots) {
    const MonotoneCurve c = curve({{0.2, 0.1}, {0.4, 0.7}, {0.9, 0.8}});
    EXPECT_EQ(c.eval(-5), 0.1);
    EXPECT_EQ(c.eval(0.2), 0.1);
    EXPECT_EQ(c.eval(0.4), 0.7);
    EXPECT_EQ(c.eval(7), 0.8);
    // NaN comes back as NaN instead of being clamped to an end value.
    EXPECT_TRUE(std::isnan(c.eval(kNaN)));
}

TEST(MonotoneCurve, NeverOvershoots) {
    const Pts rising[] = {
        {{0, 0}, {0.1, 0.9}, {1, 1}},
        {{0, 0}, {0.5, 0.05}, {0.6, 1}, {1, 1.05}},
        {{0, 0.1}, {0.05, 0.11}, {0.1, 0.8}, {0.12, 0.81}, {0.7, 0.82}, {1, 1}},
    };
    for (const Pts& p : rising) {
        const MonotoneCurve c = curve(p);
        double prev = c.eval(0);
        // Steps of 0.00025 put about 80 samples even in the narrowest segment, 0.1 to 0.12.
        for (int i = 1; i <= 4000; ++i) {
            const double v = c.eval(i / 4000.0);
            EXPECT_GE(v, prev - 1e-15) << i;
            EXPECT_LE(v, p.back().second + 1e-15);
            prev = v;
        }
        // Every segment's tangents end inside the Fritsch-Carlson circle.
        const auto& x = c.xs();
        const auto& y = c.ys();
        const auto& m = c.tangents();
        for (std::size_t k = 0; k + 1 < x.size(); ++k) {
            // d is the segment's secant slope, never zero here because every set rises strictly.
            // Tangents with a² + b² ≤ 9 keep a cubic Hermite segment monotone. The first segment
            // of the first set has d = 0.9 / 0.1 = 9, so its two tangents may have a root sum of
            // squares of at most 27.
            const double d = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
            const double a = m[k] / d, b = m[k + 1] / d;
            EXPECT_LE(a * a + b * b, 9 + 1e-9) << k;
        }
    }

    const MonotoneCurve flat = curve({{0, 0.2}, {0.4, 0.2}, {1, 1}});
    // Both ends of the level segment need a zero tangent, also the knot shared with the rise, or
    // the curve would leave 0.2 before x = 0.4.
    EXPECT_EQ(flat.tangents()[0], 0.0);
    EXPECT_EQ(flat.tangents()[1], 0.0);
    for (double x = 0; x <= 0.4; x += 0.01) EXPECT_NEAR(flat.eval(x), 0.2, 1e-15) << x;

    // A falling run with a turn: the turning knot gets a zero tangent, so no undershoot.
    const MonotoneCurve turn = curve({{0, 1}, {0.5, 0}, {1, 1}});
    EXPECT_EQ(turn.tangents()[1], 0.0);
    for (double x = 0; x <= 1; x += 0.01) EXPECT_GE(turn.eval(x), 0.0);
}

TEST(MonotoneCurve, Tabulation) {
    const MonotoneCurve c = curve({{0, 0.1}, {0.3, 0.5}, {1, 0.9}});
    const auto lut = c.to_lut(1024);
    ASSERT_EQ(lut.size(), 1024u);
    EXPECT_EQ(lut[0], static_cast<float>(c.eval(0)));
    EXPECT_EQ(lut[1023], static_cast<float>(c.eval(1)));
    // Entry i samples the curve at i / (size - 1), so both ends are hit exactly. A size of 1 would
    // divide by zero and yields an empty table.
    EXPECT_EQ(lut[512], static_cast<float>(c.eval(512.0 / 1023)));
    EXPECT_EQ(c.to_lut(2), (std::vector<float>{0.1f, 0.9f}));
    EXPECT_TRUE(c.to_lut(1).empty());
}

TEST(Lut1, FromFnAndCompose) {
    const Lut1 ident = Lut1::from_fn(1024, [](float x) { return x; });
    EXPECT_EQ(ident.v[0], 0.0f);
    EXPECT_EQ(ident.v[1023], 1.0f);
    EXPECT_EQ(ident.v[341], 341.0f / 1023.0f);

    const Lut1 sq = Lut1::from_fn(1024, [](float x) { return x * x; });
    const Lut1 composed = Lut1::compose(sq, ident);
    ASSERT_EQ(composed.v.size(), 1024u);
    for (std::size_t i = 0; i < 1024; ++i) EXPECT_NEAR(composed.v[i], sq.v[i], 1e-6f) << i;

    // b first, then a: a = 1 - x after b = x^2 differs from the other order.
    const Lut1 inv = Lut1::from_fn(256, [](float x) { return 1.0f - x; });
    const Lut1 b = Lut1::from_fn(256, [](float x) { return x * x; });
    // At entry 128, b holds 0.50196² ≈ 0.25196, so inv after b gives about 0.74804, while b after
    // inv gives 0.49804² ≈ 0.24804.
    EXPECT_NEAR(Lut1::compose(inv, b).v[128], 1.0f - (128.0f / 255) * (128.0f / 255), 1e-5f);
    EXPECT_NEAR(Lut1::compose(b, inv).v[128], (1.0f - 128.0f / 255) * (1.0f - 128.0f / 255), 1e-5f);

    // Out-of-range entries of b read the ends of a.
    const Lut1 a{{0.25f, 0.5f, 0.75f}};
    const Lut1 probe{{-3.0f, 2.0f, 0.25f, 1.0f}};
    const Lut1 got = Lut1::compose(a, probe);
    EXPECT_EQ(got.v[0], 0.25f);
    EXPECT_EQ(got.v[1], 0.75f);
    // 0.25 × (3 - 1) = 0.5, halfway between the first two entries of a: (0.25 + 0.5) / 2 = 0.375.
    EXPECT_EQ(got.v[2], 0.375f);
    EXPECT_EQ(got.v[3], 0.75f);
    EXPECT_TRUE(std::isnan(a.lookup(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace vm::color
