/*
 * Checks the helpers around a merge: naming its output, finding the bracket size from exposures,
 * and drawing the preview of a finished DNG. The first two are tested on plain values, with no
 * image data. The preview tests encode a flat grey DNG in memory and render it with and without an
 * overlay or crop outline, so that the plain rendering serves as the reference for each untouched
 * pixel.
 */
#include <gtest/gtest.h>

#include <engine/merge/merge_outputs.hpp>
#include <merge/output.hpp>

namespace vm::engine::merge {
namespace {

using raster::RgbF;

TEST(MergeOutputs, Names) {
    // The returned callable keeps its own count: the first name has no number and the second
    // starts at 2. A new callable starts over.
    auto names = output_names("/shots/IMG_0042.CR3", "HDR");
    EXPECT_EQ(names(), "/shots/IMG_0042-HDR.dng");
    EXPECT_EQ(names(), "/shots/IMG_0042-HDR-2.dng");
    EXPECT_EQ(names(), "/shots/IMG_0042-HDR-3.dng");
    // A path that ends in a slash has no file name to build on, so "Merge" takes its place.
    auto pano = output_names("/shots/", "Pano");
    EXPECT_EQ(pano(), "/shots/Merge-Pano.dng");
    EXPECT_EQ(pano(), "/shots/Merge-Pano-2.dng");
    EXPECT_EQ(output_names("a.tif", "HDR-Pano")(), "a-HDR-Pano.dng");
}

TEST(MergeOutputs, BracketDetection) {
    const auto frames = [](std::initializer_list<std::optional<double>> evs) {
        std::vector<::vm::merge::Frame> out;
        for (const auto& e : evs) {
            out.emplace_back();
            out.back().exposure_value = e;
        }
        return out;
    };
    // The shortest repeating group wins: four pairs of 0 and 2 give 2, not 4. Repeats may drift a
    // little, with 4.19 against 4 accepted and 4.3 refused. There is no bracket when the exposures
    // are all equal, when the last group is incomplete, as with five photos in pairs, or when one
    // exposure is missing.
    const struct {
        std::vector<::vm::merge::Frame> frames;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {frames({0, -2, 2, 0, -2, 2}), 3},          {frames({0, 2, 0, 2, 0, 2, 0, 2}), 2},
        {frames({1, 1, 1, 1, 1, 1}), std::nullopt}, {frames({0, 2, 0, 2, 0}), std::nullopt},
        {frames({0, 2, 0}), std::nullopt},          {frames({0, 2, 4, 0, 2, 4.3}), std::nullopt},
        {frames({0, 2, 4, 0, 2, 4.19}), 3},         {frames({0, 2, std::nullopt, 2}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_bracket(c.frames), c.size) << c.frames.size();
}

class MergePreview : public ::testing::Test {
  protected:
    // A flat mid-grey 1,000 × 800 DNG.
    std::vector<std::uint8_t> dng() {
        // The previews below are asked for at 1,000 pixels, the width of this image, so crop
        // fractions turn into exact pixel positions.
        const raster::Image<RgbF> grey = raster::Image<RgbF>::from_fn(1000, 800, [](auto, auto) {
            return RgbF{0.18f, 0.18f, 0.18f};
        });
        auto bytes = ::vm::merge::output::write_linear_dng(
            grey,
            color::Mat3{{{{0.4360, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7141}}}},
            geom::Orientation::Normal, meta::Metadata{}, ::vm::merge::output::DngSampleFormat::Float16, 0);
        EXPECT_TRUE(bytes);
        return bytes ? *bytes : std::vector<std::uint8_t>{};
    }
};

TEST_F(MergePreview, OverlayAndCropOutline) {
    const auto bytes = dng();
    auto plain = render_preview(bytes, 1000, false, std::nullopt, nullptr);
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_EQ(plain->width, 1000u);
    ASSERT_EQ(plain->height, 800u);
    // The overlay is 20 times smaller than the preview in each direction, so it has to be scaled
    // up to cover the pixel sampled below.
    const raster::Image<raster::GrayF> full =
        raster::Image<raster::GrayF>::from_fn(50, 40, [](auto, auto) { return 1.0f; });
    auto tinted = render_preview(bytes, 1000, false, std::nullopt, &full);
    ASSERT_TRUE(tinted);
    const raster::Rgba8 p = plain->get(500, 400), t = tinted->get(500, 400);
    // Full overlay strength blends in red at 60 percent: a grey of 101 becomes 153 + 40.4, cut to
    // 193, in red and 40 in green. The expected values repeat the float arithmetic because the
    // cast truncates, so a tiny rounding difference could change the result by one.
    const float v = 1.0f * 0.6f;
    EXPECT_EQ(t.r, static_cast<std::uint8_t>(v * 255.0f + static_cast<float>(p.r) * (1.0f - v)));
    EXPECT_EQ(t.g, static_cast<std::uint8_t>(static_cast<float>(p.g) * (1.0f - v)));
    EXPECT_EQ(t.a, p.a);

    auto framed = render_preview(bytes, 1000, false, CropBox{0.1, 0.2, 0.5, 0.5}, nullptr);
    ASSERT_TRUE(framed);
    ASSERT_EQ(framed->width, 1000u);
    const raster::Rgba8 white{255, 255, 255, 255};
    // The box starts at column 100 and row 160 and ends before column 600 and row 560, so its last
    // column is 599 and its last row 559.
    for (const std::uint64_t x : {100u, 350u, 599u}) {
        EXPECT_EQ(framed->get(x, 160), white) << x;
        EXPECT_EQ(framed->get(x, 559), white) << x;
    }
    EXPECT_EQ(framed->get(100, 300), white);
    EXPECT_EQ(framed->get(599, 300), white);
    // One pixel outside each side, and a point inside the box, must match the plain preview: the
    // outline is one pixel thick and the box is not filled.
    for (const auto& [x, y] : {std::pair{99, 160}, {600, 160}, {350, 300}, {100, 159}, {100, 560}})
        EXPECT_EQ(framed->get(x, y), plain->get(x, y)) << x << "," << y;

    // Past the bottom and right edges: no bottom row, the right column in the last column.
    auto edge = render_preview(bytes, 1000, false, CropBox{0.5, 0.5, 0.6, 0.6}, nullptr);
    // The box would end at 1.1 of each side, with its last column at 1099 and its last row at 879.
    // The column is pulled back to 999, while the row is left out.
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->get(999, 700), white);
    EXPECT_EQ(edge->get(700, 400), white);
    EXPECT_EQ(edge->get(700, 799), plain->get(700, 799));

    // Bytes that are no DNG must come back as an error, not as an empty picture.
    EXPECT_FALSE(render_preview(std::vector<std::uint8_t>{1, 2, 3}, 100, false, std::nullopt, nullptr));
}

}  // namespace
}  // namespace vm::engine::merge
