#pragma once
// The camera's own rendering inside a raw file: found, decoded in the colour space the maker recorded,
// fitted to a long edge and turned upright. Nothing here reports an error: no usable preview gives none.
#include <codecs/decoded.hpp>
#include <cstdint>
#include <optional>
#include <preview/decode.hpp>
#include <raster/image.hpp>
#include <span>

namespace vm::preview::files {

// The embedded JPEG or JPEG XL preview decoded; for Orf and the raw formats the raw component refuses,
// a file without a preview that is a TIFF is decoded whole.
std::optional<codecs::Decoded> decode_raw_preview(std::span<const std::uint8_t> bytes,
                                                  const codecs::DecodeOptions& options);
// The preview in the working space, long edge at most `max`, upright, with the plain facts of a
// non-raw source.
std::optional<Loaded> load_embedded_preview(std::span<const std::uint8_t> bytes, std::uint64_t max);
// The preview as upright 8-bit sRGB, long edge at most `max`.
std::optional<raster::Image<raster::Rgba8>> embedded_preview_srgb(std::span<const std::uint8_t> bytes,
                                                                  std::uint64_t max);
// The upright orientation of a decoded preview: its own EXIF value 2..8, else the file's metadata.
geom::Orientation preview_orientation(std::span<const std::uint8_t> bytes, std::uint16_t decoded_orientation);

}  // namespace vm::preview::files
