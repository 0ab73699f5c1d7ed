#pragma once
// PNG bytes read as 8-bit RGBA with straight alpha, whatever colour type, depth or interlacing the
// file declares.

#include <cstdint>
#include <optional>
#include <span>
#include <ui/kit/softpaint.hpp>

namespace vm::ui::kit {

inline constexpr std::uint32_t kMaxPngEdge = 16384;

// None when the bytes are not a readable PNG or an edge exceeds kMaxPngEdge.
std::optional<kit::softpaint::Image> read_png_rgba(std::span<const std::uint8_t> bytes);

}  // namespace vm::ui::kit
