// Every raw sample, stripped and malformed ones included: recognised or refused with the fixed texts,
// never a crash.
#include <gtest/gtest.h>

#include <raw/probe.hpp>

#include "peer.hpp"

using namespace vm::raw;

TEST(RawSamples, RecognisedOrRefusedWithTheFixedTexts) {
    struct Row {
        const char* path;
        int format;
        const char* decode;  // the decode's error text, or "ok"
    };
    const std::string not_raw = "not a recognised raw file";
    const Row rows[] = {
        {"raw/cr2/exiftool_CanonRaw_350d_stripped.cr2", 1, "corrupt raw data: lossless JPEG: missing SOI"},
        {"raw/cr3/exiftool_CanonRaw_m50_stripped.cr3", 2, "corrupt raw data: CR3 raw sample outside file"},
        {"raw/cr3/exiv2_Canon-R6-pruned.cr3", 2, "corrupt raw data: CR3 raw sample outside file"},
        {"raw/dng/exiftool_DNG_canon350d_ljpeg_stripped.dng", 0,
         "corrupt raw data: 22 bytes of image data cannot hold 8185248 samples"},
        {"raw/dng/exiv2_IMG_1361_iphone12pro_stripped.dng", 0,
         "corrupt raw data: 0 bytes of image data cannot hold 36578304 samples"},
        {"raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng", 0, "ok"},
        {"raw/malformed/exiv2_issue_1097_poc.crw", 255, "not a recognised raw file"},
        {"raw/malformed/exiv2_issue_1791_new.raf", 255, "not a recognised raw file"},
        {"raw/malformed/exiv2_issue_839_poc.rw2", 8, "corrupt raw data: RW2 without sensor size"},
        {"raw/malformed/exiv2_issue_857_poc.raf", 255, "not a recognised raw file"},
        {"raw/malformed/mei_issue419.rw2", 8, "corrupt raw data: RW2 without sensor size"},
        {"raw/misnamed/mei_issue247-1_D70s_jpeg_named.nef", 255, "not a recognised raw file"},
        {"raw/nef/exiftool_Nikon_D70_stripped.nef", 3,
         "unsupported raw variant: Nikon compressed NEF version 0x3c 0x44"},
        {"raw/raf/exiftool_FujiFilm_S5Pro_stripped.raf", 6,
         "unsupported raw variant: RAF without a raw IFD (older FinePix layout)"},
        {"raw/rw2/exiftool_Panasonic_LX3_stripped.rw2", 8,
         "corrupt raw data: RW2 raw data truncated (22 of 11721024 bytes)"},
    };
    std::size_t seen = 0;
    for (const Row& r : rows) {
        auto bytes = test::sample(r.path);
        if (!bytes) continue;
        ++seen;
        EXPECT_EQ(probe(*bytes), r.format) << r.path;
        auto img = decode(*bytes);
        EXPECT_EQ(img ? std::string("ok") : img.error().message(), r.decode) << r.path;
        auto info = probe_info(*bytes);
        EXPECT_EQ(info ? std::string("ok") : info.error().message(), r.decode) << r.path;
        // Every prefix of a sample is handled without a crash as well.
        for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{16}, bytes->size() / 2}) {
            const std::span<const std::uint8_t> cut(bytes->data(), std::min(n, bytes->size()));
            (void)probe(cut);
            EXPECT_FALSE(decode_with(cut, true) && n < 16) << r.path << " cut to " << n;
        }
    }
    if (seen == 0) GTEST_SKIP() << "no raw samples under " << test::samples_dir();
}
