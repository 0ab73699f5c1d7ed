// The per-format readers behind the dispatch. Each header reader parses only the file's structure;
// each decoder ends in convert::finish.
#pragma once

#include <codecs/convert.hpp>
#include <codecs/decoded.hpp>
#include <codecs/error.hpp>
#include <codecs/space.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::codecs {

using Bytes = std::span<const std::uint8_t>;

// Width, height and orientation from a header reader; the dispatch adds the format.
struct Dims {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = 1;
    friend bool operator==(const Dims&, const Dims&) = default;
};

// Text as UTF-8 with invalid sequences replaced by U+FFFD and trailing U+0000 characters removed.
std::vector<std::uint8_t> clean_xmp(std::string_view text);

// An EXIF payload with a leading "Exif\0\0" removed when it is at least 6 bytes long.
std::vector<std::uint8_t> strip_exif_prefix(Bytes data);

namespace jpeg {
Result<Dims> header(Bytes bytes);
Result<Decoded> decode_with_fallback(Bytes bytes, const DecodeOptions& options,
                                     std::optional<NamedSpace> fallback);
// Decoded::to_srgb8 of decode_with_fallback without a fallback space, the same bytes; where the samples
// need only curves and a matrix and no fit resamples them, rows go from libjpeg to the output in bands
// without the linear picture.
Result<raster::Image<raster::Rgba8>> decode_srgb8(Bytes bytes, const DecodeOptions& options);
}  // namespace jpeg

namespace png_codec {
Result<Dims> header(Bytes bytes);
Result<Decoded> decode(Bytes bytes, const DecodeOptions& options);
}  // namespace png_codec

namespace tiff_codec {
Result<Dims> header(Bytes bytes);
Result<Decoded> decode(Bytes bytes, const DecodeOptions& options);
}  // namespace tiff_codec

namespace webp {
Result<Dims> header(Bytes bytes);
Result<Decoded> decode(Bytes bytes, const DecodeOptions& options);
}  // namespace webp

namespace jxl {
Result<Dims> header(Bytes bytes);
Result<Decoded> decode(Bytes bytes, const DecodeOptions& options);
// The first Exif and XML boxes, read in a pass that decodes no pixels.
void read_boxes(Bytes bytes, convert::Meta& meta);
}  // namespace jxl

namespace psd {
Result<Dims> header(Bytes bytes);
Result<Decoded> decode(Bytes bytes, const DecodeOptions& options);
}  // namespace psd

// GIF (giflib) and BMP (own reader). The header reader reads the sizes and checks that the file can hold
// its first image without decoding any pixel.
namespace other {
Result<Dims> header(Bytes bytes, Format format);
Result<Decoded> decode(Bytes bytes, Format format, const DecodeOptions& options);
}  // namespace other

namespace heif_codec {
Result<Dims> header(Bytes bytes);
Result<Decoded> decode(Bytes bytes, const DecodeOptions& options);
// The primary image's Exif item (its TIFF stream) and XMP packet, read without decoding a picture.
void read_metadata(Bytes bytes, convert::Meta& meta);
}  // namespace heif_codec

}  // namespace vm::codecs
