#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <pipeline/output.hpp>

namespace vm::pipeline {
namespace {

TEST(OutputSpaceParse, Table) {
    const struct {
        const char* text;
        std::optional<OutputSpace> want;
    } cases[] = {
        {"sRGB", OutputSpace::Srgb},
        {"Display P3", OutputSpace::DisplayP3},
        {"display-p3", OutputSpace::DisplayP3},
        {"P 3", OutputSpace::DisplayP3},
        {"Adobe RGB (1998)", OutputSpace::AdobeRgb},
        {"Wide Gamut RGB", OutputSpace::AdobeRgb},
        {"adobeRgb", OutputSpace::AdobeRgb},
        {"ProPhoto RGB", OutputSpace::ProPhoto},
        {"ROMM RGB", OutputSpace::ProPhoto},
        {"Rec. 2020", OutputSpace::Rec2020},
        {"BT.2020", OutputSpace::Rec2020},
        {"ITU-R 2020", OutputSpace::Rec2020},
        {"", std::nullopt},
        {"XYZ", std::nullopt},
        {"sRGB IEC61966-2.1", std::nullopt},
        {"s\xc3\xa9RGB", OutputSpace::Srgb},  // non-ASCII characters are dropped
    };
    for (const auto& c : cases) EXPECT_EQ(parse_output_space(c.text), c.want) << c.text;
    for (std::size_t i = 0; i < kOutputSpaceNames.size(); ++i) {
        EXPECT_EQ(output_space_from_name(kOutputSpaceNames[i]), static_cast<OutputSpace>(i));
        EXPECT_EQ(output_space_name(static_cast<OutputSpace>(i)), kOutputSpaceNames[i]);
    }
    EXPECT_EQ(output_space_from_name("SRGB"), std::nullopt);
}

TEST(OutputTrc, ClampsAndRoundTrips) {
    for (const auto s :
         {OutputSpace::Srgb, OutputSpace::AdobeRgb, OutputSpace::ProPhoto, OutputSpace::Rec2020}) {
        const OutputTrc c = OutputTrc::of(s);
        EXPECT_EQ(OutputTrc::encode(c, -0.5f), 0.0f);
        EXPECT_EQ(OutputTrc::encode(c, 1.5f), OutputTrc::encode(c, 1.0f));
        EXPECT_NEAR(OutputTrc::encode(c, 1.0f), 1.0f, 1e-6f);
        EXPECT_EQ(OutputTrc::encode(c, std::numeric_limits<float>::quiet_NaN()), 0.0f);
        for (int i = 0; i <= 1000; ++i) {
            const float x = static_cast<float>(i) / 1000.0f;
            EXPECT_NEAR(OutputTrc::decode(c, OutputTrc::encode(c, x)), x, 2e-6f + 2e-6f * x)
                << int(s) << " " << x;
        }
    }
    EXPECT_EQ(OutputTrc::of(OutputSpace::AdobeRgb).gamma, 2.19921875f);
    EXPECT_EQ(OutputTrc::of(OutputSpace::ProPhoto).gamma, 1.8f);
    EXPECT_EQ(OutputTrc::of(OutputSpace::DisplayP3).kind, OutputTrc::Kind::Srgb);
}

// Which segment each curve takes at its breakpoint: ≤ for sRGB, < for Rec.709.
TEST(OutputTrc, Breakpoints) {
    const OutputTrc srgb = OutputTrc::of(OutputSpace::Srgb), rec = OutputTrc::of(OutputSpace::Rec2020);
    EXPECT_EQ(OutputTrc::encode(srgb, 0.0031308f), 12.92f * 0.0031308f);
    EXPECT_EQ(OutputTrc::encode(rec, 0.018f), 1.099f * std::pow(0.018f, 0.45f) - 0.099f);
    EXPECT_EQ(OutputTrc::decode(srgb, 0.04045f), 0.04045f / 12.92f);
    EXPECT_EQ(OutputTrc::decode(rec, 0.081f), std::pow((0.081f + 0.099f) / 1.099f, 2.2222223f));
}

TEST(ProofParams, Spaces) {
    const ProofParams s = proof_params(Proof{OutputSpace::Srgb, true, false}, OutputSpace::Srgb);
    EXPECT_EQ(s.proof_luma, (std::array<float, 3>{0.2126f, 0.7152f, 0.0722f}));
    EXPECT_TRUE(s.proof.display_warning);
    // sRGB → sRGB is the identity.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(s.proof_to_out[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-6f);
    const ProofParams p = proof_params(Proof{OutputSpace::ProPhoto}, OutputSpace::Srgb);
    const auto l = color::RgbSpace::luma(color::spaces::prophoto);
    EXPECT_EQ(p.proof_luma[1], static_cast<float>(l[1]));
    // Working white → proofed white (D65 adapted to D50) stays white.
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(p.to_proof[r * 3] + p.to_proof[r * 3 + 1] + p.to_proof[r * 3 + 2], 1.0f, 1e-5f);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(p.proof_to_out[r * 3] + p.proof_to_out[r * 3 + 1] + p.proof_to_out[r * 3 + 2], 1.0f,
                    1e-5f);
}

TEST(DeepImage, ToRgba8) {
    DeepImage f;
    f.format = DeepImage::Format::F32;
    f.width = 4;
    f.height = 1;
    f.f32 = {2.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 0.22f, -1.0f, 0.5f, 0.5f, 0.5f};
    const auto im = DeepImage::to_rgba8(f);
    ASSERT_EQ(im.width, 4u);
    EXPECT_EQ(im.pixels[0], (raster::Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(im.pixels[1], (raster::Rgba8{255, 129, 0, 255}));  // linear 0.22 encodes to 0.5064
    EXPECT_EQ(im.pixels[2], (raster::Rgba8{188, 188, 188, 255}));
    EXPECT_EQ(im.pixels[3], (raster::Rgba8{0, 0, 0, 0}));  // no samples left: untouched
    DeepImage u;
    u.width = 2;
    u.height = 1;
    u.u16 = {65535, 128, 32768, 0, 0, 0};
    const auto v = DeepImage::to_rgba8(u);
    EXPECT_EQ(v.pixels[0], (raster::Rgba8{255, 0, 128, 255}));
    EXPECT_EQ(v.pixels[1], (raster::Rgba8{0, 0, 0, 255}));
}

}  // namespace
}  // namespace vm::pipeline
