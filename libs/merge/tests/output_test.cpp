/*
 * Writes small float images to linear DNG bytes in memory, decodes those bytes again, and compares
 * the samples and colour data with what went in. A gradient helper supplies images with a known
 * peak, and two readers turn the encoded bytes back into samples indexed in one flat interleaved
 * order. One test needs no image: it builds colour data from a matrix or from an existing colour
 * record. The last test puts the bytes on disk and lets external tools judge them, so it runs only
 * where those tools are installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dng_peer.hpp>
#include <limits>
#include <merge/output.hpp>
#include <raw/probe.hpp>
#include <string>

#include "../../raw/tests/peer.hpp"

namespace vm::merge::output {
namespace {

using raster::RgbF;
using Rgb = raster::Image<RgbF>;

// A 300 × 200 gradient whose brightest value is `peak`.
Rgb gradient(float peak) {
    // The largest x + y is 299 + 199 = 498, so t runs from 0 in the first pixel to 1 in the last.
    // Only the red sample of the last pixel reaches the peak; green and blue stay at half and a
    // quarter of red, which makes swapped channels show up.
    return Rgb::from_fn(300, 200, [=](auto x, auto y) {
        const float t = static_cast<float>(x + y) / 498.0f;
        return RgbF{peak * t, 0.5f * peak * t, 0.25f * peak * t};
    });
}

// Linear RGB to XYZ, row by row. The rows add up to 0.9642, 1.0 and 0.8251, the D50 white, so RGB
// (1, 1, 1) lands on that white.
const color::Mat3 kSrgbD50{{{{0.4360, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7141}}}};

// A failed decode is recorded without ending the test, and the caller gets a default image.
// Callers that go on to check the dimensions or samples then fail there as well.
raw::RawImage read_back(const std::vector<std::uint8_t>& bytes) {
    auto img = raw::decode(bytes);
    EXPECT_TRUE(img) << (img ? "" : img.error().message());
    return img ? std::move(*img) : raw::RawImage{};
}

// The index counts interleaved samples, so pixel n starts at 3n in an RGB image. Integer samples
// come back as raw codes from 0 to 65535, not divided by the white level; a buffer of another type
// makes std::get throw.
float sample_at(const raw::RawImage& img, std::size_t i) {
    if (const auto* f = std::get_if<raster::PixelBuffer<float>>(&img.data)) return (*f)[i];
    return static_cast<float>(std::get<raster::PixelBuffer<std::uint16_t>>(img.data)[i]);
}

TEST(MergeOutput, ScaleAndBaselineExposure) {
    const struct {
        float peak;
        DngSampleFormat format;
        // Scaling the pixels down must be made up for in the baseline exposure. A peak of 3.8 is 4
        // times 0.95, which is 2 stops, so the 0.7 passed in becomes 2.7. A peak of 0.5 needs no
        // scaling and keeps 0.7.
        double baseline;
        // Relative to the expected value. A half float keeps 11 significant bits, so rounding
        // alone can shift a sample by about 0.05 %; Float32 gets no such allowance.
        float tolerance;
    } cases[] = {
        {0.5f, DngSampleFormat::Float32, 0.7, 0.0f},
        {3.8f, DngSampleFormat::Float32, 2.7, 0.0f},
        {3.8f, DngSampleFormat::Float16, 2.7, 1e-3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        Rgb im = gradient(c.peak);
        auto bytes =
            write_linear_dng(im, kSrgbD50, geom::Orientation::Normal, meta::Metadata{}, c.format, 0.7);
        ASSERT_TRUE(bytes) << err(bytes.error());
        const raw::RawImage back = read_back(*bytes);
        ASSERT_EQ(back.width, 300u);
        ASSERT_EQ(back.height, 200u);
        ASSERT_EQ(back.channels, 3u);
        EXPECT_FALSE(back.cfa);
        EXPECT_NEAR(back.color.baseline_exposure, c.baseline, 1e-6);
        // The same rule the writer is expected to follow: a peak above 0.95 is brought down to
        // 0.95, and a lower one is left as it is and never raised.
        const float scale = c.peak > 0.95f ? 0.95f / c.peak : 1.0f;
        // The samples are the first red, the green of pixel 1000 (x = 100, y = 3), the red at the
        // end of the first row and the red of the last pixel, which holds the peak. Together they
        // catch errors in row length and channel order.
        for (const std::size_t i : {0u, 1000u * 3 + 1, 299u * 3, (300u * 200 - 1) * 3}) {
            const RgbF p = im.pixels[i / 3];
            const float v = (i % 3 == 0 ? p.r : i % 3 == 1 ? p.g : p.b) * scale;
            // The small absolute term remains when the relative tolerance is zero, as it is for
            // the Float32 cases.
            EXPECT_NEAR(sample_at(back, i), v, c.tolerance * v + 1e-7f) << i;
        }
    }
}

TEST(MergeOutput, BadValuesAndIntegerRounding) {
    const float inf = std::numeric_limits<float>::infinity();
    Rgb im = Rgb::from_fn(4, 1, [](auto, auto) { return RgbF{0.25f, 0.25f, 0.25f}; });
    // NaN, infinity and a negative value must all be stored as 0. The infinity must not count as
    // the peak either, or the finite samples would be scaled by it.
    im.get_mut(0, 0) = RgbF{std::nanf(""), inf, -3.0f};
    // 0.95 is the largest finite value and sits exactly on the limit, which must not trigger
    // scaling. The expected codes below depend on that.
    im.get_mut(1, 0) = RgbF{0.5f, 0.95f, 0.0f};
    auto bytes = write_linear_dng(im, kSrgbD50, geom::Orientation::Normal, meta::Metadata{},
                                  DngSampleFormat::Uint16, 0);
    ASSERT_TRUE(bytes);
    const raw::RawImage back = read_back(*bytes);
    EXPECT_NEAR(back.color.baseline_exposure, 0.0, 1e-12);  // peak 0.95: not scaled
    EXPECT_EQ(sample_at(back, 0), 0.0f);
    EXPECT_EQ(sample_at(back, 1), 0.0f);
    EXPECT_EQ(sample_at(back, 2), 0.0f);
    EXPECT_EQ(sample_at(back, 3), 32768.0f);  // 32767.5 rounds away from zero
    // 0.95 × 65535 is 62258.25, which rounds down.
    EXPECT_EQ(sample_at(back, 4), 62258.0f);
    EXPECT_EQ(back.white(0), 65535.0f);

    // With a peak of 0 there is nothing to scale, so the baseline exposure must come back as
    // exactly 1.5 instead of picking up the logarithm of zero.
    const Rgb black(8, 8);
    auto dark = write_linear_dng(black, kSrgbD50, geom::Orientation::Normal, meta::Metadata{},
                                 DngSampleFormat::Float16, 1.5);
    ASSERT_TRUE(dark);
    EXPECT_EQ(read_back(*dark).color.baseline_exposure, 1.5);

    // Either side being zero makes the image empty. The call must return an error with this text,
    // not a file without pixels.
    for (const Rgb& empty : {Rgb(0, 5), Rgb(5, 0)}) {
        auto r = write_linear_dng(empty, kSrgbD50, geom::Orientation::Normal, meta::Metadata{},
                                  DngSampleFormat::Float16, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(err(r.error()), "could not write the result: empty image");
    }
}

TEST(MergeOutput, ColourData) {
    const raw::ColorData m = color_data(FrameColor{kSrgbD50});
    ASSERT_TRUE(m.color_matrix1 && m.forward_matrix1 && m.as_shot_neutral);
    // 21 is the EXIF light source code for D65, the white that the check on colour matrix 1 uses.
    EXPECT_EQ(m.calibration_illuminant1, 21);
    EXPECT_FALSE(m.color_matrix2);
    // Index 4 is the middle of the row-major matrix, so the forward matrix holds the given RGB to
    // XYZ values unchanged.
    EXPECT_EQ((*m.forward_matrix1)[4], 0.7169);
    // Colour matrix 1 (XYZ D65 → RGB) turns the D65 white into equal RGB.
    const double wx = 0.3127 / 0.3290, wz = (1 - 0.3127 - 0.3290) / 0.3290;
    const auto& cm = *m.color_matrix1;
    const double r = cm[0] * wx + cm[1] + cm[2] * wz, g = cm[3] * wx + cm[4] + cm[5] * wz,
                 b = cm[6] * wx + cm[7] + cm[8] * wz;
    EXPECT_NEAR(r, 1.0, 2e-3);
    EXPECT_NEAR(g, 1.0, 2e-3);
    EXPECT_NEAR(b, 1.0, 2e-3);

    // The second row is twice the first, so this matrix has no inverse. The colour matrix then
    // falls back to the identity.
    const raw::ColorData singular = color_data(FrameColor{color::Mat3{{{{1, 2, 0}, {2, 4, 0}, {0, 1, 0}}}}});
    EXPECT_EQ(*singular.color_matrix1, (raw::Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    raw::ColorData source;
    source.color_matrix1 = raw::Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1};
    source.color_matrix2 = raw::Matrix3{2, 0, 0, 0, 2, 0, 0, 0, 2};
    source.calibration_illuminant1 = 17;
    source.baseline_exposure = 0.5;
    source.profile.gain_table_map = raw::GainTableMap{};
    // make_shared copies the record, so the reset of the local one further down does not reach the
    // data being tested.
    const raw::ColorData carried = color_data(FrameColor{std::make_shared<const raw::ColorData>(source)});
    EXPECT_FALSE(carried.profile.gain_table_map);
    // Once the gain table map is cleared here too, the records must be equal as a whole. The map
    // is thus the one thing dropped, while both matrices, the illuminant and the exposure pass
    // through.
    source.profile.gain_table_map.reset();
    EXPECT_EQ(carried, source);
}

TEST(MergeOutput, PeersReadTheFile) {
    if (!raw::test::have_tool("raw-identify") || !raw::test::have_tool("dcraw_emu") ||
        !raw::test::have_tool("exiftool"))
        GTEST_SKIP() << "LibRaw's tools or exiftool are not installed (scripts/install-deps)";
    meta::Metadata md;
    md.make = "Canon";
    md.model = "EOS 550D";
    auto bytes = write_linear_dng(gradient(3.8f), kSrgbD50, geom::Orientation::Rotate90, md,
                                  DngSampleFormat::Float16, 0);
    ASSERT_TRUE(bytes);
    raw::test::TempDir dir;
    const std::string path = dir.path() + "/merged-HDR.dng";
    {
        // The inner block closes the file before a tool opens it. Without that, buffered bytes
        // might not be on disk yet.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes->data(), 1, bytes->size(), f), bytes->size());
        std::fclose(f);
    }
    const auto identify = raw::test::run({"raw-identify", "-v", path});
    ASSERT_TRUE(identify);
    const std::string text(identify->begin(), identify->end());
    EXPECT_NE(text.find("Canon"), std::string::npos) << text;
    EXPECT_NE(text.find("Output size:  200 x 300"), std::string::npos) << text;  // shown turned
    // LibRaw as Debian builds it has no deflate (it reports corrupted data and exits 0): the samples are read
    // back by exiftool's layout and zlib, and equal our reader's.
    std::string why;
    const auto peer = testkit::deflate_dng_samples(path, why);
    ASSERT_TRUE(peer) << why;
    const raw::RawImage back = read_back(*bytes);
    ASSERT_EQ(peer->width, back.width);
    ASSERT_EQ(peer->height, back.height);
    ASSERT_EQ(peer->channels, back.channels);
    std::size_t differ = 0;
    // Counts the samples that differ at all, with no tolerance, since both readers decode the same
    // stored half floats.
    for (std::size_t i = 0; i < peer->samples.size(); ++i) differ += peer->samples[i] != sample_at(back, i);
    EXPECT_EQ(differ, 0u) << "of " << peer->samples.size();
    // Two readers that both returned zeros would agree as well. The peak of 3.8 is stored near
    // 0.95, so a maximum above 0.5 shows that real data came through.
    EXPECT_GT(*std::max_element(peer->samples.begin(), peer->samples.end()), 0.5f);
    const auto validate = raw::test::run({"exiftool", "-validate", "-warning", "-a", path});
    ASSERT_TRUE(validate);
    const std::string v(validate->begin(), validate->end());
    EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
}

}  // namespace
}  // namespace vm::merge::output
