// The one real raw with sensor data, checked against the peers LibRaw and dcraw.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>

#include "peer.hpp"

using namespace vm::raw;

namespace {
// The pointer itself is not const, so outside an unnamed namespace this name would have external
// linkage and could clash with a definition in another test source.
const char* kColorChart = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
}

TEST(DngSample, DecodesTheRealColourChart) {
    auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found under " << test::samples_dir();
    EXPECT_EQ(probe(*bytes), static_cast<std::uint8_t>(RawFormat::Dng));
    auto img = decode(*bytes);
    ASSERT_TRUE(img) << img.error().message();
    // The decoded size is the whole sensor frame, masked borders included. The active area begins
    // at column 152 and row 26 and ends at column 1886 and row 1182, which leaves 2 columns on the
    // right and no rows below.
    EXPECT_EQ(img->width, 1888u);
    EXPECT_EQ(img->height, 1182u);
    EXPECT_EQ(img->channels, 1u);
    EXPECT_EQ(img->bits_per_sample, 14u);
    ASSERT_TRUE(img->cfa);
    EXPECT_EQ(img->cfa->name(), "RGGB");
    EXPECT_EQ(img->active_area, (Rect{152, 26, 1734, 1156}));
    // The crop is measured from the corner of the active area, not of the frame: origin (0, 0)
    // with the full 1734×1156 keeps the entire active area.
    EXPECT_EQ(img->default_crop, (Rect{0, 0, 1734, 1156}));
    EXPECT_EQ(img->black_level.at(0, 0, 0, 1), 2056.0f);
    EXPECT_EQ(img->white(0), 15000.0f);
    ASSERT_TRUE(img->color.color_matrix1);
    EXPECT_NEAR((*img->color.color_matrix1)[0], 0.6461, 1e-9);
    ASSERT_TRUE(img->color.as_shot_neutral);
    // The metadata reports the size of the picture, while img->width is that of the frame.
    EXPECT_EQ(img->metadata.width, 1734u);
    EXPECT_EQ(img->metadata.make, "Canon");

    auto info = probe_info(*bytes);
    ASSERT_TRUE(info) << info.error().message();
    // The probe has to agree with the full decode, so it reports the frame's width too.
    EXPECT_EQ(info->width, 1888u);
    EXPECT_EQ(info->cfa, img->cfa);
}

TEST(DngSample, SamplesEqualLibRawAndDcraw) {
    auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found";
    auto img = decode(*bytes);
    ASSERT_TRUE(img) << img.error().message();
    // std::get throws if the samples are held in another type, so this also requires 16-bit
    // integers. The reference points into img, which must outlive it.
    const auto& ours = std::get<vm::raster::PixelBuffer<std::uint16_t>>(img->data);
    // Either peer is enough. The test skips at the end only if neither was run.
    bool compared = false;

    if (test::have_tool("unprocessed_raw")) {
        // LibRaw's sample writes <input>.pgm beside its input: run it on a private copy.
        test::TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string copy = dir.path() + "/chart.dng";
        std::ofstream(copy, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        ASSERT_TRUE(test::run({"unprocessed_raw", "chart.dng"}, dir.path()));
        auto pgm = test::read_file(copy + ".pgm");
        ASSERT_TRUE(pgm);
        auto lr = test::parse_pnm(*pgm);
        ASSERT_TRUE(lr);
        ASSERT_EQ(lr->width, img->width);
        ASSERT_EQ(lr->height, img->height);
        // This form of std::equal takes no end for the second range, so the size checks above must
        // come first.
        EXPECT_TRUE(std::equal(lr->samples.begin(), lr->samples.end(), ours.begin())) << "LibRaw differs";
        compared = true;
    }
    if (test::have_tool("dcraw")) {
        // dcraw -D -4 writes the active area's raw samples, unscaled.
        auto out = test::run({"dcraw", "-D", "-4", "-c", test::samples_dir() + "/" + kColorChart});
        ASSERT_TRUE(out);
        auto pgm = test::parse_pnm(*out);
        ASSERT_TRUE(pgm);
        const Rect& a = img->active_area;
        ASSERT_EQ(pgm->width, a.width);
        ASSERT_EQ(pgm->height, a.height);
        std::size_t mismatches = 0;
        // dcraw's picture starts at the active area while ours starts at the frame's corner, so
        // the offsets are added: its pixel (0, 0) is our sample 26 × 1888 + 152 = 49240.
        for (std::size_t y = 0; y < a.height; ++y)
            for (std::size_t x = 0; x < a.width; ++x)
                mismatches += pgm->samples[y * a.width + x] != ours[(a.y + y) * img->width + a.x + x];
        EXPECT_EQ(mismatches, 0u) << "dcraw differs";
        compared = true;
    }
    if (!compared) GTEST_SKIP() << "neither LibRaw's unprocessed_raw (libraw-bin) nor dcraw is installed";
}

// The chart cut short, as a partly copied card leaves it: still decoded for viewing, the rows past the cut
// read as zeros, the image marked with the rows it holds, and no DNG written from it.
TEST(DngSample, ACutChartIsMarkedShortAndNoDngIsWrittenFromIt) {
    auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found";
    auto whole = decode(*bytes);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_FALSE(whole->shortfall);
    EXPECT_FALSE(probe_info(*bytes)->shortfall);
    // The fractions are of the whole file, headers included, and even the shortest cut has to
    // decode.
    for (const double fraction : {0.05, 0.30, 0.60, 0.95}) {
        SCOPED_TRACE(fraction);
        const std::vector<std::uint8_t> cut(
            bytes->begin(),
            bytes->begin() + static_cast<std::ptrdiff_t>(static_cast<double>(bytes->size()) * fraction));
        auto img = decode(cut);
        ASSERT_TRUE(img) << img.error().message();
        ASSERT_TRUE(img->shortfall);
        EXPECT_EQ(img->shortfall->rows, 1182u);
        EXPECT_LT(img->shortfall->rows_read, 1182u);
        // Every row held is the original's; every row after the cut is zeros.
        const auto& px = std::get<vm::raster::PixelBuffer<std::uint16_t>>(img->data);
        const auto& ref = std::get<vm::raster::PixelBuffer<std::uint16_t>>(whole->data);
        // rows_read becomes a sample count, with one sample per pixel: 500 rows would be 944,000
        // samples.
        const std::size_t held = img->shortfall->rows_read * img->width;
        EXPECT_TRUE(std::equal(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(held), ref.begin()));
        // The check starts one row later, because the cut may fall inside a row and leave it
        // partly filled; that row is not compared at all. With 1181 rows read the range is empty
        // and the check passes.
        EXPECT_TRUE(std::all_of(px.begin() + static_cast<std::ptrdiff_t>(held + img->width), px.end(),
                                [](std::uint16_t v) { return v == 0; }));
        const std::string text = shortfall_text(*img->shortfall);
        EXPECT_EQ(text, "the file ends before its picture data: " +
                            std::to_string(img->shortfall->rows_read) + " of 1182 rows");
        // A probe, which decodes no samples, learns the same.
        auto info = probe_info(cut);
        ASSERT_TRUE(info) << info.error().message();
        // The whole shortfall is compared, so the probe must find the same row counts from the
        // file's structure alone.
        EXPECT_EQ(info->shortfall, img->shortfall);
        // The writer has to refuse with the same sentence that shortfall_text gives, so a change
        // of wording must reach both.
        auto dng = dngwrite::write_dng(*img, dngwrite::DngOptions{});
        ASSERT_FALSE(dng);
        EXPECT_EQ(dng.error().message(), text);
    }
}
