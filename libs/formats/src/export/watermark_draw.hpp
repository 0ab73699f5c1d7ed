#pragma once
// The drawing with a given font list, and what it visited: the entry points behind draw_watermark and
// draw_watermark_deep.

#include <base/expected.hpp>
#include <cstdint>
#include <formats/export/options.hpp>
#include <span>
#include <string>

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

// Each returns the number of picture pixels visited (the glyph boxes of every layer, or the logo's pixels
// inside the picture), or "watermark: can't read {path}: {why}" for a logo that cannot be used.
base::expected<std::uint64_t, std::string> draw_with(raster::Image<raster::Rgba8>& image,
                                                     const Watermark& watermark,
                                                     std::span<const fonts::Font> fonts);
base::expected<std::uint64_t, std::string> draw_deep_with(pipeline::DeepImage& image,
                                                          const Watermark& watermark,
                                                          std::span<const fonts::Font> fonts);

// How many logo files have been decoded in this process.
std::uint64_t logo_decodes();

}  // namespace vm::formats::exports::watermark
