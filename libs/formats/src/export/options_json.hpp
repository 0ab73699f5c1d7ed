/*
 * Each overload is picked by the type inside its std::type_identity argument, so a word table or
 * field list is found from the C++ type alone. The enumeration tables feed json::enum_names, and
 * the two record schemas bind JSON keys to struct members. The key arrays below serve the check:
 * they decide or suggest which keys an object may hold. Words, schemas and key arrays are separate
 * lists, so a new member or word has to be added to each list that concerns it.
 */
#pragma once
// The JSON words of the export enumerations, the records of Resize and Watermark, and the accepted
// key lists, shared by the reader and the check.

#include <array>
#include <formats/export/options.hpp>
#include <json/schema.hpp>
#include <string_view>

namespace vm::codecs {
// Stands in vm::codecs because argument-dependent lookup on std::type_identity<T> searches the
// namespace of T. The parameter check does not use these capitalised words: check_entry compares
// `tiffCompression` with a list of its own.
constexpr auto json_enum(std::type_identity<TiffCompression>) {
    return vm::json::enum_names<TiffCompression>({"None", "Lzw", "Deflate", "PackBits"});
}
}  // namespace vm::codecs

namespace vm::formats::exports {

constexpr auto json_enum(std::type_identity<ResizeMode>) {
    return json::enum_names<ResizeMode>(
        {"longEdge", "shortEdge", "width", "height", "dimensions", "megapixels", "percent"});
}
// Row by row from the top left. These names are also joined, in this order, into the message for a
// bad `watermark.anchor`.
constexpr auto json_enum(std::type_identity<Anchor>) {
    return json::enum_names<Anchor>(
        {"topLeft", "top", "topRight", "left", "center", "right", "bottomLeft", "bottom", "bottomRight"});
}
// check_entry holds its own copy of these three words and ignores ASCII case there, so a new word
// is needed in both places.
constexpr auto json_enum(std::type_identity<Conflict>) {
    return json::enum_names<Conflict>({"unique", "overwrite", "skip"});
}
// Same order as the rows of kMasks in sharpen.cpp, which are picked by the numeric value of the
// enumerator.
constexpr auto json_enum(std::type_identity<SharpenFor>) {
    return json::enum_names<SharpenFor>({"none", "screen", "matte", "glossy"});
}
// Same order as the factors in kAmounts, which are indexed in the same way.
constexpr auto json_enum(std::type_identity<SharpenAmount>) {
    return json::enum_names<SharpenAmount>({"low", "standard", "high"});
}
constexpr auto json_enum(std::type_identity<MetadataPolicy>) {
    return json::enum_names<MetadataPolicy>({"all", "allExceptCamera", "copyright", "none"});
}
// The check reads `dngCompression` through this table, so these words decide what passes, case
// included; only the text of its message repeats them by hand.
constexpr auto json_enum(std::type_identity<DngCompression>) {
    return json::enum_names<DngCompression>({"lossless", "deflate", "uncompressed"});
}

// A key bound here must also be in kResizeKeys, because resize_rule turns down a key absent from
// that array before the reader sees the object.
constexpr auto json_schema(std::type_identity<Resize>) {
    using namespace vm::json;
    return record<Resize>("Resize", field<&Resize::mode>("mode"), field<&Resize::value>("value"),
                          field<&Resize::height>("height"), field<&Resize::dont_enlarge>("dontEnlarge"));
}

// Besides its field here, a key needs a branch in mark_key to pass the check. The member `space`,
// which the drawing code reads, has no field, so this record does not carry it in JSON.
constexpr auto json_schema(std::type_identity<Watermark>) {
    using namespace vm::json;
    return record<Watermark>("Watermark", field<&Watermark::text>("text"),
                             field<&Watermark::vertical>("vertical"), field<&Watermark::size>("size"),
                             field<&Watermark::opacity>("opacity"), field<&Watermark::anchor>("anchor"),
                             field<&Watermark::inset>("inset"), field<&Watermark::color>("color"),
                             field<&Watermark::shadow>("shadow"), field<&Watermark::image>("image"),
                             field<&Watermark::image_width>("imageWidth"));
}

// The accepted keys of a parameter object, in the order the "one of" message lists them.
inline constexpr std::array<std::string_view, 31> kParamKeys{"format",
                                                             "quality",
                                                             "resize",
                                                             "longEdge",
                                                             "shortEdge",
                                                             "width",
                                                             "height",
                                                             "megapixels",
                                                             "percent",
                                                             "dontEnlarge",
                                                             "ppi",
                                                             "limitKb",
                                                             "sharpen",
                                                             "sharpenAmount",
                                                             "naming",
                                                             "startNumber",
                                                             "subfolder",
                                                             "conflict",
                                                             "tiffCompression",
                                                             "dngCompression",
                                                             "metadata",
                                                             "removeLocation",
                                                             "watermark",
                                                             "colorSpace",
                                                             "bitDepth",
                                                             "id",
                                                             "ids",
                                                             "path",
                                                             "dir",
                                                             "preset",
                                                             "background"};
// Both the membership test and the source of suggestions. The size is written out: one word too
// many fails to compile, while one too few leaves an empty view that would count as a known key.
inline constexpr std::array<std::string_view, 4> kResizeKeys{"mode", "value", "height", "dontEnlarge"};
// Used only to word the error for an unknown key; the branches of mark_key decide what is
// accepted.
inline constexpr std::array<std::string_view, 10> kWatermarkKeys{
    "text", "vertical", "size", "opacity", "anchor", "inset", "color", "shadow", "image", "imageWidth"};

}  // namespace vm::formats::exports
