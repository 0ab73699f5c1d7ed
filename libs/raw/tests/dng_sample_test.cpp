// The one real raw with sensor data, checked against the peers LibRaw and dcraw.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <raw/probe.hpp>

#include "peer.hpp"

using namespace vm::raw;

namespace {
const char* kColorChart = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
}

TEST(DngSample, DecodesTheRealColourChart) {
    auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found under " << test::samples_dir();
    EXPECT_EQ(probe(*bytes), static_cast<std::uint8_t>(RawFormat::Dng));
    auto img = decode(*bytes);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->width, 1888u);
    EXPECT_EQ(img->height, 1182u);
    EXPECT_EQ(img->channels, 1u);
    EXPECT_EQ(img->bits_per_sample, 14u);
    ASSERT_TRUE(img->cfa);
    EXPECT_EQ(img->cfa->name(), "RGGB");
    EXPECT_EQ(img->active_area, (Rect{152, 26, 1734, 1156}));
    EXPECT_EQ(img->default_crop, (Rect{0, 0, 1734, 1156}));
    EXPECT_EQ(img->black_level.at(0, 0, 0, 1), 2056.0f);
    EXPECT_EQ(img->white(0), 15000.0f);
    ASSERT_TRUE(img->color.color_matrix1);
    EXPECT_NEAR((*img->color.color_matrix1)[0], 0.6461, 1e-9);
    ASSERT_TRUE(img->color.as_shot_neutral);
    EXPECT_EQ(img->metadata.width, 1734u);
    EXPECT_EQ(img->metadata.make, "Canon");

    auto info = probe_info(*bytes);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->width, 1888u);
    EXPECT_EQ(info->cfa, img->cfa);
}

TEST(DngSample, SamplesEqualLibRawAndDcraw) {
    auto bytes = test::sample(kColorChart);
    if (!bytes) GTEST_SKIP() << "sample " << kColorChart << " not found";
    auto img = decode(*bytes);
    ASSERT_TRUE(img) << img.error().message();
    const auto& ours = std::get<vm::raster::PixelBuffer<std::uint16_t>>(img->data);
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
        for (std::size_t y = 0; y < a.height; ++y)
            for (std::size_t x = 0; x < a.width; ++x)
                mismatches += pgm->samples[y * a.width + x] != ours[(a.y + y) * img->width + a.x + x];
        EXPECT_EQ(mismatches, 0u) << "dcraw differs";
        compared = true;
    }
    if (!compared) GTEST_SKIP() << "neither LibRaw's unprocessed_raw (libraw-bin) nor dcraw is installed";
}
