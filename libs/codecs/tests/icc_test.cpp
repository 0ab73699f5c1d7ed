#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <codecs/icc.hpp>
#include <map>

#include "test_support.hpp"

namespace vm::codecs {
namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

TEST(IccParse, SampleProfiles) {
    const struct {
        const char* file;
        icc::ProfileColour colour;
        int kind;  // variant index: 0 MatrixTrc, 1 GrayTrc, 2 NoModel
        std::optional<NamedSpace> named;
    } rows[] = {
        {"icc/sRGB-v4.icc", icc::ProfileColour::Rgb, 0, NamedSpace::Srgb},
        {"icc/sRGB-v2-micro.icc", icc::ProfileColour::Rgb, 0, NamedSpace::Srgb},
        {"icc/DisplayP3-v4.icc", icc::ProfileColour::Rgb, 0, NamedSpace::DisplayP3},
        {"icc/AdobeRGBCompat-v4.icc", icc::ProfileColour::Rgb, 0, NamedSpace::AdobeRgb},
        {"icc/ProPhoto-v4.icc", icc::ProfileColour::Rgb, 0, NamedSpace::ProPhoto},
        {"icc/Rec2020-v4.icc", icc::ProfileColour::Rgb, 0, NamedSpace::Rec2020},
        {"icc/sGrey-v4.icc", icc::ProfileColour::Gray, 1, std::nullopt},
        {"icc/USWebCoatedSWOP.icc", icc::ProfileColour::Cmyk, 2, std::nullopt},
    };
    for (const auto& r : rows) {
        const auto bytes = test::sample(r.file);
        if (!bytes) GTEST_SKIP() << "sample " << r.file << " is not installed";
        const auto info = icc::parse(*bytes);
        ASSERT_TRUE(info) << r.file;
        EXPECT_EQ(info->colour, r.colour) << r.file;
        EXPECT_EQ(static_cast<int>(info->kind.index()), r.kind) << r.file;
        EXPECT_EQ(info->named, r.named) << r.file;
    }
    EXPECT_FALSE(icc::parse(std::vector<std::uint8_t>(100, 7)));
}

// A written profile with one tag's raw bytes replaced, for the refusal cases.
std::vector<std::uint8_t> with_tag(std::vector<std::uint8_t> b, std::uint32_t sig,
                                   std::vector<std::uint8_t> data) {
    const std::uint32_t n = be32(b, 128);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t at = 132 + 12 * i;
        if (be32(b, at) != sig) continue;
        const std::uint32_t off = be32(b, at + 4), size = be32(b, at + 8);
        data.resize(size, 0);
        std::copy(data.begin(), data.end(), b.begin() + off);
    }
    return b;
}

TEST(IccParse, RefusedModels) {
    const auto srgb = icc::write_named(NamedSpace::Srgb);
    ASSERT_FALSE(srgb.empty());
    ASSERT_EQ(icc::parse(srgb)->named, NamedSpace::Srgb);
    // A blue colorant of (0, 0, 0).
    std::vector<std::uint8_t> xyz{'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
    xyz.resize(20, 0);
    const auto no_blue = with_tag(srgb, 0x6258595A /* bXYZ */, xyz);
    ASSERT_TRUE(icc::parse(no_blue));
    EXPECT_EQ(icc::parse(no_blue)->kind.index(), 2u);
    // A parametric curve of an unknown function type (its parameter count fits no model).
    std::vector<std::uint8_t> para{'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0};
    const auto bad_curve = with_tag(srgb, 0x72545243 /* rTRC */, para);
    ASSERT_TRUE(icc::parse(bad_curve));
    EXPECT_EQ(icc::parse(bad_curve)->kind.index(), 2u);
}

TEST(IccWrite, StableAlignedShared) {
    const auto a = icc::write_named(NamedSpace::Srgb);
    const auto b = icc::write_named(NamedSpace::Srgb);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(be32(a, 0), a.size());
    EXPECT_EQ(a.size() % 4, 0u);
    for (std::size_t i = 24; i < 36; ++i) EXPECT_EQ(a[i], 0);
    for (std::size_t i = 84; i < 100; ++i) EXPECT_EQ(a[i], 0);
    const std::uint32_t n = be32(a, 128);
    std::map<std::uint32_t, std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(be32(a, 132 + 12 * i + 4) % 4, 0u);
        offsets[be32(a, 132 + 12 * i)] = be32(a, 132 + 12 * i + 4);
    }
    EXPECT_EQ(offsets.at(0x72545243), offsets.at(0x67545243));  // rTRC and gTRC share their data
    EXPECT_EQ(offsets.at(0x72545243), offsets.at(0x62545243));
}

std::string description(const std::vector<std::uint8_t>& bytes) {
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (p == nullptr) return "<unreadable>";
    char buf[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", buf, sizeof buf);
    cmsCloseProfile(p);
    return buf;
}

TEST(IccWrite, DescriptionsAndCurves) {
    const auto lin = icc::write_matrix_trc(color::spaces::rec2020, Trc::linear());
    EXPECT_EQ(description(lin), "Rec.2020 (linear)");
    const auto li = icc::parse(lin);
    ASSERT_TRUE(li);
    EXPECT_EQ(std::get<icc::MatrixTrc>(li->kind).curves[0], Trc::parametric({1.0f}));
    EXPECT_EQ(li->named, NamedSpace::Rec2020);

    const auto adobe = icc::write_named(NamedSpace::AdobeRgb);
    EXPECT_EQ(description(adobe), "Adobe RGB (1998) compatible");
    const auto ai = icc::parse(adobe);
    ASSERT_TRUE(ai);
    const Trc& c = std::get<icc::MatrixTrc>(ai->kind).curves[2];
    ASSERT_EQ(c.kind, Trc::Kind::Parametric);
    ASSERT_EQ(c.params.size(), 1u);
    EXPECT_NEAR(c.params[0], 2.19921875f, 1.0f / 65536);
    EXPECT_EQ(ai->named, NamedSpace::AdobeRgb);
    for (NamedSpace n : kNamedSpaces) EXPECT_EQ(icc::parse(icc::write_named(n))->named, n);
}

// The curve a named space's profile is written with is the curve its samples are decoded with, on every
// channel and across the whole range.
TEST(IccWrite, CurveOfTheSpaceIsTheDecodingCurve) {
    constexpr int kSteps = 4096;
    constexpr float kTolerance = 2e-5f;
    for (NamedSpace n : kNamedSpaces) {
        const auto info = icc::parse(icc::write_named(n));
        ASSERT_TRUE(info) << rgb_space(n).name;
        const auto* model = std::get_if<icc::MatrixTrc>(&info->kind);
        ASSERT_NE(model, nullptr) << rgb_space(n).name;
        const SourceSpace decoded = SourceSpace::from_named(n, SpaceOrigin::Declared);
        ASSERT_TRUE(decoded.trc) << rgb_space(n).name;
        for (std::size_t c = 0; c < 3; ++c) {
            float worst = 0.0f;
            float worst_at = 0.0f;
            for (int i = 0; i <= kSteps; ++i) {
                const float x = static_cast<float>(i) / kSteps;
                const float d =
                    std::abs(Trc::to_linear(model->curves[c], x) - Trc::to_linear((*decoded.trc)[c], x));
                if (d > worst) {
                    worst = d;
                    worst_at = x;
                }
            }
            EXPECT_LE(worst, kTolerance) << rgb_space(n).name << " channel " << c << " at " << worst_at;
        }
    }
}

// The chromaticity tag carries each space's own primaries, not those of the sRGB profile written over.
TEST(IccWrite, ChromaticitiesOfTheSpace) {
    for (NamedSpace n : kNamedSpaces) {
        const auto bytes = icc::write_named(n);
        cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
        ASSERT_NE(p, nullptr);
        const auto* chrm = static_cast<const cmsCIExyYTRIPLE*>(cmsReadTag(p, cmsSigChromaticityTag));
        ASSERT_NE(chrm, nullptr) << rgb_space(n).name;
        const color::RgbSpace& s = rgb_space(n);
        const std::pair<const cmsCIExyY&, const color::Xy&> pairs[] = {
            {chrm->Red, s.red}, {chrm->Green, s.green}, {chrm->Blue, s.blue}};
        for (const auto& [got, want] : pairs) {
            EXPECT_NEAR(got.x, want.x, 1.0 / 65536) << s.name;
            EXPECT_NEAR(got.y, want.y, 1.0 / 65536) << s.name;
        }
        cmsCloseProfile(p);
    }
}

TEST(IccTransform, ChunksMatchOneCall) {
    const auto p3 = test::sample("icc/DisplayP3-v4.icc");
    const auto swop = test::sample("icc/USWebCoatedSWOP.icc");
    if (!p3 || !swop) GTEST_SKIP() << "ICC samples are not installed";
    EXPECT_FALSE(icc::cms_to_linear_rec2020(*swop, std::vector<float>(30, 0.5f), 3));
    EXPECT_FALSE(icc::cms_to_linear_rec2020(*p3, std::vector<float>(40, 0.5f), 4));

    const std::size_t n = 100000;  // two chunks: 65,536 and 34,464 pixels
    std::vector<float> in(n * 3);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 7919) % 1000) / 999.0f;
    const auto out = icc::cms_to_linear_rec2020(*p3, in, 3);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), n);
    // Reference: one lcms call over all pixels.
    cmsHPROFILE src = cmsOpenProfileFromMem(p3->data(), static_cast<cmsUInt32Number>(p3->size()));
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE prim{{0.708, 0.292, 1.0}, {0.17, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    const double one = 1.0;
    cmsToneCurve* lin = cmsBuildParametricToneCurve(nullptr, 1, &one);
    cmsToneCurve* curves[3] = {lin, lin, lin};
    cmsHPROFILE dst = cmsCreateRGBProfile(&white, &prim, curves);
    cmsHTRANSFORM xf =
        cmsCreateTransform(src, TYPE_RGB_FLT, dst, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<float> ref(n * 3);
    cmsDoTransform(xf, in.data(), ref.data(), static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(xf);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);
    cmsFreeToneCurve(lin);
    for (std::size_t i : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, n - 1})
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ((*out)[i][static_cast<std::size_t>(k)], ref[i * 3 + static_cast<std::size_t>(k)])
                << i;
}

}  // namespace
}  // namespace vm::codecs
