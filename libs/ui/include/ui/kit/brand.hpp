#pragma once
// The program's brand mark: a 128 × 128 PNG built into the program, decoded once and kept as the
// texture "brand-mark" for the rest of the run.

#include <cstdint>
#include <span>
#include <ui/kit/geometry.hpp>
#include <ui/kit/softpaint.hpp>
#include <unordered_map>

struct ImDrawList;

namespace vm::ui::kit {

class TextureLayer;

namespace brand {

inline constexpr std::uint32_t kMarkSide = 128;

// The mark's PNG bytes.
std::span<const unsigned char> mark_png();
// PNG bytes as a premultiplied image; one fully transparent pixel when they do not decode.
kit::softpaint::Image decode_mark(std::span<const unsigned char> png);

// Draws the mark stretched over `rect`; the first call makes the texture through `layer`.
void paint_mark(TextureLayer& layer, ImDrawList& painter, const Rect& rect);
// Adds the mark's texture, once made in the current context, to `textures` (for pictures painted on the
// processor).
void add_cpu_texture(std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture>& textures);

}  // namespace brand
}  // namespace vm::ui::kit
