// Raw development: black and white scaling with opcode lists 1 and 2, demosaicing, opcode list 3 and
// the default crop, and block-binned reduced-size development. The result stays in camera RGB, linear,
// black 0 and white 1, not clipped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <raster/image.hpp>
#include <raw/raw_image.hpp>
#include <utility>
#include <vector>

namespace vm::raw {

using RgbImage = raster::Image<raster::RgbF>;

// scale(k) = 1 / (white(k) − mean black), or 1 when that difference is not positive.
float channel_scale(const RawImage& image, std::size_t k);
Result<Normalized> normalized(const RawImage& image);
// normalized, demosaic (method 0 bilinear, 1 PPG, other AHD), then finish_demosaiced.
Result<RgbImage> develop(const RawImage& image, std::uint8_t method);
// develop; `none_clipped` is set when no pixel of the result has a channel at or above `clip` and that
// was seen at no extra cost (AHD from scaled rows without OpcodeList3), cleared otherwise.
Result<RgbImage> develop(const RawImage& image, std::uint8_t method, float clip, bool& none_clipped);
// OpcodeList3, then the default crop.
RgbImage finish_demosaiced(const RawImage& image, RgbImage demosaiced);
// The default crop clipped to w × h; the whole w × h when the clipped crop is empty.
Rect develop_crop(const RawImage& image, std::size_t w, std::size_t h);

bool can_bin(const RawImage& image, std::size_t factor);
// Absent when the image cannot be binned by the factor or carries an OpcodeList3.
Result<std::optional<RgbImage>> develop_binned(const RawImage& image, std::size_t factor, float clip);

namespace binned {
// The colour of each cell of a factor × factor block starting at pattern column q, row p (values above
// 1 count as blue) and the count of each colour.
std::pair<std::vector<std::uint8_t>, std::array<std::size_t, 3>> block_layout(const Cfa& cfa, std::size_t q,
                                                                              std::size_t p,
                                                                              std::size_t factor);
}  // namespace binned

}  // namespace vm::raw
