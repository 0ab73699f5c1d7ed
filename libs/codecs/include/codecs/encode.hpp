// Export encoders: one borrowed pixel description (`EncodeImage`) and one borrowed bundle of blocks
// to embed (`EncodeMeta`) in, the complete file bytes or `Error::Encode` out.
//
// The encoders do not convert colour, resize or build metadata: the samples are already in the output
// colour space, and the ICC profile, EXIF block and XMP packet arrive as finished bytes. Every encoder
// calls `EncodeImage::validate` first. Which blocks each format embeds:
//
//   format  icc                 exif              xmp                          ppi
//   PNG     iCCP                eXIf              iTXt "XML:com.adobe.xmp"     pHYs (pixels per metre)
//   TIFF    tag 34675           -                 tag 700                      X/YResolution, unit inch
//   WebP    ICCP chunk          EXIF chunk        XMP chunk                    -
//   AVIF    -                   EXIF item         -                            -
//   JPEG    APP2 chunks         APP1 "Exif"       APP1 (XMP namespace id)      APP0 JFIF density
//
// Every function is reentrant and keeps no state; the JPEG and AVIF encoders use the shared
// data-parallel pool.
#pragma once

#include <codecs/error.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::raster {
struct Rgba8;
template <class P>
struct Image;
}  // namespace vm::raster

namespace vm::codecs {

// Interleaved samples of one kind: 8-bit, 16-bit (native byte order) or 32-bit float. The index of
// the alternative is the kind: 0 U8, 1 U16, 2 F32.
using Samples =
    std::variant<std::span<const std::uint8_t>, std::span<const std::uint16_t>, std::span<const float>>;

// A borrowed view of the pixels to encode: rows one after another, `channels` samples per pixel
// (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA; straight alpha). Only the first width × height × channels
// samples are read; the slice may be longer.
struct EncodeImage {
    Samples samples;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;

    // A view over all pixels of an 8-bit RGBA image (4 channels). The image must outlive the view.
    static EncodeImage rgba8(const raster::Image<raster::Rgba8>& image);

    // Nothing, or the first failing check in this order: "unsupported channel count {n}" (0 or > 4),
    // "zero dimension", "sample buffer too short: {have} < {need}".
    base::expected<void, Error> validate() const;

    std::size_t sample_count() const;  // the length of `samples`
};

// Blocks to embed, all borrowed and optional. `exif` is a TIFF stream without the "Exif\0\0" header;
// `xmp` is the packet as UTF-8; a `ppi` of 0 counts as absent.
struct EncodeMeta {
    std::optional<std::span<const std::uint8_t>> icc = std::nullopt;
    std::optional<std::span<const std::uint8_t>> exif = std::nullopt;
    std::optional<std::string_view> xmp = std::nullopt;
    std::optional<std::uint16_t> ppi = std::nullopt;
};

enum class TiffCompression : std::uint8_t { None, Lzw, Deflate, PackBits };
// "None", "Lzw", "Deflate", "PackBits".
std::string_view name(TiffCompression c);
std::optional<TiffCompression> tiff_compression_from_name(std::string_view s);

// Chroma sampling of JPEG output: 4:4:4 or 4:2:0.
enum class Subsampling : std::uint8_t { S444, S420 };

// PNG of 8- or 16-bit samples at deflate level 1 with adaptive row filters.
// Refuses float samples: "PNG needs 8- or 16-bit samples".
Result<std::vector<std::uint8_t>> encode_png(const EncodeImage& image, const EncodeMeta& meta);

// One-image classic TIFF. Grey + alpha is written as RGBA; float samples are written unchanged.
Result<std::vector<std::uint8_t>> encode_tiff(const EncodeImage& image, TiffCompression compression,
                                              const EncodeMeta& meta);

// Lossless WebP with the encoder's default parameters; 8-bit only ("WebP needs 8-bit samples").
Result<std::vector<std::uint8_t>> encode_webp_lossless(const EncodeImage& image, const EncodeMeta& meta);

// AVIF at quality 1..100 and speed 1..10 (0 counts as 1; larger values are clamped). 16-bit samples
// go in as 10-bit full-range BT.601 4:4:4 planes built here. Refuses float samples: "AVIF encoder needs
// 8- or 16-bit samples".
Result<std::vector<std::uint8_t>> encode_avif(const EncodeImage& image, std::uint8_t quality,
                                              std::uint8_t speed, const EncodeMeta& meta);

// Baseline JPEG from 8-bit samples through the program's parallel encoder, with the JFIF density,
// EXIF, XMP and ICC segments of `meta`. Quality is clamped to 1..100. Grey + alpha is written as grey
// and RGBA as RGB: alpha is dropped, not composited. Fails before any pixel work on: samples not
// 8-bit, a side of 65536 or more, EXIF over 65527 bytes, an XMP payload over 65533 bytes, an ICC
// profile needing 256 or more APP2 chunks.
Result<std::vector<std::uint8_t>> encode_jpeg(const EncodeImage& image, std::uint8_t quality,
                                              Subsampling subsampling, const EncodeMeta& meta);

}  // namespace vm::codecs
