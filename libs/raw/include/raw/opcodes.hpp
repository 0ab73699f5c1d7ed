// DNG opcode lists: reading a list tag into Opcode records, applying lists to samples and to
// developed images, and writing a list back.
#pragma once

#include <cstdint>
#include <optional>
#include <raster/image.hpp>
#include <raw/raw_image.hpp>
#include <raw/records.hpp>
#include <span>
#include <utility>
#include <vector>

namespace vm::raw::opcodes {

// At most this many opcodes are read from one list.
inline constexpr std::uint32_t kMaxOpcodes = 4096;
// At most this many bad-pixel positions are collected from one FixBadPixelsList opcode.
inline constexpr std::size_t kMaxBadPixels = 4194304;

// Never fails: truncation ends the list, malformed or unknown opcodes become Verbatim.
std::vector<Opcode> parse_list(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> write_list(const std::vector<Opcode>& list);

// Applies every opcode of the list to `height` rows of `width` pixels of `cpp` interleaved samples;
// `scale` is the value that stands for 1.0.
void apply_list(const std::vector<Opcode>& list, std::span<float> samples, std::size_t width,
                std::size_t height, float scale, std::size_t cpp, const std::optional<Cfa>& cfa);
// Applies OpcodeList3 to a developed RGB image.
void apply_list3(const std::vector<Opcode>& list, raster::Image<raster::RgbF>& image);
// Repairs the listed (column, row) positions from their neighbours at the CFA period.
void fix_pixels(std::span<float> samples, std::size_t width, std::size_t height, std::size_t cpp,
                const std::optional<Cfa>& cfa,
                const std::vector<std::pair<std::uint32_t, std::uint32_t>>& bad);
raster::Image<raster::RgbF> warp_rectilinear(const raster::Image<raster::RgbF>& image,
                                             const std::vector<std::array<double, 6>>& planes, double cx,
                                             double cy);

}  // namespace vm::raw::opcodes
