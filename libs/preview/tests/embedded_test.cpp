#include "preview/embedded.hpp"

#include <gtest/gtest.h>

#include "preview/mattes.hpp"
#include "test_files.hpp"

namespace vm::preview::files {
namespace {

TEST(Embedded, SrgbPreviewFitsAndKeepsItsAspect) {
    const auto cr3 = test::read_file(test::samples_root() / "raw/cr3/exiv2_Canon-R6-pruned.cr3");
    if (!cr3) GTEST_SKIP() << "CR3 sample missing under " << test::samples_root();
    const auto small = embedded_preview_srgb(*cr3, 512);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->width, 512u);
    EXPECT_EQ(small->height, 341u);
    const auto large = embedded_preview_srgb(*cr3, 2560);
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->width, 1620u);
    EXPECT_EQ(large->height, 1080u);
    // The working-space picture of the same preview has the same size and plain facts.
    const auto working = load_embedded_preview(*cr3, 512);
    ASSERT_TRUE(working.has_value());
    EXPECT_EQ(working->picture.width, 512u);
    EXPECT_EQ(working->picture.height, 341u);
    EXPECT_FALSE(working->info.raw);
    EXPECT_FALSE(working->info.lens.has_value());
}

TEST(Embedded, NoPreviewGivesNone) {
    const auto nef = test::read_file(test::samples_root() / "raw/nef/exiftool_Nikon_D70_stripped.nef");
    if (!nef) GTEST_SKIP() << "NEF sample missing under " << test::samples_root();
    EXPECT_FALSE(decode_raw_preview(*nef, {}).has_value());  // a NEF never shows as a whole file
    EXPECT_FALSE(embedded_preview_srgb(*nef, 256).has_value());
    const std::vector<std::uint8_t> junk(100, 7);
    EXPECT_FALSE(load_embedded_preview(junk, 256).has_value());
}

TEST(Embedded, OrientationFallsBackToTheFileMetadata) {
    const auto f8 = test::read_file(test::samples_root() / "jpeg/orientation/f8t.jpg");
    if (!f8) GTEST_SKIP() << "orientation sample missing";
    EXPECT_EQ(preview_orientation(*f8, 1), geom::Orientation::Rotate270);  // the file says 8
    EXPECT_EQ(preview_orientation(*f8, 0), geom::Orientation::Rotate270);
    EXPECT_EQ(preview_orientation(*f8, 6), geom::Orientation::Rotate90);  // the preview's own value wins
    EXPECT_EQ(preview_orientation(*f8, 9), geom::Orientation::Normal);
    const std::vector<std::uint8_t> none;
    EXPECT_EQ(preview_orientation(none, 1), geom::Orientation::Normal);
}

TEST(Mattes, SemanticNames) {
    struct Row {
        const char* name;
        std::optional<pipeline::MatteKind> kind;
    };
    const Row rows[] = {
        {"urn:com:apple:photo:2020:aux:semanticskymatte", pipeline::MatteKind::Sky},
        {"urn:com:apple:photo:2018:aux:portraiteffectsmatte", pipeline::MatteKind::Subject},
        {"urn:com:apple:photo:2019:aux:semanticskinmatte", pipeline::MatteKind::Skin},
        {"urn:com:apple:photo:a:b:c:semantichairmatte", pipeline::MatteKind::Hair},
        {"urn:com:apple:photo:semanticteethmatte", pipeline::MatteKind::Teeth},
        {"urn:com:apple:photo:2020:aux:semanticglassesmatte", pipeline::MatteKind::Glasses},
        {"urn:com:apple:photo:2020:aux:semanticsomething", std::nullopt},
        {"urn:com:apple:photo:", std::nullopt},
        {"urn:com:other:photo:2020:aux:semanticskymatte", std::nullopt},
        {"semanticskymatte", std::nullopt},
        {"urn:com:apple:photo:2020:aux:semanticskymatte:", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(matte_kind(row.name), row.kind) << row.name;

    pipeline::Mattes m;
    m.push(pipeline::MatteKind::Sky, raster::Image<std::uint8_t>(4, 2));
    m.push(pipeline::MatteKind::Hair, raster::Image<std::uint8_t>(0, 2));
    EXPECT_EQ(m.items.size(), 1u);
}

TEST(Mattes, NoneOutsideDngsWithMasks) {
    const auto chart =
        test::read_file(test::samples_root() / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    if (!chart) GTEST_SKIP() << "DNG sample missing";
    raw::RawImage r;
    r.format = raw::RawFormat::Cr2;
    EXPECT_EQ(dng_mattes(*chart, r), nullptr);
    r.format = raw::RawFormat::Dng;
    r.width = 100;
    r.height = 100;
    EXPECT_EQ(dng_mattes(*chart, r), nullptr);  // a DNG without semantic masks
}

}  // namespace
}  // namespace vm::preview::files
