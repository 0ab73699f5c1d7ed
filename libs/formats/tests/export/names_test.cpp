/*
 * Checks the pure helpers that turn export options and a photo into output names, pixel formats
 * and sizes, without touching the disk. The naming test fills an ExportOptions from each table
 * row, builds a matching photo and compares the finished file name, extension included. The other
 * tests call their helpers directly with literal values. Together they fix the rules for replaced
 * characters, leading dots, rounding and fallbacks that written files depend on.
 */
#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <formats/export/names.hpp>

namespace vm::formats::exports {
namespace {

// Builds a photo whose capture time differs from the timestamp given to make, so a {date} pattern
// shows which one is used: the expected 20250630 comes from captured, not from 2026-01-02.
catalog::Photo photo_named(std::string file_name) {
    catalog::Photo p = catalog::Photo::make(catalog::PhotoId{7}, catalog::Source::file("/in/" + file_name),
                                            file_name, "raw", 6000, 4000, "2026-01-02T03:04:05");
    p.captured = "2025-06-30T10:11:12";
    p.meta.camera = "Canon EOS R5";
    return p;
}

struct NameRow {
    std::string_view naming;
    ExportFormat format;
    std::string_view file_name;
    std::uint32_t start;
    // Counts from 1 within one export. The printed number is start + sequence - 1, so start 10
    // with sequence 3 gives 012, and a start of 0 counts as 1, giving 001 for the first photo.
    std::uint64_t sequence;
    std::string_view expected;
};

TEST(ExportNames, FileNameFor) {
    // A blank pattern falls back to the photo's own name, and an unknown token stays as literal
    // text. Separators and the colon become underscores, trailing dots go before the extension is
    // added, and Original keeps the source extension with its case, or none for README.
    const NameRow rows[] = {
        {"{name}", ExportFormat::Jpeg, "IMG_0042.CR3", 1, 1, "IMG_0042.jpg"},
        {"", ExportFormat::Png, "IMG_0042.CR3", 1, 1, "IMG_0042.png"},
        {"   ", ExportFormat::Tiff, "IMG_0042.CR3", 1, 1, "IMG_0042.tif"},
        {"{name}_{seq:3}", ExportFormat::Webp, "IMG_0042.CR3", 0, 1, "IMG_0042_001.webp"},
        {"{name}_{seq:3}", ExportFormat::Avif, "IMG_0042.CR3", 10, 3, "IMG_0042_012.avif"},
        {"{date:%Y%m%d}-{camera}", ExportFormat::Dng, "IMG_0042.CR3", 1, 1, "20250630-Canon EOS R5.dng"},
        {"a/b:c\\d", ExportFormat::Jpeg, "IMG_0042.CR3", 1, 1, "a_b_c_d.jpg"},
        {"{unknown}", ExportFormat::Jpeg, "IMG_0042.CR3", 1, 1, "{unknown}.jpg"},
        {"{name}", ExportFormat::Original, "IMG_0042.CR3", 1, 1, "IMG_0042.CR3"},
        {"{name}", ExportFormat::Original, "README", 1, 1, "README"},
        {"shot...", ExportFormat::Original, "IMG_0042.CR3", 1, 1, "shot.CR3"},
        // A name of dots only would name the folder itself: the photo's own name is used.
        {"..", ExportFormat::Original, "README", 1, 1, "README"},
        {".", ExportFormat::Original, "IMG_1.jpg", 1, 1, "IMG_1.jpg"},
        // What is left of "../" never makes a hidden file.
        {"../x{name}", ExportFormat::Jpeg, "IMG_0042.CR3", 1, 1, "_._xIMG_0042.jpg"},
        {"../x{name}", ExportFormat::Original, "IMG_0042.CR3", 1, 1, "_._xIMG_0042.CR3"},
        {".{name}", ExportFormat::Png, "IMG_0042.CR3", 1, 1, "_IMG_0042.png"},
    };
    for (const NameRow& row : rows) {
        ExportOptions o;
        o.naming = row.naming;
        o.format = row.format;
        o.start_number = row.start;
        EXPECT_EQ(file_name_for(o, photo_named(std::string(row.file_name)), row.sequence), row.expected)
            << row.naming << " " << row.file_name;
    }
}

// A missing bit depth is a case of its own: TIFF then renders at 16 bits although an explicit 8
// gives U8. A request for 10 bits goes up to U16 for TIFF and AVIF but down to U8 for PNG.
TEST(ExportNames, DepthAndSpaceByFormat) {
    using D = RenderDepth;
    struct Row {
        ExportFormat format;
        D none, b8, b10, b16, b32;
    };
    const Row rows[] = {
        {ExportFormat::Jpeg, D::U8, D::U8, D::U8, D::U8, D::U8},
        {ExportFormat::Webp, D::U8, D::U8, D::U8, D::U8, D::U8},
        {ExportFormat::Png, D::U8, D::U8, D::U8, D::U16, D::U16},
        {ExportFormat::Tiff, D::U16, D::U8, D::U16, D::U16, D::F32},
        {ExportFormat::Avif, D::U8, D::U8, D::U16, D::U16, D::U16},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(render_depth(r.format, std::nullopt), r.none);
        EXPECT_EQ(render_depth(r.format, 8), r.b8);
        EXPECT_EQ(render_depth(r.format, 10), r.b10);
        EXPECT_EQ(render_depth(r.format, 16), r.b16);
        EXPECT_EQ(render_depth(r.format, 32), r.b32);
    }
    // A colour space the format is not written in is replaced by sRGB, not reported as an error.
    EXPECT_EQ(render_space(ExportFormat::Avif, OutputSpace::DisplayP3), OutputSpace::Srgb);
    EXPECT_EQ(render_space(ExportFormat::Tiff, OutputSpace::ProPhoto), OutputSpace::ProPhoto);
}

TEST(ExportNames, OutputSize) {
    EXPECT_EQ(output_size(std::nullopt, 6000.4, 3999.5),
              (std::pair<std::uint64_t, std::uint64_t>{6000, 4000}));
    // The scale is 2048 / 6000, so the height is 1365.33 and rounds to 1365. Sides round to the
    // nearest pixel and are never below 1, as the last case shows.
    EXPECT_EQ(output_size(Resize{ResizeMode::LongEdge, 2048, 0, true}, 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{2048, 1365}));
    EXPECT_EQ(output_size(std::nullopt, 0, 0.2), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
}

TEST(ExportNames, SidecarPathAndSubfolders) {
    EXPECT_EQ(sidecar_path("/out/IMG_1.CR3", "xmp"), "/out/IMG_1.xmp");
    // The extension is looked for in the last path component, so the dot in the folder name is
    // left alone. A leading dot starts a name, not an extension.
    EXPECT_EQ(sidecar_path("/out.d/README", "xmp"), "/out.d/README.xmp");
    EXPECT_EQ(sidecar_path("/out/.hidden", "xmp"), "/out/.hidden.xmp");
    // A byte that is not valid UTF-8 becomes U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(sidecar_path("/out/a\xff.jpg", "xmp"), "/out/a\xef\xbf\xbd.xmp");
    EXPECT_EQ(subfolder_levels("a/b"), (std::vector<std::string>{"a", "b"}));
    // Empty, "." and ".." levels are dropped, so a subfolder cannot climb out of the export
    // folder, and an absolute path becomes relative.
    EXPECT_EQ(subfolder_levels("../../etc/./x//"), (std::vector<std::string>{"etc", "x"}));
    EXPECT_EQ(subfolder_levels("/abs"), (std::vector<std::string>{"abs"}));
    EXPECT_TRUE(subfolder_levels("").empty());
    EXPECT_TRUE(subfolder_levels("..").empty());
    EXPECT_EQ(subfolder_levels(".hidden"), (std::vector<std::string>{"_hidden"}));
    EXPECT_EQ(subfolder_levels("a/.x/..."), (std::vector<std::string>{"a", "_x", "_.."}));
}

}  // namespace
}  // namespace vm::formats::exports
