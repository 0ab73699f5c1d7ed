#pragma once
// A rendered picture into the bytes of an export file: output sharpening, the colour profile of the
// output space, EXIF and XMP from the export's metadata, the resolution and the encoder of the
// format, with the search for the highest JPEG quality that fits a size limit.

#include <array>
#include <base/expected.hpp>
#include <cstdint>
#include <formats/export/options.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vm::raster {
struct Rgba8;
template <class P>
struct Image;
}  // namespace vm::raster
namespace vm::meta {
struct Metadata;
}
namespace vm::pipeline {
struct DeepImage;
}

namespace vm::formats::exports {

// The 8-bit render (RGBA) as the file of `options.format`; the render itself is not changed.
base::expected<std::string, std::string> encode_with_metadata(const raster::Image<raster::Rgba8>& image,
                                                              const ExportOptions& options,
                                                              const meta::Metadata* metadata);
// The deep render (three 16-bit or float samples per pixel) as PNG, TIFF or AVIF.
base::expected<std::string, std::string> encode_deep(const pipeline::DeepImage& image,
                                                     const ExportOptions& options,
                                                     const meta::Metadata* metadata);

// Encodes at one JPEG quality: the file's bytes or the encoder's message.
using JpegAt = std::function<base::expected<std::vector<std::uint8_t>, std::string>(std::uint8_t quality)>;
// The bytes of the highest quality in 1 … `quality` whose file is at most `limit_kb` KiB, found by
// bisection; "cannot fit within {limit_kb} KB" when even quality 1 is larger.
base::expected<std::vector<std::uint8_t>, std::string> jpeg_within(std::uint32_t limit_kb,
                                                                   std::uint8_t quality,
                                                                   const JpegAt& encode);

// An 8-bit sRGB colour as 8-bit values in `space`: decoded to linear light, converted to the space's
// primaries, clamped and encoded with the space's tone curve.
std::array<std::uint8_t, 3> srgb8_in(OutputSpace space, std::array<std::uint8_t, 3> rgb);

}  // namespace vm::formats::exports
