// Exports in each 8-bit format read by their outside readers (pngcheck, tiffinfo, libpng) and imported
// again by the program: an opaque picture is written without an alpha channel and comes back with the
// same pixels.
#include <gtest/gtest.h>

#include "roundtrip_support.hpp"

namespace vm::engine::test_roundtrip {
namespace {

// An opaque photo exported as PNG and 8-bit TIFF: three samples a pixel, as pngcheck and tiffinfo read
// the files; the PNG's pixels are its source's, and imported again and exported once more it is the
// same picture.
TEST(ExportFormats, AnOpaquePictureIsWrittenWithoutAlpha) {
    Library lib;
    const Rgb8 source = random_picture(96, 64, 7);
    const fs::path file = lib.root / "opaque.png";
    ASSERT_TRUE(write_png(file, source));
    const auto ids = lib.import({file});

    auto png = lib.export_photos(ids, lib.root / "out", R"({"format":"png"})");
    ASSERT_TRUE(png) << png.error();
    const auto read = read_png(png->front());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->has_alpha) << "an opaque PNG export holds an alpha channel";
    EXPECT_EQ(mean_difference(read->picture, source), 0.0);
    if (have_tool("pngcheck")) {
        const auto [rc, out] = run_tool("pngcheck '" + png->front().string() + "'");
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("(96x64, 24-bit RGB,"), std::string::npos) << out;
    }

    auto tiff = lib.export_photos(ids, lib.root / "out", R"({"format":"tiff","bitDepth":8})");
    ASSERT_TRUE(tiff) << tiff.error();
    if (have_tool("tiffinfo")) {
        const auto [rc, out] = run_tool("tiffinfo '" + tiff->front().string() + "'");
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("Samples/Pixel: 3"), std::string::npos) << out;
        EXPECT_EQ(out.find("Extra Samples"), std::string::npos) << out;
    }

    // The program's own import of its export, exported again.
    const auto again = lib.import({png->front()});
    auto second = lib.export_photos(again, lib.root / "second", R"({"format":"png"})");
    ASSERT_TRUE(second) << second.error();
    const auto reread = read_png(second->front());
    ASSERT_TRUE(reread);
    EXPECT_FALSE(reread->has_alpha);
    EXPECT_EQ(mean_difference(reread->picture, source), 0.0);
}

// The direct export of three photos whose second cannot be read stops there: its error names the photo
// that failed apart from the one after it, which was not tried; the file written before it is whole
// and imports again.
TEST(ExportFormats, TheDirectBatchNamesTheFailedPhotoApartFromThoseNotTried) {
    Library lib;
    std::vector<fs::path> files;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        files.push_back(lib.root / name);
        ASSERT_TRUE(
            write_png(files.back(), random_picture(40, 30, static_cast<std::uint32_t>(files.size()))));
    }
    const auto ids = lib.import(files);
    fs::remove(files[1]);
    const fs::path out = lib.root / "out";
    auto stopped = lib.export_photos(ids, out, R"({"format":"png"})");
    ASSERT_FALSE(stopped);
    const std::string& text = stopped.error();
    EXPECT_TRUE(text.starts_with(files[1].string())) << text;
    EXPECT_TRUE(text.ends_with(
        fmt::format("; failed: b.png; written: {}; not tried: c.png", (out / "a.png").string())))
        << text;
    EXPECT_FALSE(fs::exists(out / "c.png"));
    const auto again = lib.import({out / "a.png"});
    const auto read = read_png(out / "a.png");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->picture.width, 40u);
    EXPECT_EQ(lib.session->catalog().photo(again.front())->width, 40u);
}

}  // namespace
}  // namespace vm::engine::test_roundtrip
