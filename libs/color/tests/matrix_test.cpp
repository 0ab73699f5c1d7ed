/*
 * Checks the matrix, RGB space, transfer table and OkLab code against hand-worked values,
 * published figures and lcms2. Exact equality is used where the arithmetic is exact or the same
 * float expression is repeated, and a tolerance where rounding enters. The lcms2 tests build
 * profiles with linear tone curves, so that what gets compared is the matrix part alone.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <color/mat3.hpp>
#include <color/perceptual.hpp>
#include <color/space.hpp>
#include <color/transfer.hpp>
#include <limits>

namespace vm::color {
namespace {

// Compares entry by entry; a failure in row 1, column 2 prints "entry 12". A NaN entry fails too,
// since no difference with NaN is within the tolerance.
void expect_near(const Mat3& a, const Mat3& b, double tol) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "entry " << r << c;
    }
}

// Small integers keep the products exact, so EXPECT_EQ is sound here. For v, b swaps the first two
// values to (10, 1, 100) and a then gives (12, 1, 300), the same as ab.
TEST(Mat3, ProductAppliesRightOperandFirst) {
    const Mat3 a{{{{1, 2, 0}, {0, 1, 0}, {0, 0, 3}}}};
    const Mat3 b{{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}}};
    const Mat3 ab = Mat3::mul(a, b);
    // Guards the choice of matrices: if a and b commuted, the test could not tell the operand
    // order.
    EXPECT_NE(ab, Mat3::mul(b, a));
    const std::array<double, 3> v{1, 10, 100};
    EXPECT_EQ(ab.apply(v), a.apply(b.apply(v)));
    EXPECT_EQ(ab, (Mat3{{{{2, 1, 0}, {1, 0, 0}, {0, 0, 3}}}}));
}

TEST(Mat3, SinglePrecisionForms) {
    const Mat3 m{{{{0.1, 0.2, 0.3}, {1.0 / 3, 2.0 / 3, 0}, {1e-8, 0, 1}}}};
    const auto f = Mat3::to_f32(m);
    EXPECT_EQ(f[0], 0.1f);
    // Index 3 is row 1, column 0, which pins the row-major layout; a column-major copy would hold
    // 0.2f there.
    EXPECT_EQ(f[3], static_cast<float>(1.0 / 3));
    EXPECT_EQ(f[6], 1e-8f);
    // The dot product runs in 64-bit and is rounded once: 0.1*1 + 0.2*1 + 0.3*1 in double is
    // 0.6000000000000001, which rounds to 0.6f; summing in float gives a different float.
    const auto out = Mat3::apply_f32(m, {1.0f, 1.0f, 1.0f});
    EXPECT_EQ(out[0], static_cast<float>(0.1 + 0.2 + 0.3));
    EXPECT_EQ(out[1], static_cast<float>(1.0 / 3 + 2.0 / 3));
    // In double the sum is 1.00000001, but neighbouring floats just above 1 are about 1.2e-7
    // apart, so it rounds to 1.0f.
    const auto big = Mat3::apply_f32(Mat3{{{{1, 1, 0}, {0, 1, 0}, {0, 0, 1}}}}, {1.0f, 1e-8f, 0.0f});
    EXPECT_EQ(big[0], 1.0f);
}

TEST(Mat3, SingularInverseIsIdentity) {
    // Row 1 is twice row 0, and the determinant comes to -2 - 4 + 6 = 0 exactly.
    const Mat3 singular{{{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}}};
    EXPECT_EQ(singular.inverse(), Mat3::identity());
    // A regular matrix with determinant 2 * 12 + 1 = 25, to show that the fallback is not taken
    // for ordinary input.
    const Mat3 m{{{{2, 0, 1}, {1, 3, 0}, {0, 1, 4}}}};
    expect_near(Mat3::mul(m, m.inverse()), Mat3::identity(), 1e-15);
}

TEST(RgbSpace, ToXyzAndLuma) {
    const Mat3 m = RgbSpace::to_xyz(spaces::srgb);
    // Equal RGB of 1 must give the white point scaled to Y = 1, which is the condition that fixes
    // the column scales in to_xyz.
    const auto white = m.apply({1, 1, 1});
    EXPECT_NEAR(white[0], 0.3127 / 0.329, 1e-15);
    EXPECT_NEAR(white[1], 1.0, 1e-15);
    EXPECT_NEAR(white[2], (1 - 0.3127 - 0.329) / 0.329, 1e-15);
    // The same white against the customary rounded D65 figures, independent of the formula above.
    EXPECT_NEAR(white[0], 0.9505, 1e-4);
    EXPECT_NEAR(white[2], 1.089, 1e-3);

    const auto srgb = RgbSpace::luma(spaces::srgb);
    EXPECT_NEAR(srgb[0], 0.2126, 1e-4);
    EXPECT_NEAR(srgb[1], 0.7152, 1e-4);
    EXPECT_NEAR(srgb[2], 0.0722, 1e-4);
    // These are the weights that luminance_2020 has as constants, so the test ties the two
    // together.
    const auto rec = RgbSpace::luma(spaces::rec2020);
    EXPECT_NEAR(rec[0], 0.2627, 1e-4);
    EXPECT_NEAR(rec[1], 0.678, 1e-4);
    EXPECT_NEAR(rec[2], 0.0593, 1e-4);

    for (const RgbSpace& s : spaces::all) {
        SCOPED_TRACE(s.name);
        expect_near(Mat3::mul(RgbSpace::from_xyz(s), RgbSpace::to_xyz(s)), Mat3::identity(), 1e-12);
    }
}

TEST(RgbSpace, DegenerateSpaces) {
    // Collinear primaries on the line y = 1/4 (chosen so that every step is exact, and the
    // determinant is exactly 0): unit scales, so to_xyz is the plain primary matrix.
    const RgbSpace flat{"flat", {0.5, 0.25}, {0.25, 0.25}, {0.125, 0.25}, {0.3127, 0.329}};
    // A primary with y = 1/4 becomes (4x, 1, 3 - 4x): x = 0.5 gives the first column (2, 1, 1).
    const Mat3 m = RgbSpace::to_xyz(flat);
    EXPECT_EQ(m, (Mat3{{{{2, 1, 0.5}, {1, 1, 1}, {1, 2, 2.5}}}}));
    // from_xyz inherits the fallback of Mat3::inverse, so the result is the identity although
    // to_xyz is not.
    EXPECT_EQ(RgbSpace::from_xyz(flat), Mat3::identity());
}

TEST(Bradford, IdentityForEqualWhites) {
    // Exact equality holds because equal whites return early, before the rounded cone matrices are
    // multiplied.
    EXPECT_EQ(bradford(0.3127, 0.329, 0.3127, 0.329), Mat3::identity());
    EXPECT_EQ(bradford(0.3457, 0.3585, 0.3457, 0.3585), Mat3::identity());
    for (const RgbSpace& s : spaces::all) {
        // to_space still multiplies from_xyz by to_xyz for one and the same space, so this
        // identity needs a tolerance.
        expect_near(RgbSpace::to_space(s, s), Mat3::identity(), 1e-12);
    }
}

// ---- lcms2 as the independent reference ------------------------------------------------------

cmsCIEXYZ xyz_of(double x, double y) {
    return {x / y, 1.0, (1 - x - y) / y};
}

TEST(Bradford, MatchesLittleCms) {
    const double whites[][2] = {
        {0.3127, 0.329}, {0.3457, 0.3585}, {0.44757, 0.40745}, {0.28, 0.29}, {0.5269, 0.4133}};
    // Pairs of the same white are included, which sets the early identity return against lcms2's
    // computed result.
    for (const auto& from : whites) {
        for (const auto& to : whites) {
            const Mat3 ours = bradford(from[0], from[1], to[0], to[1]);
            const cmsCIEXYZ src = xyz_of(from[0], from[1]);
            const cmsCIEXYZ dst = xyz_of(to[0], to[1]);
            for (int c = 0; c < 3; ++c) {
                // Adapting the unit vector c yields column c of the lcms2 matrix, so three calls
                // recover all nine entries.
                const cmsCIEXYZ unit{c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0};
                cmsCIEXYZ col;
                ASSERT_TRUE(cmsAdaptToIlluminant(&col, &src, &dst, &unit));
                EXPECT_NEAR(ours.m[0][c], col.X, 1e-12);
                EXPECT_NEAR(ours.m[1][c], col.Y, 1e-12);
                EXPECT_NEAR(ours.m[2][c], col.Z, 1e-12);
            }
        }
    }
}

// Makes an RGB profile with the primaries and white of s. The caller owns the handle and must
// close it with cmsCloseProfile.
cmsHPROFILE linear_profile(const RgbSpace& s) {
    const cmsCIExyY white{s.white.x, s.white.y, 1.0};
    const cmsCIExyYTRIPLE prim{
        {s.red.x, s.red.y, 1.0}, {s.green.x, s.green.y, 1.0}, {s.blue.x, s.blue.y, 1.0}};
    // Gamma 1.0 leaves channel values unchanged, so colours passing through the profile are
    // affected by its matrix alone.
    cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {lin, lin, lin};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    // One curve serves all three channels and is freed once; the profile keeps its own copy.
    cmsFreeToneCurve(lin);
    return p;
}

TEST(RgbSpace, ColorantsMatchLittleCms) {
    // lcms2 stores the primaries adapted to its D50 connection space with Bradford.
    cmsCIExyY d50;
    // The white is taken from lcms2's own constant. The rounded pair 0.3457, 0.3585 differs from
    // it by some 4e-5, far more than the 1e-9 allowed below.
    cmsXYZ2xyY(&d50, cmsD50_XYZ());
    for (const RgbSpace& s : spaces::all) {
        SCOPED_TRACE(s.name);
        cmsHPROFILE p = linear_profile(s);
        ASSERT_NE(p, nullptr);
        // to_xyz acts first and the adaptation to D50 second, matching the form in which the tags
        // are stored.
        const Mat3 ours = Mat3::mul(bradford(s.white.x, s.white.y, d50.x, d50.y), RgbSpace::to_xyz(s));
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c) {
            // The pointer refers to data owned by the profile, so it must be used before
            // cmsCloseProfile.
            const auto* col = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
            ASSERT_NE(col, nullptr);
            EXPECT_NEAR(ours.m[0][c], col->X, 1e-9);
            EXPECT_NEAR(ours.m[1][c], col->Y, 1e-9);
            EXPECT_NEAR(ours.m[2][c], col->Z, 1e-9);
        }
        cmsCloseProfile(p);
    }
}

TEST(RgbSpace, ToSpaceMatchesLittleCmsTransforms) {
    struct {
        const RgbSpace& src;
        const RgbSpace& dst;
    } pairs[] = {{spaces::srgb, spaces::rec2020},       {spaces::srgb, spaces::prophoto},
                 {spaces::display_p3, spaces::rec2020}, {spaces::adobe_rgb, spaces::prophoto},
                 {spaces::srgb, spaces::display_p3},    {spaces::prophoto, spaces::prophoto}};
    // Colours stay within 0..1; the last two are neutral and must remain so under white-to-white
    // adaptation.
    const double colours[][3] = {{0.2, 0.5, 0.8}, {0.9, 0.1, 0.3}, {0.5, 0.5, 0.5}, {1, 1, 1}};
    for (const auto& pr : pairs) {
        SCOPED_TRACE(std::string(pr.src.name) + " -> " + std::string(pr.dst.name));
        cmsHPROFILE a = linear_profile(pr.src);
        cmsHPROFILE b = linear_profile(pr.dst);
        // Relative colorimetric intent maps white to white, as to_space does. NOOPTIMIZE keeps
        // lcms2 from replacing its stages with a precomputed shortcut.
        cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGB_DBL, b, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(t, nullptr);
        const Mat3 ours = RgbSpace::to_space(pr.src, pr.dst);
        for (const auto& c : colours) {
            double ref[3];
            cmsDoTransform(t, c, ref, 1);
            const auto got = ours.apply({c[0], c[1], c[2]});
            // lcms2 evaluates this pipeline in single precision, so the tolerance is much wider
            // than in the double-only tests.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], ref[i], 2e-6) << i;
        }
        cmsDeleteTransform(t);
        cmsCloseProfile(a);
        cmsCloseProfile(b);
    }
}

TEST(RgbSpace, ToSpaceAdaptsAndRoundTrips) {
    const Mat3 there = RgbSpace::to_space(spaces::prophoto, spaces::rec2020);
    const Mat3 back = RgbSpace::to_space(spaces::rec2020, spaces::prophoto);
    // The right operand acts first: ProPhoto to Rec.2020, then back again.
    expect_near(Mat3::mul(back, there), Mat3::identity(), 1e-12);
    // ProPhoto's white lands on Rec.2020's white: the adaptation is part of the matrix.
    const auto white = there.apply({1, 1, 1});
    for (double v : white) EXPECT_NEAR(v, 1.0, 1e-12);
    // Without adaptation the white would be tinted.
    const auto raw =
        Mat3::mul(RgbSpace::from_xyz(spaces::rec2020), RgbSpace::to_xyz(spaces::prophoto)).apply({1, 1, 1});
    // ProPhoto's D50 white has Z near 0.825 against 1.089 for D65, so the missing adaptation shows
    // clearly in blue.
    EXPECT_GT(std::fabs(raw[2] - 1.0), 0.1);
}

// ---- transfer tables -------------------------------------------------------------------------

TEST(Transfer, DecodeTable) {
    const auto& dec = transfer::dec_lut();
    EXPECT_EQ(dec[0], 0.0f);
    EXPECT_EQ(dec[255], 1.0f);
    EXPECT_EQ(dec[10], (10.0f / 255.0f) / 12.92f);  // 0.0392 is on the linear segment
    // Code 11 is about 0.0431, just past the 0.04045 threshold, so codes 10 and 11 cover both
    // sides of the switch.
    EXPECT_NEAR(dec[11], std::pow((11.0 / 255 + 0.055) / 1.055, 2.4), 1e-7);
    EXPECT_NEAR(dec[188], 0.5029, 1e-4);
    // Strict growth means that no two codes share a linear value, which the round trip in the
    // encode test depends on.
    for (int i = 1; i < 256; ++i) EXPECT_GT(dec[i], dec[i - 1]) << i;
    // The same address shows that the table is built once and shared.
    EXPECT_EQ(&dec, &transfer::dec_lut());
}

TEST(Transfer, EncodeTable) {
    const auto& enc = transfer::enc_lut();
    EXPECT_EQ(enc[0], 0);
    EXPECT_EQ(enc[16383], 255);
    // sqrt(0.5) * 16383 is about 11584.53, which rounds to 11585. The curve there gives about
    // 187.5 just above the half, hence code 188.
    EXPECT_EQ(transfer::enc_index(0.5f), 11585);
    EXPECT_EQ(transfer::encode(0.5f), 188);
    EXPECT_EQ(transfer::enc_index(2.0f), 16383);
    EXPECT_EQ(transfer::enc_index(-1.0f), 0);
    EXPECT_EQ(transfer::enc_index(std::numeric_limits<float>::quiet_NaN()), 0);
    // Equality is allowed because 16384 entries share 256 codes.
    for (int i = 1; i < transfer::kEncSize; ++i) EXPECT_GE(enc[i], enc[i - 1]) << i;
    // Decoding then encoding every code gives the code back.
    for (int code = 0; code < 256; ++code) {
        // Fails if the index steps are too coarse anywhere, above all in the dark range, where
        // neighbouring codes lie closest in linear value.
        EXPECT_EQ(transfer::encode(transfer::dec_lut()[code]), code) << code;
    }
}

TEST(Luminance2020, Weights) {
    EXPECT_EQ(luminance_2020({1, 0, 0}), 0.2627f);
    EXPECT_EQ(luminance_2020({0, 1, 0}), 0.678f);
    EXPECT_EQ(luminance_2020({0, 0, 1}), 0.0593f);
    // Repeats the function's own expression in float and in the same order, so that rounding
    // matches too. The input of 2.0 shows that values above 1 are not clamped.
    EXPECT_EQ(luminance_2020({0.5f, 0.25f, 2.0f}), 0.2627f * 0.5f + 0.678f * 0.25f + 0.0593f * 2.0f);
    EXPECT_NEAR(luminance_2020({1, 1, 1}), 1.0f, 1e-6f);
}

// ---- OkLab -----------------------------------------------------------------------------------

std::array<double, 3> mul9(const std::array<float, 9>& m, const std::array<double, 3>& v) {
    // Reads the nine floats row by row, as Mat3::to_f32 writes them, and accumulates in double.
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

TEST(OkLab, PublishedTestVectors) {
    // Björn Ottosson's table of XYZ (D65) -> OkLab values.
    struct {
        std::array<double, 3> xyz, lab;
    } table[] = {
        {{0.950, 1.000, 1.089}, {1.000, 0.000, 0.000}},
        {{1.000, 0.000, 0.000}, {0.450, 1.236, -0.019}},
        {{0.000, 1.000, 0.000}, {0.922, -0.671, 0.263}},
        {{0.000, 0.000, 1.000}, {0.153, -1.415, -0.449}},
    };
    const auto& ok = perceptual::mats();
    // The table starts from XYZ while rgb_to_lms expects linear Rec.2020, so the rows are
    // converted first; some of the resulting RGB values are negative.
    const Mat3 xyz_to_rgb = RgbSpace::from_xyz(spaces::rec2020);
    for (const auto& row : table) {
        const auto rgb = xyz_to_rgb.apply(row.xyz);
        auto lms = mul9(ok.rgb_to_lms, rgb);
        // std::cbrt keeps the sign. XYZ (0, 0, 1) has a first LMS value near -0.129, for which
        // std::pow with a fractional exponent returns NaN.
        for (double& v : lms) v = std::cbrt(v);
        const auto lab = mul9(ok.lms_to_lab, lms);
        // The table has three decimals, so its rounding alone accounts for up to 5e-4.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(lab[i], row.lab[i], 6e-4) << i;

        // And back.
        auto lms2 = mul9(ok.lab_to_lms, lab);
        // Cubing undoes the cube root and keeps the sign, so negative values survive the way back.
        for (double& v : lms2) v = v * v * v;
        const auto rgb2 = mul9(ok.lms_to_rgb, lms2);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb2[i], rgb[i], 1e-5) << i;
    }
}

TEST(OkLab, SharedRecordAndCopy) {
    const auto& a = perceptual::mats();
    // mats() must return the same object on repeated calls, whereas b below is a separate copy
    // with equal content.
    EXPECT_EQ(&a, &perceptual::mats());
    const auto b = perceptual::oklab_matrices();
    EXPECT_EQ(a.rgb_to_lms, b.rgb_to_lms);
    EXPECT_EQ(a.lms_to_rgb, b.lms_to_rgb);
    EXPECT_EQ(a.lms_to_lab, b.lms_to_lab);
    EXPECT_EQ(a.lab_to_lms, b.lab_to_lms);
    // First entry of one table and last of the other: this catches the two being swapped in the
    // record, which the comparisons above cannot.
    EXPECT_EQ(a.lms_to_lab[0], 0.2104542553f);
    EXPECT_EQ(a.lab_to_lms[8], -1.2914855480f);
}

}  // namespace
}  // namespace vm::color
