// Segmentation masks: the logit grid of the AI masking model kept inside the develop settings.
// Each logit is quantised to a signed byte in steps of 1/8, the bytes are compressed as one raw
// DEFLATE stream and stored as base64 text (SegMask::data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <develop/masks.hpp>
#include <geom/types.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::develop::seg {

// The largest side whose grid can be read back (the grid then holds 1,048,576 cells).
inline constexpr std::uint32_t kMaxSide = 1024;

// A logit as a stored byte: ×8, rounded half away from zero, clamped to -127..127; NaN is 0.
std::int8_t quantise(float logit);

// The first min(side × side, logits.size()) logits, quantised, compressed and encoded; no
// rectangle (the grid covers the whole image).
SegMask from_logits(std::uint32_t side, std::span<const float> logits);
// The same, covering the given normalised rectangle of the image.
SegMask from_logits_in(std::uint32_t side, std::span<const float> logits, const geom::Rect& rect);

// The side × side logits in stored order, or nothing when the record is unusable: a side of 0 or
// above kMaxSide, text that is not base64, a damaged stream, or a grid of another size. The
// decompressed output never exceeds side × side bytes.
std::optional<std::vector<float>> logits(const SegMask& mask);

// The rectangle the grid covers (the unit rectangle without one), or nothing when a coordinate is
// not finite or the rectangle is empty or inverted.
std::optional<geom::Rect> bounds(const SegMask& mask);

// ---- the stored text ----

// Raw DEFLATE at level 8, then standard base64 with padding and no line breaks.
std::string pack(std::span<const std::int8_t> bytes);
// The reverse with an output limit: nothing for bad base64, a damaged stream, or a stream that
// would give more than `limit` bytes.
std::optional<std::vector<std::int8_t>> unpack(std::string_view data, std::size_t limit);

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Skips tab, line feed, form feed, carriage return and space; stops at the first "="; refuses
// any other character outside the standard alphabet; drops leftover bits.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vm::develop::seg
