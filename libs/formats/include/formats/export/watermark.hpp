#pragma once
// Stamping an export's watermark, a logo or a text, onto the finished picture. The drawing never fails:
// whatever cannot be drawn is left out.

#include <cstdint>
#include <formats/export/options.hpp>
#include <memory>
#include <string_view>

namespace vm::raster {
struct Rgba8;
template <class P>
struct Image;
}  // namespace vm::raster
namespace vm::pipeline {
struct DeepImage;
}

namespace vm::formats::exports {

// Draws into an 8-bit RGBA picture whose colours are in the output space `watermark.space` names (255:
// sRGB); `watermark.color` is already in that space. The alpha bytes are never changed.
void draw_watermark(raster::Image<raster::Rgba8>& image, const Watermark& watermark);
// The same mark on a 16-bit or float picture (float samples hold linear light).
void draw_watermark_deep(pipeline::DeepImage& image, const Watermark& watermark);

// The largest logo file read.
inline constexpr std::uint64_t kMaxLogoBytes = std::uint64_t{64} << 20;

// The logo at `path` as 8-bit sRGB RGBA, decoded once per path and modification time for the life of
// the process; nothing when the file cannot be read or decoded (a FIFO or device is not read, a file
// larger than kMaxLogoBytes neither).
std::shared_ptr<const raster::Image<raster::Rgba8>> watermark_logo(std::string_view path);

}  // namespace vm::formats::exports
