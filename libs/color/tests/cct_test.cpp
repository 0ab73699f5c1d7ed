#include <gtest/gtest.h>

#include <cmath>
#include <color/cct.hpp>
#include <limits>

namespace vm::color {
namespace {

TEST(Cct, TemperatureToChromaticity) {
    struct {
        double temp, x, y;
    } table[] = {{2000, 0.5269, 0.4133}, {6500, 0.3135, 0.3237}, {10000, 0.2807, 0.2883}};
    for (const auto& row : table) {
        const Xy c = cct::temp_tint_to_xy(row.temp, 0);
        EXPECT_NEAR(c.x, row.x, 5e-5) << row.temp;
        EXPECT_NEAR(c.y, row.y, 5e-5) << row.temp;
    }
    // Positive tint moves toward larger v, the green side.
    const cct::Uv neutral = cct::xy_to_uv(cct::temp_tint_to_xy(5000, 0));
    const cct::Uv green = cct::xy_to_uv(cct::temp_tint_to_xy(5000, 30));
    EXPECT_GT(green.v, neutral.v);
    EXPECT_NEAR(std::hypot(green.u - neutral.u, green.v - neutral.v), 30.0 / 3000, 1e-12);
}

TEST(Cct, ChromaticityToTemperature) {
    struct {
        const char* what;
        double x, y, temp, tint;
    } table[] = {{"D65", 0.3127, 0.329, 6502, 9.5}, {"D50", 0.3457, 0.3585, 4997, 9.5}};
    for (const auto& row : table) {
        const auto tt = cct::xy_to_temp_tint(row.x, row.y);
        EXPECT_NEAR(tt.temp, row.temp, 1.0) << row.what;
        EXPECT_NEAR(tt.tint, row.tint, 0.1) << row.what;
    }
}

TEST(Cct, RoundTrips) {
    struct {
        double temp, tint;
    } table[] = {{5000, 20}, {2500, -30},  {1800, 10}, {3300, 0},  {6500, -5},
                 {9000, 40}, {16000, -12}, {24000, 3}, {35000, 8}, {48000, -2}};
    for (const auto& row : table) {
        const Xy c = cct::temp_tint_to_xy(row.temp, row.tint);
        const auto tt = cct::xy_to_temp_tint(c.x, c.y);
        // The tint is laid off along a chord normal while the search finds the nearest locus point,
        // so large tints on the curved locus come back a little off; 2e-4 mired at most.
        const double tol_k = row.temp == 5000 ? 1e-3 : 2e-4 * row.temp * row.temp / 1e6;
        EXPECT_NEAR(tt.temp, row.temp, tol_k) << row.temp;
        EXPECT_NEAR(tt.tint, row.tint, 1e-6) << row.temp;
    }
}

TEST(Cct, SearchStaysWithinItsRange) {
    // On the locus far beyond 50000 K: held at the search limit.
    const Xy hot = cct::uv_to_xy(cct::locus_uv(200000));
    EXPECT_NEAR(cct::xy_to_temp_tint(hot.x, hot.y).temp, 50000, 1e-6);
    // Far below 1000 K on the continued locus: 1000 K at most.
    const Xy cold = cct::uv_to_xy(cct::locus_uv(1000));
    EXPECT_NEAR(cct::xy_to_temp_tint(cold.x, cold.y).temp, 1000, 1e-3);
    // Nonsense input still reports a temperature inside the range.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Xy c : {Xy{nan, 0.3}, Xy{0.0, 0.0}, Xy{0.9, 0.9}, Xy{-5, 2}}) {
        const double t = cct::xy_to_temp_tint(c.x, c.y).temp;
        EXPECT_GE(t, 1000);
        EXPECT_LE(t, 50000);
    }
}

TEST(Cct, TintHasNoEffectBelowTheFloor) {
    const Xy a = cct::temp_tint_to_xy(800, 30);
    const Xy b = cct::temp_tint_to_xy(800, 0);
    EXPECT_EQ(a, b);
    // NaN and low temperatures read the locus at 1000 K.
    const cct::Uv floor = cct::locus_uv(1000);
    const cct::Uv n = cct::locus_uv(std::numeric_limits<double>::quiet_NaN());
    const cct::Uv low = cct::locus_uv(300);
    EXPECT_EQ(n.u, floor.u);
    EXPECT_EQ(n.v, floor.v);
    EXPECT_EQ(low.u, floor.u);
    EXPECT_EQ(low.v, floor.v);
    // Just above the floor the tint works again.
    EXPECT_NE(cct::temp_tint_to_xy(1100, 30), cct::temp_tint_to_xy(1100, 0));
}

TEST(Cct, LocusIsContinuousAtTheJoins) {
    for (double join : {1667.0, 25000.0}) {
        const cct::Uv below = cct::locus_uv(std::nextafter(join, 0.0));
        const cct::Uv above = cct::locus_uv(std::nextafter(join, 1e9));
        EXPECT_NEAR(below.u, above.u, 1e-12) << join;
        EXPECT_NEAR(below.v, above.v, 1e-12) << join;
    }
    // The anchors of the continuation are the formula's own values.
    const Xy at_1667 = cct::uv_to_xy(cct::locus_uv(1667));
    EXPECT_NEAR(at_1667.x, 0.5646383046146513, 1e-15);
    EXPECT_NEAR(at_1667.y, 0.40288714347586374, 1e-15);
    const Xy at_24500 = cct::uv_to_xy(cct::locus_uv(24500));
    EXPECT_NEAR(at_24500.x, 0.25278164363997996, 1e-15);
    EXPECT_NEAR(at_24500.y, 0.25267875572454235, 1e-15);
}

void expect_identity(const Mat3& m, double tol) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.m[r][c], r == c ? 1.0 : 0.0, tol);
    }
}

TEST(Cct, WhiteBalanceMatrix) {
    for (const RgbSpace& s : spaces::all) {
        SCOPED_TRACE(s.name);
        expect_identity(cct::wb_matrix(s, s.white.x, s.white.y), 1e-12);

        // A neutral surface under a 3200 K, slightly magenta light becomes the space's white.
        const Xy light = cct::temp_tint_to_xy(3200, -8);
        const auto rgb =
            RgbSpace::from_xyz(s).apply({light.x / light.y, 1.0, (1 - light.x - light.y) / light.y});
        const auto out = cct::wb_matrix(s, light.x, light.y).apply(rgb);
        for (double v : out) EXPECT_NEAR(v, 1.0, 1e-12);
    }
}

}  // namespace
}  // namespace vm::color
