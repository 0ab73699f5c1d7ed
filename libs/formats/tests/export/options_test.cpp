/*
 * Checks how ExportOptions moves between JSON and its typed form, and how a Resize becomes a scale
 * factor. The reading tests pass JSON text through the lenient reader, which answers a bad value
 * with a clamp or a default and not with an error. The writing tests serialise options and read
 * them back, which ties the two directions together: a key the writer leaves out must read as the
 * same state. The last tests cover key filtering, format words and the limits on scaling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <formats/export/options.hpp>
#include <json/value.hpp>

#include "../parse_json.hpp"

namespace vm::formats::exports {
namespace {

using test_json::parse;

// Goes straight to from_json without validate, so the tests see what the reader does with values
// that validate would refuse.
ExportOptions read(std::string_view text) {
    return ExportOptions::from_json(parse(text));
}

// Input that is not an object reads exactly like an empty object. The literal defaults are then
// checked one by one, because comparing with ExportOptions{} alone would still pass if a default
// changed.
TEST(ExportOptionsRead, DefaultsForNonObjects) {
    for (std::string_view text : {"{}", "null", "[1]", "\"jpeg\"", "7"}) {
        const ExportOptions o = read(text);
        EXPECT_EQ(o, ExportOptions{}) << text;
    }
    const ExportOptions d{};
    EXPECT_EQ(d.format, ExportFormat::Jpeg);
    EXPECT_EQ(d.quality, 90);
    EXPECT_FALSE(d.resize);
    EXPECT_EQ(d.ppi, 240);
    EXPECT_EQ(d.naming, "{name}");
    EXPECT_EQ(d.tiff_compression, TiffCompression::Deflate);
}

// Out-of-range numbers are clamped where the reader can take them as whole non-negative numbers
// (150 becomes 100), while 85.5 and -3 fall back to the default 90. Zero depends on the key:
// quality rises to 1, ppi returns to 240, limitKb means no limit and startNumber keeps it.
TEST(ExportOptionsRead, ScalarsClampAndFallBack) {
    EXPECT_EQ(read(R"({"quality": 0})").quality, 1);
    EXPECT_EQ(read(R"({"quality": 150})").quality, 100);
    EXPECT_EQ(read(R"({"quality": 85.5})").quality, 90);
    EXPECT_EQ(read(R"({"quality": -3})").quality, 90);
    EXPECT_EQ(read(R"({"ppi": 0})").ppi, 240);
    EXPECT_EQ(read(R"({"ppi": 100000})").ppi, 65535);
    EXPECT_FALSE(read(R"({"limitKb": 0})").limit_kb);
    EXPECT_EQ(read(R"({"limitKb": 99999999999})").limit_kb, 4294967295u);
    EXPECT_EQ(read(R"({"startNumber": 0})").start_number, 0u);
    EXPECT_EQ(read(R"({"startNumber": 5000000})").start_number, 999999u);
    // The subfolder is trimmed and its colon and backslash replaced on reading, but a forward
    // slash stays because it separates levels.
    EXPECT_EQ(read(R"({"subfolder": " 2026:trip "})").subfolder, "2026_trip");
    EXPECT_EQ(read(R"({"subfolder": "a\\b"})").subfolder, "a_b");
    EXPECT_EQ(read(R"({"subfolder": "a/b"})").subfolder, "a/b");
    // A blank pattern is kept as given; the fallback to the photo's name happens later, in
    // file_name_for.
    EXPECT_EQ(read(R"({"naming": "  "})").naming, "  ");
    EXPECT_EQ(read(R"({"tiffCompression": "LZW"})").tiff_compression, TiffCompression::Lzw);
    EXPECT_EQ(read(R"({"tiffCompression": "NONE"})").tiff_compression, TiffCompression::None);
    EXPECT_EQ(read(R"({"tiffCompression": "zip"})").tiff_compression, TiffCompression::Deflate);
    EXPECT_EQ(read(R"({"tiffCompression": "packbits"})").tiff_compression, TiffCompression::Deflate);
    // Sharpen words are case sensitive, so "Screen" falls back to None, while format and
    // tiffCompression ignore case.
    EXPECT_EQ(read(R"({"sharpen": "Screen"})").sharpen, SharpenFor::None);
    EXPECT_EQ(read(R"({"sharpen": "matte"})").sharpen, SharpenFor::Matte);
    // An enum may also be given as an object whose single key is the word and whose value is null.
    EXPECT_EQ(read(R"({"conflict": {"skip": null}})").conflict, Conflict::Skip);
    EXPECT_EQ(read(R"({"format": "JPG"})").format, ExportFormat::Jpeg);
    EXPECT_EQ(read(R"({"format": "Tif"})").format, ExportFormat::Tiff);
    EXPECT_EQ(read(R"({"format": "gif"})").format, ExportFormat::Jpeg);
    EXPECT_EQ(read(R"({"colorSpace": "Display P3"})").color_space, OutputSpace::DisplayP3);
    EXPECT_EQ(read(R"({"colorSpace": "cmyk"})").color_space, OutputSpace::Srgb);
    // Depths outside the accepted set, and numbers sent as strings, leave the field empty and are
    // not rounded to a near depth.
    EXPECT_EQ(read(R"({"bitDepth": 10})").bit_depth, 10);
    EXPECT_FALSE(read(R"({"bitDepth": 12})").bit_depth);
    EXPECT_FALSE(read(R"({"bitDepth": "16"})").bit_depth);
}

struct SizeRow {
    std::string_view params;
    std::optional<Resize> expected;
};

TEST(ExportOptionsRead, SizeRules) {
    // With flat keys, width and height together make a box, and height wins over longEdge. A zero
    // size means full size and large values stop at 65535. Inside a resize object a missing value
    // or height becomes 2048, while flat keys leave an unused height at 0. In the last row the
    // outer dontEnlarge overrides the one in the object.
    const SizeRow rows[] = {
        {R"({"longEdge": 0})", std::nullopt},
        {R"({"resize": {"mode": "longEdge", "value": 0}})", std::nullopt},
        {R"({"width": 1200, "height": 800})", Resize{ResizeMode::Dimensions, 1200, 800, true}},
        {R"({"height": 800, "longEdge": 2000})", Resize{ResizeMode::Height, 800, 0, true}},
        {R"({"longEdge": 2048, "dontEnlarge": false})", Resize{ResizeMode::LongEdge, 2048, 0, false}},
        {R"({"percent": 50})", Resize{ResizeMode::Percent, 50, 0, true}},
        {R"({"megapixels": 1e9})", Resize{ResizeMode::Megapixels, 65535, 0, true}},
        {R"({"width": 10, "height": 1e9})", Resize{ResizeMode::Dimensions, 10, 65535, true}},
        {R"({"resize": {}})", Resize{ResizeMode::LongEdge, 2048, 2048, true}},
        // A resize object alone decides: one it cannot read is full size, the flat keys ignored.
        {R"({"resize": {"mode": "Width"}, "longEdge": 100})", std::nullopt},
        {R"({"resize": {"mode": "width", "value": 800, "dontEnlarge": false}, "dontEnlarge": true})",
         Resize{ResizeMode::Width, 800, 2048, true}},
    };
    for (const SizeRow& row : rows) EXPECT_EQ(read(row.params).resize, row.expected) << row.params;
}

// A watermark with neither visible text nor an image reads as no watermark, and so does one whose
// text has the wrong type. A plain string is short for an object with just the text set, and an
// unknown key such as "extra" does not spoil the rest.
TEST(ExportOptionsRead, Watermark) {
    EXPECT_FALSE(read(R"({"watermark": "  "})").watermark);
    EXPECT_FALSE(read(R"({"watermark": {"text": " ", "image": ""}})").watermark);
    EXPECT_FALSE(read(R"({"watermark": {"text": 5}})").watermark);
    const auto mark = read(R"({"watermark": "Studio 2026"})").watermark;
    ASSERT_TRUE(mark);
    Watermark expected;
    expected.text = "Studio 2026";
    EXPECT_EQ(*mark, expected);
    EXPECT_EQ(mark->anchor, Anchor::BottomRight);
    EXPECT_EQ(mark->space, Watermark::kSpaceUnset);
    const auto logo = read(R"({"watermark": {"image": "/x/logo.png", "anchor": "top", "color": [1, 2, 3],
                                             "extra": true}})")
                          .watermark;
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->anchor, Anchor::Top);
    EXPECT_EQ(logo->color, (std::array<std::uint8_t, 3>{1, 2, 3}));
}

// Optional settings that are unset (resize, limitKb, watermark, bitDepth) are left out, and
// longEdge 0 stands for full size. Keys come out in alphabetical order, so the whole string can be
// compared.
TEST(ExportOptionsWrite, DefaultsGiveFifteenEntries) {
    EXPECT_EQ(
        json::to_string(ExportOptions::to_json(ExportOptions{})),
        R"({"colorSpace":"srgb","conflict":"unique","dngCompression":"lossless","format":"jpeg",)"
        R"("longEdge":0,"metadata":"all","naming":"{name}","ppi":240,"quality":90,"removeLocation":false,)"
        R"("sharpen":"none","sharpenAmount":"standard","startNumber":1,"subfolder":"",)"
        R"("tiffCompression":"Deflate"})");
    // Once a resize is set, the resize object replaces the longEdge entry, and dontEnlarge is
    // written both inside and beside it. The value is held in a local because find returns a
    // pointer into it.
    const json::Value resized = ExportOptions::to_json(read(R"({"longEdge": 2048})"));
    EXPECT_EQ(json::to_string(*resized.find("resize")),
              R"({"dontEnlarge":true,"height":0,"mode":"longEdge","value":2048.0})");
    EXPECT_EQ(*resized.find("dontEnlarge"), json::Value(true));
    EXPECT_EQ(resized.find("longEdge"), nullptr);
}

// Compares options and not JSON text, since flat size keys come back as a resize object. The
// megapixels row relies on height 0 being written out: a missing height would read as 2048 and
// break equality.
TEST(ExportOptionsWrite, RoundTrips) {
    for (
        std::string_view text : {
            R"({})",
            R"({"format": "tiff", "quality": 77, "width": 1200, "height": 800, "dontEnlarge": false, "ppi": 300,
                 "limitKb": 500, "sharpen": "glossy", "sharpenAmount": "high", "naming": "{name}_{seq:3}",
                 "startNumber": 0, "subfolder": "a/b", "conflict": "skip", "tiffCompression": "lzw",
                 "dngCompression": "deflate", "metadata": "copyright", "removeLocation": true,
                 "watermark": {"text": "x", "size": 0.1, "opacity": 0.3, "inset": 0.01, "color": [9, 8, 7],
                               "vertical": true, "shadow": false, "image": "l.png", "imageWidth": 0.5,
                               "anchor": "left"},
                 "colorSpace": "proPhoto", "bitDepth": 16})",
            R"({"format": "dng", "megapixels": 6.5})",
        }) {
        const ExportOptions o = read(text);
        const json::Value written = ExportOptions::to_json(o);
        EXPECT_EQ(ExportOptions::from_json(written), o) << json::to_string(written);
    }
    // Watermark numbers are written in their 32-bit shortest form.
    const json::Value w = ExportOptions::to_json(read(R"({"watermark": "x"})"));
    // The same float widened to double would print as 0.03500000014901161.
    EXPECT_EQ(json::to_string(*w.find("watermark")->find("size")), "0.035");
}

// Filtering also reaches into the watermark object, where "font" goes. "ids" survives although it
// is no export setting, because it belongs to the accepted request keys. Anything but an object is
// returned unchanged.
TEST(ExportOptionsKeys, KnownKeysAndSizeKeys) {
    EXPECT_EQ(json::to_string(ExportOptions::known_keys_only(parse(
                  R"({"format": "png", "bogus": 1, "ids": [1], "watermark": {"text": "a", "font": 2}})"))),
              R"({"format":"png","ids":[1],"watermark":{"text":"a"}})");
    EXPECT_EQ(ExportOptions::known_keys_only(parse("[1, 2]")), parse("[1, 2]"));
    // The presence of a size key counts, not its value, so null and 0 both answer true.
    // dontEnlarge alone sets no size.
    EXPECT_TRUE(ExportOptions::has_size_param(parse(R"({"percent": null})")));
    EXPECT_TRUE(ExportOptions::has_size_param(parse(R"({"longEdge": 0})")));
    EXPECT_FALSE(ExportOptions::has_size_param(parse(R"({"dontEnlarge": true})")));
    EXPECT_FALSE(ExportOptions::has_size_param(parse("null")));
}

// Parsing ignores case and accepts the short forms, but does not trim, so " png" is refused. The
// TIFF extension is "tif".
TEST(ExportFormatWords, ParseAndNames) {
    EXPECT_EQ(parse_format("JPEG"), ExportFormat::Jpeg);
    EXPECT_EQ(parse_format("tif"), ExportFormat::Tiff);
    EXPECT_EQ(parse_format("Original"), ExportFormat::Original);
    EXPECT_FALSE(parse_format(""));
    EXPECT_FALSE(parse_format(" png"));
    EXPECT_EQ(format_name(ExportFormat::Webp), "Webp");
    EXPECT_EQ(format_extension(ExportFormat::Tiff), "tif");
}

struct ScaleRow {
    Resize resize;
    double width, height, expected;
};

// A box is turned to suit the photo: 1200 by 800 on a 2000 by 3000 portrait gives 800 / 2000 =
// 0.4, not 800 / 3000. Megapixels scale by area, so 6 of 24 gives the square root of 0.25, which
// is 0.5. In the final row one short-side pixel would need a scale of 0.1 and a long side of
// 1,000,000, so the cap decides.
TEST(ExportResize, ScaleTable) {
    const ScaleRow rows[] = {
        {{ResizeMode::LongEdge, 2048, 0, true}, 6000, 4000, 2048.0 / 6000.0},
        {{ResizeMode::LongEdge, 4000, 0, true}, 3000, 2000, 1.0},
        {{ResizeMode::LongEdge, 4000, 0, false}, 3000, 2000, 4000.0 / 3000.0},
        {{ResizeMode::Dimensions, 1200, 800, true}, 2000, 3000, 0.4},
        {{ResizeMode::Percent, 50, 0, true}, 6000, 4000, 0.5},
        {{ResizeMode::Megapixels, 6, 0, true}, 6000, 4000, 0.5},
        {{ResizeMode::ShortEdge, 1000, 0, true}, 6000, 4000, 0.25},
        {{ResizeMode::Width, 3000, 0, true}, 6000, 4000, 0.5},
        {{ResizeMode::Height, 1000, 0, true}, 6000, 4000, 0.25},
        // The short side keeps one pixel; the long side stays within 65,535, which wins on a strip.
        {{ResizeMode::LongEdge, 1, 0, true}, 6000, 100, 0.01},
        {{ResizeMode::Percent, 1000, 0, false}, 20000, 100, 65535.0 / 20000.0},
        {{ResizeMode::LongEdge, 100, 0, true}, 10'000'000, 10, 65535.0 / 10'000'000.0},
    };
    for (const ScaleRow& row : rows)
        EXPECT_NEAR(Resize::scale(row.resize, row.width, row.height), row.expected, 1e-9)
            << static_cast<int>(row.resize.mode) << " " << row.width << "x" << row.height;
}

}  // namespace
}  // namespace vm::formats::exports
