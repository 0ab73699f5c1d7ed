/*
 * Checks how numbers are written with three decimals and an exponent, and with four fixed
 * decimals.
 */
#include <gtest/gtest.h>

#include <denoise/number_text.hpp>
#include <limits>

namespace {

TEST(DenoiseNumberText, ExponentAndFixedForms) {
    // Rounding can carry into the exponent: 9.9996 becomes 10.000 at three decimals, so it is
    // written 1.000e1. A small negative number keeps its sign in the fixed form even when its
    // digits are all zero.
    const struct {
        double value;
        const char* exp3;
        const char* fixed4;
    } rows[] = {
        {1.15, "1.150e0", "1.1500"},
        {0.005, "5.000e-3", "0.0050"},
        {0.0, "0.000e0", "0.0000"},
        {12346.0, "1.235e4", "12346.0000"},
        {-2.5e-10, "-2.500e-10", "-0.0000"},
        {1e100, "1.000e100",
         "100000000000000001590289110975991804683608085639452813897813275577478387721703810608134699858568151"
         "04.0000"},
        {9.9996, "1.000e1", "9.9996"},
        {0.028867, "2.887e-2", "0.0289"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
        {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vm::denoise::exp3(row.value), row.exp3) << row.value;
        EXPECT_EQ(vm::denoise::fixed4(row.value), row.fixed4) << row.value;
    }
}

}  // namespace
