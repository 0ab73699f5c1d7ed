/*
 * Checks how a photo becomes a frame for merging: the exposure value from its metadata, the white
 * level from its pixels, and load_frame on a JPEG, a raw file and damaged data. The first two work
 * on values built in the test; the loading tests read sample files and skip when these are absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <merge/frame.hpp>
#include <raw/raw_image.hpp>
#include <vector>

namespace vm::merge::frame {
namespace {

using raster::RgbF;
using Rgb = raster::Image<RgbF>;

// A file that can't be opened gives an empty vector, which the callers take as a sign to skip.
std::vector<std::uint8_t> sample(const char* rel) {
    std::ifstream f(std::string(VM_SAMPLES_DIR) + "/" + rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(MergeFrame, ExposureValues) {
    // The value is log2(shutter · ISO / aperture²): 0.01 · 200 / 64 = 1/32 gives −5. A missing or
    // zero ISO counts as 100 and a missing aperture as 1, but without a positive shutter time
    // there is no value.
    const struct {
        std::optional<double> shutter, aperture;
        std::optional<std::uint32_t> iso;
        std::optional<double> ev;
    } cases[] = {
        {0.01, 8.0, 200, -5.0},         {0.01, 8.0, std::nullopt, -6.0},        {0.01, 8.0, 0, -6.0},
        {0.01, std::nullopt, 200, 1.0}, {std::nullopt, 8.0, 200, std::nullopt}, {0.0, 8.0, 200, std::nullopt},
        {-1.0, 8.0, 200, std::nullopt},
    };
    for (const auto& c : cases) {
        meta::Metadata md;
        md.shutter = c.shutter;
        md.aperture = c.aperture;
        md.iso = c.iso;
        const auto ev = exposure_value(md);
        // This has to stop the test on a mismatch, because c.ev is dereferenced below whenever ev
        // is set.
        ASSERT_EQ(ev.has_value(), c.ev.has_value());
        if (ev) {
            EXPECT_NEAR(*ev, *c.ev, 1e-12);
        }
    }
}

TEST(MergeFrame, WhiteLevels) {
    // The first `top` pixels get top_value in red and half of it in green, so the highest value is
    // reached in one channel only.
    const auto image = [](std::uint64_t n, std::uint64_t top, float top_value, float rest) {
        return Rgb::from_fn(n, 1, [=](auto x, auto) {
            const float v = x < top ? top_value : rest;
            return RgbF{v, v * 0.5f, 0};
        });
    };
    // The measured top is held to 1, so 1.3 gives 0.995, and here a single pixel in 100 is enough.
    EXPECT_EQ(white_level(image(100, 1, 1.3f, 0.2f)), 0.995f);
    EXPECT_EQ(white_level(image(100, 50, 0.5f, 0.2f)), 0.995f * 0.5f);
    // Below 1 the top needs more support: 50 pixels in 100 at 0.5 make a clipping level, 3 do not,
    // and the level falls back to 1.
    EXPECT_EQ(white_level(image(100, 3, 0.5f, 0.2f)), 1.0f);
    EXPECT_EQ(white_level(image(100, 0, 0.0f, 0.0f)), 1.0f);
    EXPECT_EQ(white_level(Rgb()), 1.0f);
    // As many pixels just below the top as at it: not a clipping level.
    EXPECT_EQ(white_level(Rgb::from_fn(100, 1,
                                       [](auto x, auto) {
                                           const float v = x < 10 ? 0.5f : (x < 20 ? 0.49f : 0.1f);
                                           return RgbF{v, v, v};
                                       })),
              1.0f);
}

TEST(MergeFrame, OrientationOfAJpeg) {
    const auto bytes = sample("jpeg/orientation/f6t.jpg");
    if (bytes.empty()) GTEST_SKIP() << "samples not installed";
    const auto kept = load_frame(bytes, std::nullopt, false);
    ASSERT_TRUE(kept) << err(kept.error());
    EXPECT_EQ(kept->orientation, geom::Orientation::Rotate90);
    const auto turned = load_frame(bytes, std::nullopt, true);
    ASSERT_TRUE(turned);
    // Once the pixels are turned the orientation must read Normal, or a later step would turn them
    // again. The quarter turn also swaps width and height.
    EXPECT_EQ(turned->orientation, geom::Orientation::Normal);
    EXPECT_EQ(turned->image.width, kept->image.height);
    EXPECT_EQ(turned->image.height, kept->image.width);
    EXPECT_FALSE(turned->raw);
    EXPECT_TRUE(std::holds_alternative<color::Mat3>(turned->color));
}

TEST(MergeFrame, RawFileAndPreviewSize) {
    const auto bytes = sample("raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    if (bytes.empty()) GTEST_SKIP() << "samples not installed";
    const auto full = load_frame(bytes, std::nullopt, false);
    ASSERT_TRUE(full) << err(full.error());
    EXPECT_TRUE(full->raw);
    // The kind of file decides which alternative the colour holds: shared raw colour data here, a
    // plain matrix for the JPEG above.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const raw::ColorData>>(full->color));
    const auto preview = load_frame(bytes, 256, false);
    ASSERT_TRUE(preview);
    EXPECT_LE(std::max(preview->image.width, preview->image.height), 256u);
    // Written as ≥ 0 rather than as a search for negative values, so that a NaN fails too.
    for (const RgbF& p : preview->image.pixels.span()) ASSERT_TRUE(p.r >= 0 && p.g >= 0 && p.b >= 0);
    // The white level is measured on the developed image before the reduction: a preview of 256 and
    // one of 1,100 (both demosaiced the fast way) agree, and both images reach it.
    const auto larger = load_frame(bytes, 1100, false);
    ASSERT_TRUE(larger);
    EXPECT_EQ(preview->white_level, larger->white_level);

    const auto bad = load_frame(std::vector<std::uint8_t>{1, 2, 3, 4}, std::nullopt, false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, MergeError::Kind::Read);

    // A raw cut short is not merged: its missing rows would be black in the merged DNG.
    const std::vector<std::uint8_t> cut(bytes.begin(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    const auto short_frame = load_frame(cut, std::nullopt, false);
    ASSERT_FALSE(short_frame);
    // The four stray bytes above give the same kind of error, so only the text shows that the
    // truncation itself was noticed.
    EXPECT_EQ(short_frame.error().kind, MergeError::Kind::Read);
    EXPECT_TRUE(short_frame.error().text.starts_with("the file ends before its picture data: "))
        << err(short_frame.error());
}

}  // namespace
}  // namespace vm::merge::frame
