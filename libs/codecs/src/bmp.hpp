// Windows bitmaps: an own reader for header sizes 12 to 124, 1 to 32 bits per pixel, RLE4, RLE8 and
// bit fields.
#pragma once

#include <codecs/decoded.hpp>
#include <string>

#include "formats.hpp"

namespace vm::codecs::bmp {

// The bitmap as interleaved 8-bit RGB or RGBA, with its size.
struct Bitmap {
    std::uint32_t width = 0, height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> samples;
};

// Width and height from the headers; an error text when they cannot be read.
base::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> size(Bytes bytes);
// Whether the file can hold the pixels its headers declare (a palette where the depth needs one, pixel
// data inside the file, every uncompressed row present), reading no pixel; an error text when not.
base::expected<void, std::string> check_layout(Bytes bytes);
// The pixels; call only after the size passed the limits.
base::expected<Bitmap, std::string> read(Bytes bytes);

}  // namespace vm::codecs::bmp
