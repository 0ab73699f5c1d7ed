#pragma once
// The parameter block and aux table of the finish kernel, packed from the processor's finish
// parameters: 214 words (unsigned integers or float bit patterns at fixed offsets) and the floats
// of the tone table, chroma gains, sRGB table, curve tables and mask term rows.

#include <array>
#include <cstdint>
#include <pipeline/finish_params.hpp>
#include <vector>

namespace vm::gpu::params {

inline constexpr std::size_t kFinishWords = 214;
inline constexpr std::uint32_t kSrgbOffset = 4104;
inline constexpr std::uint32_t kCurveOffset = 8201;
inline constexpr std::size_t kWordY0 = 213;

// Which optional inputs the kernel reads, one byte each.
struct FinishFlags {
    bool clarity = false;
    bool texture = false;
    bool dark = false;
    bool chroma_behind_masks = false;  // a chroma plane exists and mask planes exist
};

struct FinishBlock {
    std::vector<std::uint32_t> words;  // kFinishWords, Y0 = 0
    std::vector<float> aux;
};

// A curve table whose length is not 1024 is an internal fault (ctx::InternalFault).
FinishBlock finish_block(const pipeline::FinishParams& p,
                         const std::vector<std::array<float, pipeline::kMaskTerms>>& mask_rows,
                         const FinishFlags& flags);

// The vignette style code of the kernel: 1 highlight priority, 0 colour priority, 2 paint overlay.
std::uint32_t vignette_code(std::uint8_t style);

}  // namespace vm::gpu::params
