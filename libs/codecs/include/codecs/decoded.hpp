// The decoded image file, its header facts and the decode options.
#pragma once

#include <codecs/error.hpp>
#include <codecs/sniff.hpp>
#include <codecs/space.hpp>
#include <cstdint>
#include <optional>
#include <raster/image.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vm::codecs {

// The pixel limit every caller of the program passes (2^30).
inline constexpr std::uint64_t kDefaultMaxPixels = 1ull << 30;

struct DecodeOptions {
    std::uint64_t max_pixels = kDefaultMaxPixels;  // largest accepted width × height
    // When present, the result is scaled down to fit inside (max width, max height).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> fit;
};

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = 1;  // 1 to 8
    Format format = Format::Jpeg;
    friend bool operator==(const Header&, const Header&) = default;
};

// One decoded image file: linear-light RGB in the primaries of `space`, built only by convert::finish.
struct Decoded {
    raster::Image<raster::RgbF> pixels;
    std::optional<raster::Image<raster::GrayF>> alpha;  // straight alpha, same size as pixels
    std::optional<std::vector<std::uint8_t>> exif;      // TIFF stream
    std::optional<std::vector<std::uint8_t>> xmp;
    std::optional<std::vector<std::uint8_t>> icc;
    SourceSpace space;
    std::uint32_t width = 0, height = 0;                // of pixels (after any fit)
    std::uint32_t source_width = 0, source_height = 0;  // as stored in the file
    std::uint16_t orientation = 1;                      // EXIF orientation 1 to 8
    bool float_samples = false;
    bool has_alpha = false;
    bool gray = false;
    bool cmyk = false;
    Format format = Format::Jpeg;
    std::uint8_t bit_depth = 8;
    // The decoder read past lost picture data and filled it in (libjpeg's "Corrupt JPEG data: …"): what
    // it said. The picture is still shown; an export of it fails with this text.
    std::optional<std::string> damaged;

    // Linear Rec.2020, no clamping; a picture with alpha is composited over white first.
    static raster::Image<raster::RgbF> to_working(const Decoded& d);
    // The same picture made from `d`'s own pixels, in place, instead of in a new image.
    static raster::Image<raster::RgbF> to_working(Decoded&& d);
    // 8-bit sRGB with alpha (255 when opaque).
    static raster::Image<raster::Rgba8> to_srgb8(const Decoded& d);
};

}  // namespace vm::codecs
