#pragma once
// Host side of the GPU sample stage: the integer orientation map of the `orient` kernel, the
// coverage bitmask of warped sampling (decided on the processor in double precision) and the warp
// parameter block of `sample_warp`.

#include <array>
#include <cstdint>
#include <geom/orientation.hpp>
#include <pipeline/frame.hpp>
#include <pipeline/warp.hpp>
#include <vector>

namespace vm::gpu::sampling {

// Output pixel (x, y) of the oriented image reads source pixel (m0·x + m1·y + m2, m3·x + m4·y + m5)
// of a w × h source.
std::array<std::int32_t, 6> orient_map(geom::Orientation o, std::int64_t w, std::int64_t h);

// ⌈W/32⌉ words per output row: bit x mod 32 of word y·⌈W/32⌉ + ⌊x/32⌋ is set when output pixel
// (x, y) maps inside the source through `affine` (output position → transformed pixels).
std::vector<std::uint32_t> coverage(const pipeline::optics::Warp& warp, const geom::Affine& affine,
                                    std::uint32_t W, std::uint32_t H);

inline constexpr std::size_t kWarpWords = 65;
// The parameter words of `sample_warp` for an output of W × H read from a base image of bw × bh.
std::vector<std::uint32_t> warp_block(const pipeline::geometry::SamplePlan& plan,
                                      const pipeline::optics::Warp& warp, std::uint32_t bw, std::uint32_t bh,
                                      std::uint32_t W, std::uint32_t H);

}  // namespace vm::gpu::sampling
