/*
 * Checks the strict side of reading export options, where a bad parameter gives a message instead
 * of being clamped or replaced. Each table row passes JSON text through validate and compares the
 * full message, so wording, ranges and key lists are fixed here too. Further tests cover messages
 * that come from the reader itself, from_params, which validates before it reads, and the edit
 * distance used to suggest a key for a misspelt one.
 */
#include <gtest/gtest.h>

#include <formats/export/options.hpp>
#include <json/value.hpp>
#include <string>

#include "../parse_json.hpp"

namespace vm::formats::exports {
namespace {

// Must match the validator's list in content and order, since two rows expect it word for word. It
// ends with request keys that are accepted here although they are not export settings, such as ids
// and background.
constexpr std::string_view kAllKeys =
    "format, quality, resize, longEdge, shortEdge, width, height, megapixels, percent, dontEnlarge, ppi, "
    "limitKb, sharpen, sharpenAmount, naming, startNumber, subfolder, conflict, tiffCompression, "
    "dngCompression, metadata, removeLocation, watermark, colorSpace, bitDepth, id, ids, path, dir, preset, "
    "background";

// The check's text, or "" when the parameters pass.
std::string check(std::string_view params) {
    auto r = ExportOptions::validate(test_json::parse(params));
    return r ? std::string() : r.error();
}

struct Row {
    std::string_view params;
    // Owns its text because some rows join literals with kAllKeys; a string_view would be left
    // pointing at a destroyed temporary.
    std::string message;  // empty: passes
};

// Validation reports one problem at a time, and not in the order of the text: with quality 0
// before format "gif", the format message comes back. Suggestions need a close key. "qualty" is
// one edit from "quality", while "colour" has no near match at the top level and gets the full
// list, yet suggests `color` inside a watermark.
TEST(ExportValidate, Cases) {
    // "is" is one edit from both "id" and "ids", and the suggestion is the one listed first. An
    // unknown key holding null passes at the top level and in a watermark, but not in resize,
    // whose unknown keys are refused whatever they hold. Integer keys refuse 90.0 even though its
    // value is whole. Case is ignored for format, conflict and tiffCompression, but not for
    // dngCompression or the watermark anchor. Limits are tried from just outside, as with limitKb
    // 4294967296, which is one more than 32 bits can hold.
    const Row rows[] = {
        {"[]", "params must be an object"},
        {"null", "params must be an object"},
        {"\"x\"", "params must be an object"},
        {"{}", ""},
        {R"({"zebra": null})", ""},
        {R"({"zebra": 1})", "unknown parameter `zebra` (one of " + std::string(kAllKeys) + ")"},
        {R"({"qualty": 90})", "unknown parameter `qualty` (did you mean `quality`?)"},
        {R"({"dpi": 300})", "unknown parameter `dpi` (did you mean `ppi`?)"},
        {R"({"Format": "png"})", "unknown parameter `Format` (did you mean `format`?)"},
        {R"({"is": [1]})", "unknown parameter `is` (did you mean `id`?)"},
        {R"({"colour": "srgb"})", "unknown parameter `colour` (one of " + std::string(kAllKeys) + ")"},
        {R"({"quality": 0, "format": "gif"})",
         "`format` must be one of jpeg|png|tiff|webp|avif|dng|original"},
        {R"({"format": 3})", "`format` must be a string"},
        {R"({"format": ""})", "`format` must be one of jpeg|png|tiff|webp|avif|dng|original"},
        {R"({"format": "JPG", "colorSpace": "Display P3"})", ""},
        {R"({"colorSpace": "cmyk"})", "`colorSpace` must be one of srgb|displayP3|adobeRgb|proPhoto|rec2020"},
        {R"({"quality": 90.0})", "`quality` must be an integer 1..100"},
        {R"({"quality": 100})", ""},
        {R"({"quality": 101})", "`quality` must be an integer 1..100"},
        {R"({"width": -1})", "`width` must be a number 0..1000000000"},
        {R"({"width": 0, "height": 1e9})", ""},
        {R"({"megapixels": "6"})", "`megapixels` must be a number 0..1000000000"},
        {R"({"ppi": 0})", "`ppi` must be an integer 1..65535"},
        {R"({"limitKb": 4294967296})", "`limitKb` must be an integer 0..4294967295"},
        {R"({"startNumber": 1000000})", "`startNumber` must be an integer 0..999999"},
        {R"({"id": -1})", "`id` must be an integer 0..9223372036854775807"},
        {R"({"dontEnlarge": 1})", "`dontEnlarge` must be true or false"},
        {R"({"background": "yes"})", "`background` must be true or false"},
        {R"({"conflict": "Overwrite"})", ""},
        {R"({"conflict": "replace"})", "`conflict` must be one of unique|overwrite|skip"},
        {R"({"sharpen": 1})", "`sharpen` must be a string"},
        {R"({"sharpenAmount": "max"})", "`sharpenAmount` must be one of low|standard|high"},
        {R"({"metadata": "most"})", "`metadata` must be one of all|allExceptCamera|copyright|none"},
        {R"({"tiffCompression": "ZIP"})", ""},
        {R"({"tiffCompression": "packbits"})", "`tiffCompression` must be one of none|lzw|zip|deflate"},
        {R"({"dngCompression": "Lossless"})",
         "`dngCompression` must be one of lossless|deflate|uncompressed"},
        {R"({"dngCompression": {"deflate": null}})", ""},
        {R"({"naming": 3})", "`naming` must be a string"},
        {R"({"dir": "", "path": "", "preset": "", "subfolder": ""})", ""},
        {R"({"bitDepth": 12})", "`bitDepth` must be 8, 10, 16 or 32"},
        {R"({"bitDepth": "16"})", "`bitDepth` must be 8, 10, 16 or 32"},
        {R"({"ids": []})", ""},
        {R"({"ids": [3, -1]})", "`ids` must be an array of photo ids"},
        {R"({"ids": [1.5]})", "`ids` must be an array of photo ids"},
        {R"({"resize": "2048"})", "`resize` must be an object {mode, value, height?, dontEnlarge?}"},
        {R"({"resize": {}})", ""},
        {R"({"resize": {"width": 800}})",
         "unknown resize key `width` (one of mode, value, height, dontEnlarge)"},
        {R"({"resize": {"zebra": null}})",
         "unknown resize key `zebra` (one of mode, value, height, dontEnlarge)"},
        {R"({"resize": {"mode": "width", "value": 800}, "longEdge": 2000, "width": 640})", ""},
        {R"({"watermark": ""})", ""},
        {R"({"watermark": 5})",
         "`watermark` must be text or an object {text, vertical, size, opacity, anchor, inset, color, "
         "shadow, "
         "image, imageWidth}"},
        {R"({"watermark": {"size": 0.6}})",
         "`watermark.size` must be a number 0.005..0.5 (fraction of the short edge)"},
        {R"({"watermark": {"size": 0.005, "inset": 0.4, "imageWidth": 0.01, "text": "a"}})", ""},
        {R"({"watermark": {"inset": -0.1}})",
         "`watermark.inset` must be a number 0..0.4 (fraction of the short edge)"},
        {R"({"watermark": {"opacity": 2}})",
         "`watermark.opacity` must be a number 0..1 (0 = invisible, 1 = solid)"},
        {R"({"watermark": {"imageWidth": 0}})",
         "`watermark.imageWidth` must be a number 0.01..1 (fraction of the photo's width)"},
        {R"({"watermark": {"color": [255, 255]}})",
         "`watermark.color` must be [r, g, b] with 0..255 each (sRGB)"},
        {R"({"watermark": {"color": [0, 0, 256]}})",
         "`watermark.color` must be [r, g, b] with 0..255 each (sRGB)"},
        {R"({"watermark": {"anchor": "Top"}})",
         "`watermark.anchor` must be one of "
         "topLeft|top|topRight|left|center|right|bottomLeft|bottom|bottomRight"},
        {R"({"watermark": {"vertical": "no"}})", "`watermark.vertical` must be true or false"},
        {R"({"watermark": {"image": 1}})", "`watermark.image` must be a string"},
        {R"({"watermark": {"colour": [1, 2, 3]}})", "unknown watermark key `colour` (did you mean `color`?)"},
        {R"({"watermark": {"zebra": null}})", ""},
    };
    // The parameters are printed on failure because the rows have no names and all run in one
    // loop.
    for (const Row& row : rows) EXPECT_EQ(check(row.params), row.message) << row.params;
}

// The reader's own description follows the key it was read from. The command that was given the
// parameters puts its "invalid parameters" prefix before the text (the engine's export and preset tests).
TEST(ExportValidate, ReaderDescriptions) {
    // The key "mode" is known, so the error arises when the object is read. Just the prefix and
    // the offending word are checked, leaving the reader free to phrase the rest.
    const std::string bad_mode = check(R"({"resize": {"mode": "big"}})");
    EXPECT_TRUE(bad_mode.starts_with("`resize`: ")) << bad_mode;
    EXPECT_NE(bad_mode.find("big"), std::string::npos) << bad_mode;
    // Null is not the same as absent for a known watermark key: text must be a string when it is
    // present.
    const std::string null_text = check(R"({"watermark": {"text": null}})");
    EXPECT_TRUE(null_text.starts_with("`watermark`: ")) << null_text;
    // A check made by the validator itself gives its complete sentence, without the key and colon
    // in front.
    EXPECT_EQ(check(R"({"quality": 0})"), "`quality` must be an integer 1..100");
}

// The lenient reader would turn quality 0 into 1. Through from_params the same input is an error,
// with the text validate gives, and no options are produced.
TEST(ExportValidate, FromParamsChecksThenReads) {
    auto bad = ExportOptions::from_params(test_json::parse(R"({"quality": 0})"));
    // Stops the test here if parsing succeeded, because error() may be read only when there is no
    // value.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "`quality` must be an integer 1..100");
    auto good = ExportOptions::from_params(test_json::parse(R"({"format": "png", "quality": 50})"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->format, ExportFormat::Png);
    EXPECT_EQ(good->quality, 50);
}

// Counts insertions, deletions and substitutions, so against an empty string the distance is the
// other string's length. "kitten" to "sitting" takes two substitutions and one insertion.
TEST(ExportValidate, EditDistance) {
    EXPECT_EQ(edit_distance("", "abc"), 3u);
    EXPECT_EQ(edit_distance("abc", ""), 3u);
    EXPECT_EQ(edit_distance("ab", "ba"), 2u);  // a transposition counts two
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    // Two letters are replaced, giving 2. Each of them takes two bytes in UTF-8, so a count over
    // bytes would give 4 and make near matches look far apart.
    EXPECT_EQ(edit_distance("größe", "grose"), 2u);  // characters, not bytes
}

}  // namespace
}  // namespace vm::formats::exports
