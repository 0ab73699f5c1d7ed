// Embedded previews of the real (stripped) raw samples, checked with djpeg where it is installed.
#include <gtest/gtest.h>

#include <fstream>
#include <raw/preview.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

#include "peer.hpp"

using namespace vm::raw;

TEST(EmbeddedPreview, RealSamplesYieldDecodableJpegs) {
    struct Row {
        const char* path;
        bool found;
    };
    const Row rows[] = {
        // The stripped files keep their preview tags but not the JPEG data (exiftool agrees).
        {"raw/cr2/exiftool_CanonRaw_350d_stripped.cr2", false},
        {"raw/cr3/exiftool_CanonRaw_m50_stripped.cr3", false},
        {"raw/dng/exiftool_DNG_canon350d_ljpeg_stripped.dng", false},
        {"raw/nef/exiftool_Nikon_D70_stripped.nef", false},
        {"raw/raf/exiftool_FujiFilm_S5Pro_stripped.raf", true},
        {"raw/misnamed/mei_issue247-1_D70s_jpeg_named.nef", false},
    };
    std::size_t seen = 0;
    test::TempDir dir;
    for (const Row& r : rows) {
        auto bytes = test::sample(r.path);
        if (!bytes) continue;
        ++seen;
        auto p = preview::embedded_preview(*bytes);
        EXPECT_EQ(p.has_value(), r.found) << r.path;
        if (!p) continue;
        EXPECT_TRUE(preview::is_dct_jpeg(*p)) << r.path;
        EXPECT_EQ((*p)[p->size() - 2], 0xFF) << r.path;
        EXPECT_EQ((*p)[p->size() - 1], 0xD9) << r.path;
        if (test::have_tool("djpeg")) {
            const std::string path = dir.path() + "/p.jpg";
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(p->data()), static_cast<std::streamsize>(p->size()));
            EXPECT_TRUE(test::run({"djpeg", "-pnm", "-outfile", dir.path() + "/p.pnm", path})) << r.path;
        }
    }
    if (seen == 0) GTEST_SKIP() << "no raw samples";
    // The RAF's preview, embedded by hand in a DNG twice (IFD0 strip and a sub-IFD with a longer copy
    // carrying padding after its end): the longer one is chosen and trimmed.
    if (auto raf = test::sample("raw/raf/exiftool_FujiFilm_S5Pro_stripped.raf")) {
        auto jpeg = preview::embedded_preview(*raf);
        ASSERT_TRUE(jpeg);
        std::vector<std::uint8_t> padded = *jpeg;
        padded.insert(padded.end(), 100, 0);
        vm::tiff::IfdBuilder ifd0, sub;
        ifd0.set(vm::tiff::tag::kDngVersion, vm::tiff::Value::make_byte({1, 4, 0, 0}));
        ifd0.set(vm::tiff::tag::kImageWidth, vm::tiff::Value::make_long({160}));
        ifd0.set(vm::tiff::tag::kImageLength, vm::tiff::Value::make_long({120}));
        ifd0.set(vm::tiff::tag::kCompression, vm::tiff::Value::make_short({7}));
        ifd0.set_image(vm::tiff::ImageData::strips(120, {*jpeg}));
        sub.set(vm::tiff::tag::kJpegInterchangeFormat, vm::tiff::Value::make_long({0}));
        sub.set(vm::tiff::tag::kImageWidth, vm::tiff::Value::make_long({320}));
        sub.set(vm::tiff::tag::kImageLength, vm::tiff::Value::make_long({240}));
        sub.set(vm::tiff::tag::kCompression, vm::tiff::Value::make_short({7}));
        sub.set_image(vm::tiff::ImageData::strips(240, {padded}));
        ifd0.sub_ifds.push_back(sub);
        const auto dng = vm::tiff::TiffWriter{}.write({ifd0}).value();
        auto chosen = preview::embedded_preview(dng);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(*chosen, *jpeg);
    }
    // Every stripped and malformed sample is handled without a crash.
    for (const char* path :
         {"raw/malformed/exiv2_issue_1097_poc.crw", "raw/malformed/exiv2_issue_1791_new.raf",
          "raw/malformed/exiv2_issue_839_poc.rw2", "raw/malformed/exiv2_issue_857_poc.raf",
          "raw/malformed/mei_issue419.rw2", "raw/cr3/exiv2_Canon-R6-pruned.cr3",
          "raw/rw2/exiftool_Panasonic_LX3_stripped.rw2", "raw/dng/exiv2_IMG_1361_iphone12pro_stripped.dng"})
        if (auto b = test::sample(path))
            (void)preview::embedded_preview(*b), (void)preview::embedded_preview_color_space(*b);
}

TEST(EmbeddedPreview, DctTestAndScan) {
    EXPECT_FALSE(preview::is_dct_jpeg(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xC0, 0}));
    EXPECT_FALSE(preview::is_dct_jpeg(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xC3, 0, 2, 0}));
    EXPECT_TRUE(
        preview::is_dct_jpeg(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xC2, 0, 2}));
    // A colour baseline JPEG hidden in noise is found by the scan and comes back whole.
    std::vector<std::uint8_t> jpeg = {
        0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 1, 0, 1, 3, 1,  0x11, 0,    2,    0x11, 0,    3,    0x11, 0,
        0xFF, 0xDA, 0,    12,   3, 1,  0, 2, 0, 3, 0, 0, 63, 0,    0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9};
    std::vector<std::uint8_t> file(100, 0x11);
    file.insert(file.begin() + 50, jpeg.begin(), jpeg.end());
    auto found = preview::scan_for_jpeg(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, jpeg);
    // A grey JPEG is ignored.
    jpeg[11] = 1;
    std::vector<std::uint8_t> grey(20, 0x11);
    grey.insert(grey.begin() + 5, jpeg.begin(), jpeg.end());
    EXPECT_FALSE(preview::scan_for_jpeg(grey));
}
