/*
 * Turns a codec error and its image format into text for people, with the error's kind deciding
 * which of its other fields are read.
 */
#include <fmt/format.h>

#include <codecs/error.hpp>

namespace vm::codecs {

std::string_view format_name(Format f) {
    switch (f) {
        case Format::Jpeg:
            return "Jpeg";
        case Format::Png:
            return "Png";
        case Format::Tiff:
            return "Tiff";
        case Format::WebP:
            return "WebP";
        case Format::Avif:
            return "Avif";
        case Format::Heif:
            return "Heif";
        case Format::Jxl:
            return "Jxl";
        case Format::Gif:
            return "Gif";
        case Format::Bmp:
            return "Bmp";
        case Format::Psd:
            return "Psd";
        case Format::RawTiffLike:
            return "RawTiffLike";
        case Format::RawOther:
            return "RawOther";
    }
    // Reached only for a value outside the enumerators, since the switch has no default; this lets
    // compilers warn when a new format lacks a name.
    return "Unknown";
}

std::string Error::text() const {
    switch (kind) {
        case Kind::Unrecognised:
            return std::string(kUnrecognisedText);
        case Kind::Unsupported:
            return fmt::format(kUnsupportedFormat, format_name(format), detail);
        case Kind::Malformed:
            return fmt::format(kMalformedFormat, format_name(format), detail);
        // This kind reports the dimensions alone, so format and detail are not shown.
        case Kind::TooLarge:
            return fmt::format(kTooLargeFormat, width, height);
        case Kind::Encode:
            // Only the detail appears here, so an encoder's message must itself name the format if
            // that matters.
            return fmt::format(kEncodeFormat, detail);
    }
    // An unknown kind gives an empty string.
    return {};
}

}  // namespace vm::codecs
