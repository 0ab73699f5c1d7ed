/*
 * Feeds tiny hand-made sample buffers to convert::finish and checks the linear pixels, the colour
 * space chosen and the flags it returns. Most tests build a Buf and a Meta, pass them through
 * finish_ok and compare with values worked out by hand; the last ones go on to sRGB bytes or to
 * the working space. Tests that need an installed ICC profile skip themselves when it is absent.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <codecs/convert.hpp>
#include <codecs/icc.hpp>

#include "test_support.hpp"

namespace vm::codecs {
namespace {

using convert::Buf;
using convert::ColourModel;
using convert::Meta;

// Does not compare the sample count with w and h, so a test can build a buffer that is too short.
Buf rgb8(std::vector<std::uint8_t> s, std::size_t w, std::size_t h, bool alpha = false) {
    Buf b;
    b.samples = std::move(s);
    b.width = w;
    b.height = h;
    b.alpha = alpha;
    b.model = ColourModel::Rgb;
    return b;
}

// The size is read before b is moved away and doubles as the source size. A failure is recorded
// with its text and yields an empty Decoded.
Decoded finish_ok(Buf b, Meta m = {}, DecodeOptions o = {}) {
    const auto w = static_cast<std::uint32_t>(b.width), h = static_cast<std::uint32_t>(b.height);
    auto r = convert::finish(Format::Png, std::move(b), std::move(m), w, h, o);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? std::move(*r) : Decoded{};
}

TEST(Finish, AssumedSrgb) {
    const Decoded d = finish_ok(rgb8({255, 188, 0}, 1, 1));
    EXPECT_EQ(d.space.named, NamedSpace::Srgb);
    EXPECT_EQ(d.space.origin, SpaceOrigin::Assumed);
    EXPECT_EQ(d.pixels.pixels[0].r, 1.0f);
    // 188 / 255 = 0.7373, which the sRGB curve turns into 0.5029 linear.
    EXPECT_NEAR(d.pixels.pixels[0].g, 0.5029f, 1e-4f);
    EXPECT_FALSE(d.has_alpha);
}

TEST(Finish, FloatSamplesAreLinear) {
    Buf b;
    b.samples = std::vector<float>{0.5f, NAN, 2.5f};
    b.width = b.height = 1;
    const Decoded d = finish_ok(std::move(b));
    EXPECT_EQ(d.space.origin, SpaceOrigin::Assumed);
    // Floats pass without a curve: NaN becomes 0, and 2.5 is kept, not clipped to 1.
    EXPECT_EQ(d.pixels.pixels[0], (raster::RgbF{0.5f, 0.0f, 2.5f}));
    EXPECT_TRUE(d.float_samples);
}

TEST(Finish, TooFewSamples) {
    auto r = convert::finish(Format::Png, rgb8({1, 2}, 1, 1), {}, 1, 1, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "malformed Png data: sample buffer too short");
    // A width of 0 is refused too, although an empty buffer would hold all of its samples.
    EXPECT_FALSE(convert::finish(Format::Png, rgb8({}, 0, 1), {}, 0, 1, {}));
}

// One CMYK buffer taken down three routes: no profile, a profile of the wrong kind, and a real ink
// profile. It is passed by copy because each route needs it again.
TEST(Finish, CmykPaths) {
    Buf b;
    b.samples = std::vector<std::uint8_t>{0, 0, 0, 0, 255, 0, 0, 0};
    b.width = 2;
    b.height = 1;
    b.model = ColourModel::Cmyk;
    Decoded d = finish_ok(b);
    EXPECT_EQ(d.space.origin, SpaceOrigin::UncalibratedCmyk);
    // No ink gives white; full cyan takes away all red and leaves green and blue at 1.
    EXPECT_EQ(d.pixels.pixels[0], (raster::RgbF{1, 1, 1}));
    EXPECT_EQ(d.pixels.pixels[1], (raster::RgbF{0, 1, 1}));
    EXPECT_TRUE(d.cmyk);

    Meta rgb_profile;
    rgb_profile.icc = icc::write_named(NamedSpace::Srgb);
    // An RGB profile cannot describe four inks, so it is reported as unusable.
    EXPECT_EQ(finish_ok(b, rgb_profile).space.origin, SpaceOrigin::ProfileUnusable);

    const auto swop = test::sample("icc/USWebCoatedSWOP.icc");
    if (!swop) GTEST_SKIP() << "icc/USWebCoatedSWOP.icc is not installed";
    Meta cmyk_profile;
    cmyk_profile.icc = *swop;
    d = finish_ok(b, cmyk_profile);
    EXPECT_EQ(d.space.origin, SpaceOrigin::Managed);
    EXPECT_EQ(d.space.named, NamedSpace::Rec2020);
    // Managed pixels are already linear Rec2020, so no curve is left to report.
    EXPECT_FALSE(d.space.trc);
    // Paper white is close to white; full cyan has far less red than green or blue.
    EXPECT_GT(d.pixels.pixels[0].g, 0.7f);
    EXPECT_LT(d.pixels.pixels[1].r, 0.2f * d.pixels.pixels[1].g);
}

TEST(Finish, GreyWithMatrixProfileUsesGreenCurve) {
    Buf b;
    b.samples = std::vector<std::uint8_t>{128};
    b.width = b.height = 1;
    b.model = ColourModel::Gray;
    Meta m;
    m.icc = icc::write_named(NamedSpace::Srgb);
    const Decoded d = finish_ok(std::move(b), std::move(m));
    EXPECT_EQ(d.space.origin, SpaceOrigin::Profile);
    ASSERT_TRUE(d.space.trc);
    EXPECT_EQ((*d.space.trc)[0], (*d.space.trc)[1]);
    // The grey sample goes through the profile's curve: 128 / 255 = 0.502 before linearising.
    EXPECT_NEAR(d.pixels.pixels[0].r, Trc::to_linear(Trc::srgb(), 128.0f / 255.0f), 1e-4f);
    EXPECT_TRUE(d.gray);
}

TEST(Finish, UnreadableProfileFallsBack) {
    Meta m;
    // 64 bytes of 1 are no ICC profile; the picture must still decode, as sRGB.
    m.icc = std::vector<std::uint8_t>(64, 1);
    const Decoded d = finish_ok(rgb8({10, 20, 30}, 1, 1), std::move(m));
    EXPECT_EQ(d.space.origin, SpaceOrigin::ProfileUnusable);
    EXPECT_EQ(d.space.named, NamedSpace::Srgb);
}

TEST(Finish, Premultiplied) {
    Buf b;
    b.samples = std::vector<float>{0.25f, 0.25f, 0.25f, 0.5f, 0.3f, 0.3f, 0.3f, 0.0f};
    b.width = 2;
    b.height = 1;
    b.alpha = true;
    b.premultiplied = true;
    const Decoded d = finish_ok(std::move(b));
    ASSERT_TRUE(d.has_alpha);
    // 0.25 / 0.5 = 0.5. The second pixel has alpha 0, cannot be divided, and keeps its 0.3.
    EXPECT_EQ(d.pixels.pixels[0].r, 0.5f);
    EXPECT_EQ(d.pixels.pixels[1].r, 0.3f);
    EXPECT_EQ(d.alpha->pixels[0], 0.5f);
}

TEST(Finish, Orientation) {
    Meta m;
    // 9 is outside 1 to 8 and gives 1, without falling back to the 6 in the EXIF block (tag 274).
    // Only an unset value lets EXIF decide.
    m.orientation = 9;
    m.exif = test::tiff_le({{274, 3, 1, 6}});
    EXPECT_EQ(finish_ok(rgb8({1, 2, 3}, 1, 1), m).orientation, 1);
    m.orientation.reset();
    EXPECT_EQ(finish_ok(rgb8({1, 2, 3}, 1, 1), m).orientation, 6);
}

TEST(Finish, Fit) {
    DecodeOptions o;
    o.fit = std::pair<std::uint32_t, std::uint32_t>{64, 64};
    Decoded d = finish_ok(rgb8(std::vector<std::uint8_t>(640 * 400 * 3, 100), 640, 400), {}, o);
    // The width sets the scale: 640 to 64 is a tenth, so 400 becomes 40. The picture is one flat
    // colour, so resampling must not change its value.
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 40u);
    EXPECT_EQ(d.source_width, 640u);
    EXPECT_NEAR(d.pixels.pixels[100].g, Trc::to_linear(Trc::srgb(), 100.0f / 255.0f), 1e-5f);
    d = finish_ok(rgb8(std::vector<std::uint8_t>(100 * 80 * 4, 50), 100, 80, true), {}, o);
    EXPECT_EQ(d.width, 64u);
    ASSERT_TRUE(d.alpha);
    EXPECT_EQ(d.alpha->width, 64u);
}

TEST(Convert, Srgb8) {
    Buf b = rgb8({255, 0, 128}, 1, 1);
    const Decoded d = finish_ok(std::move(b));
    const auto out = Decoded::to_srgb8(d);
    EXPECT_EQ(out.pixels[0], (raster::Rgba8{255, 0, 128, 255}));
}

// An ICC-tagged image takes the matrix path; its working-space values agree with lcms2 converting the
// same samples through the same profile.
TEST(Convert, ProfileMatchesLcms) {
    const auto p3 = test::sample("icc/DisplayP3-v4.icc");
    if (!p3) GTEST_SKIP() << "icc/DisplayP3-v4.icc is not installed";
    std::vector<std::uint8_t> s;
    for (int i = 0; i < 64; ++i) {
        s.push_back(static_cast<std::uint8_t>(i * 4));
        s.push_back(static_cast<std::uint8_t>(255 - i * 3));
        // The three channels run at different rates, so the 64 pixels cover many mixtures and not
        // just greys.
        s.push_back(static_cast<std::uint8_t>((i * 37) % 256));
    }
    Meta m;
    m.icc = *p3;
    const Decoded d = finish_ok(rgb8(s, 64, 1), m);
    EXPECT_EQ(d.space.origin, SpaceOrigin::Profile);
    EXPECT_EQ(d.space.named, NamedSpace::DisplayP3);
    const auto work = Decoded::to_working(d);

    std::vector<float> in(s.begin(), s.end());
    for (float& v : in) v /= 255.0f;
    // lcms2 takes the encoded samples scaled to 0..1 and serves as the independent reference for
    // the matrix path.
    const auto ref = icc::cms_to_linear_rec2020(*p3, in, 3);
    ASSERT_TRUE(ref);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_NEAR(work.pixels[i].r, (*ref)[i][0], 2e-3f) << i;
        EXPECT_NEAR(work.pixels[i].g, (*ref)[i][1], 2e-3f) << i;
        EXPECT_NEAR(work.pixels[i].b, (*ref)[i][2], 2e-3f) << i;
    }
}

}  // namespace
}  // namespace vm::codecs
