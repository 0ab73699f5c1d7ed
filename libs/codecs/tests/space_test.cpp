#include <gtest/gtest.h>

#include <cmath>
#include <codecs/space.hpp>

namespace vm::codecs {
namespace {

TEST(Trc, CurveFormulas) {
    EXPECT_FLOAT_EQ(Trc::to_linear(Trc::srgb(), 0.04045f), 0.04045f / 12.92f);
    EXPECT_FLOAT_EQ(Trc::to_linear(Trc::rec709(), 0.081f), std::pow((0.081f + 0.099f) / 1.099f, 2.2222223f));
    EXPECT_FLOAT_EQ(Trc::to_linear(Trc::srgb(), -0.5f), -Trc::to_linear(Trc::srgb(), 0.5f));
    EXPECT_FLOAT_EQ(Trc::to_linear(Trc::table_of({512}), 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(Trc::to_linear(Trc::table_of({0, 65535}), 1.5f), 1.5f);
    EXPECT_FLOAT_EQ(Trc::to_linear(Trc::table_of({0, 65535, 65535}), 0.25f), 0.5f);
    EXPECT_FLOAT_EQ(Trc::to_linear(Trc::table_of({}), 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(Trc::to_linear(Trc::gamma_of(2.0f), 0.5f), 0.25f);
}

TEST(Trc, ParametricByCount) {
    const float x = 0.3f;
    EXPECT_EQ(eval_parametric(std::vector<float>{2.2f, 1.0f}, x), x);
    EXPECT_EQ(eval_parametric(std::vector<float>{1, 2, 3, 4, 5, 6}, x), x);
    EXPECT_FLOAT_EQ(eval_parametric(std::vector<float>{2.0f}, x), 0.09f);
    EXPECT_EQ(eval_parametric(std::vector<float>{2.0f}, 0.0f), 0.0f);
    EXPECT_EQ(eval_parametric(std::vector<float>{2.0f, 0.0f, 0.5f}, x), 0.0f);
    EXPECT_EQ(eval_parametric(std::vector<float>{2.0f, 0.0f, 0.5f, 0.7f}, x), 0.7f);
    EXPECT_FLOAT_EQ(eval_parametric(std::vector<float>{2.0f, 1.0f, -0.5f, 0.1f}, x), 0.1f);  // below -b/a
    // The sRGB curve as a five-parameter function agrees with the built-in one.
    const std::vector<float> srgb{2.4f, 1.0f / 1.055f, 0.055f / 1.055f, 1.0f / 12.92f, 0.04045f};
    for (float v : {0.01f, 0.2f, 0.7f, 1.0f})
        EXPECT_NEAR(eval_parametric(srgb, v), Trc::to_linear(Trc::srgb(), v), 1e-6f);
    const std::vector<float> seven{1.0f, 1.0f, 0.0f, 2.0f, 0.5f, 0.25f, 0.125f};
    EXPECT_FLOAT_EQ(eval_parametric(seven, 0.25f), 0.625f);
    EXPECT_FLOAT_EQ(eval_parametric(seven, 0.75f), 1.0f);
}

TEST(Trc, Tables) {
    const auto lin = Trc::lut16(Trc::parametric({1.00005f}));
    EXPECT_EQ(lin[32768], 32768.0f / 65535.0f);  // identity: no evaluation
    const auto s8 = Trc::lut8(Trc::srgb());
    EXPECT_EQ(s8[255], 1.0f);
    EXPECT_NEAR(s8[188], 0.5029f, 1e-4f);
}

TEST(SourceSpace, RecognizeTolerance) {
    const color::Mat3 srgb = d50_matrix(color::spaces::srgb);
    color::Mat3 near = srgb;
    for (auto& r : near.m)
        for (double& v : r) v += 0.003;
    EXPECT_EQ(recognize(near), NamedSpace::Srgb);
    color::Mat3 off = srgb;
    off.m[1][2] += 0.005;
    EXPECT_EQ(recognize(off), std::nullopt);
    for (NamedSpace n : kNamedSpaces) EXPECT_EQ(recognize(d50_matrix(rgb_space(n))), n);
}

TEST(SourceSpace, ToSpace) {
    const auto rec = SourceSpace::from_named(NamedSpace::Rec2020, SpaceOrigin::Declared);
    EXPECT_EQ(SourceSpace::to_space(rec, color::spaces::rec2020), color::Mat3::identity());
    // Without a name the matrix path gives the same answer as the named path up to rounding.
    auto anon = SourceSpace::from_named(NamedSpace::DisplayP3, SpaceOrigin::Profile);
    const color::Mat3 named = SourceSpace::to_space(anon, color::spaces::rec2020);
    anon.named.reset();
    const color::Mat3 via_pcs = SourceSpace::to_space(anon, color::spaces::rec2020);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(named.m[r][c], via_pcs.m[r][c], 1e-9);
    EXPECT_EQ(SourceSpace::from_named(NamedSpace::AdobeRgb, SpaceOrigin::Declared).trc->at(0),
              Trc::gamma_of(2.19921875f));
}

}  // namespace
}  // namespace vm::codecs
