#pragma once
// The drawing with a given font list, and what it visited: the entry points behind draw_watermark and
// draw_watermark_deep.

#include <cstdint>
#include <formats/export/options.hpp>
#include <span>

namespace vm::raster {
struct Rgba8;
template <class P>
struct Image;
}  // namespace vm::raster
namespace vm::pipeline {
struct DeepImage;
}
namespace vm::formats::fonts {
class Font;
}

namespace vm::formats::exports::watermark {

// Each returns the number of picture pixels visited: the glyph boxes of every layer, or the logo's pixels
// inside the picture.
std::uint64_t draw_with(raster::Image<raster::Rgba8>& image, const Watermark& watermark,
                        std::span<const fonts::Font> fonts);
std::uint64_t draw_deep_with(pipeline::DeepImage& image, const Watermark& watermark,
                             std::span<const fonts::Font> fonts);

// How many logo files have been decoded in this process.
std::uint64_t logo_decodes();

}  // namespace vm::formats::exports::watermark
