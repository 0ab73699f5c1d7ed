#pragma once
// Local-adjustment masks on the GPU: the brush table of the `shape` kernel.

#include <cstdint>
#include <pipeline/masks.hpp>
#include <vector>

namespace vm::gpu::render {

inline constexpr std::size_t kStrokeWords = 12;
// Brushes with more dabs than this are evaluated on the processor.
inline constexpr std::size_t kMaxCardDabs = 4096;

// One 12-float record per stroke (index of its first dab, dab count, R, H, flow, density, erase,
// bounding box of the dab centres grown by R as x0, y0, x1, y1, auto-mask), then the dab centres of
// every stroke, two floats each. Erase flags are written only when `with_erase`.
std::vector<float> brush_aux(const std::vector<pipeline::masks::BrushDabs>& strokes, bool with_erase);

}  // namespace vm::gpu::render
