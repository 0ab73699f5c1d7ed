/*
 * Tests conversions and arithmetic that stop at the limits of the result type instead of
 * overflowing. Casts drop the fraction toward zero, map NaN to 0 and clamp out-of-range values to
 * the nearest limit. Products and sums stop at UINT64_MAX.
 */
#include <gtest/gtest.h>

#include <base/cast.hpp>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using vm::base::saturating_cast;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, SixtyFourBit) {
    const struct {
        double in;
        std::int64_t i64;
        // INT64_MAX has no exact double and rounds up to 2^63, so a cast that compares with
        // "greater than" would let 2^63 through. That value is out of range for the signed type
        // but fits the unsigned one. The same happens at 2^64 for UINT64_MAX.
        std::uint64_t u64;
    } cases[] = {
        {kNan, 0, 0},
        {kInf, INT64_MAX, UINT64_MAX},
        {-kInf, INT64_MIN, 0},
        {-0.5, 0, 0},
        {-1.5, -1, 0},
        {2.9, 2, 2},
        {-2.9, -2, 0},
        {9223372036854775808.0, INT64_MAX, 9223372036854775808ull},    // 2^63
        {-9223372036854775808.0, INT64_MIN, 0},                        // -2^63
        {18446744073709551616.0, INT64_MAX, UINT64_MAX},               // 2^64
        {18446744073709549568.0, INT64_MAX, 18446744073709549568ull},  // largest double below 2^64
        {1e300, INT64_MAX, UINT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturating_cast<std::int64_t>(c.in), c.i64) << c.in;
        EXPECT_EQ(saturating_cast<std::uint64_t>(c.in), c.u64) << c.in;
    }
}

TEST(SaturatingCast, NarrowTypesAndFloatSources) {
    // Truncation alone brings this to INT32_MAX, while the next line needs the clamp.
    EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.5), INT32_MAX);
    EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0), INT32_MAX);
    EXPECT_EQ(saturating_cast<std::int32_t>(-2147483648.9), INT32_MIN);
    // As a float, INT32_MAX itself rounds to 2^31, so this sits right on the rounded limit.
    EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0f), INT32_MAX);
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.99), 255);
    EXPECT_EQ(saturating_cast<std::uint8_t>(256.0f), 255);
    EXPECT_EQ(saturating_cast<std::int8_t>(-129.0), -128);
    EXPECT_EQ(saturating_cast<std::int16_t>(std::nanf("")), 0);
    EXPECT_EQ(saturating_cast<std::uint16_t>(-std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(saturating_cast<std::uint64_t>(std::numeric_limits<float>::max()), UINT64_MAX);
    // Also requires the cast to be usable in constant expressions.
    static_assert(saturating_cast<std::int32_t>(-7.9) == -7);
}

TEST(SaturatingArithmetic, SixtyFourBitLimits) {
    const struct {
        // UINT64_MAX is odd, so doubling its half gives UINT64_MAX - 1 and still fits. One more in
        // the half gives 2^64, the first product that saturates. Likewise 2^32 * 2^31 fits and
        // 2^32 * 2^32 does not.
        std::uint64_t a, b, product, sum;
    } cases[] = {
        {0, 0, 0, 0},
        {0, UINT64_MAX, 0, UINT64_MAX},
        {1, UINT64_MAX, UINT64_MAX, UINT64_MAX},
        {2, UINT64_MAX / 2, UINT64_MAX - 1, UINT64_MAX / 2 + 2},
        {2, UINT64_MAX / 2 + 1, UINT64_MAX, UINT64_MAX / 2 + 3},
        {UINT64_MAX - 1, 1, UINT64_MAX - 1, UINT64_MAX},
        {UINT64_MAX - 1, 2, UINT64_MAX, UINT64_MAX},
        {std::uint64_t{1} << 32, std::uint64_t{1} << 31, std::uint64_t{1} << 63,
         (std::uint64_t{1} << 32) + (std::uint64_t{1} << 31)},
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, UINT64_MAX, std::uint64_t{1} << 33},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX},
    };
    // Both operand orders are tried, since an overflow check that divides by one operand treats
    // the two differently, above all when one is zero.
    for (const auto& c : cases) {
        EXPECT_EQ(vm::base::saturating_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
        EXPECT_EQ(vm::base::saturating_mul(c.b, c.a), c.product) << c.b << " * " << c.a;
        EXPECT_EQ(vm::base::saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(vm::base::saturating_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
    }
    static_assert(vm::base::saturating_mul(3, 5) == 15);
}

}  // namespace
