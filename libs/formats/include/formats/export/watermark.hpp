#pragma once
// Stamping an export's watermark, a logo or a text, onto the finished picture. A logo that cannot be
// read or decoded is the drawing's error, so that no picture leaves without its mark and without a word;
// whatever else cannot be drawn (a blank text, a glyph no font has, pixels outside) is left out.

#include <base/expected.hpp>
#include <cstdint>
#include <formats/export/options.hpp>
#include <memory>
#include <string>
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
// sRGB); `watermark.color` is already in that space. The alpha bytes are never changed. A logo that
// cannot be used leaves the picture unchanged and is the error "watermark: can't read {path}: {why}".
base::expected<void, std::string> draw_watermark(raster::Image<raster::Rgba8>& image,
                                                 const Watermark& watermark);
// The same mark on a 16-bit or float picture (float samples hold linear light).
base::expected<void, std::string> draw_watermark_deep(pipeline::DeepImage& image, const Watermark& watermark);

// The largest logo file read.
inline constexpr std::uint64_t kMaxLogoBytes = std::uint64_t{64} << 20;

// The logo at `path` as 8-bit sRGB RGBA, decoded once per path and modification time for the life of
// the process; "{path}: {why}" when the file cannot be read or decoded (a FIFO or device is not read, a
// file larger than kMaxLogoBytes neither).
base::expected<std::shared_ptr<const raster::Image<raster::Rgba8>>, std::string> watermark_logo(
    std::string_view path);

}  // namespace vm::formats::exports
