#pragma once
// The separable resampling of an 8-bit RGB picture through the taps of each axis into three float planes:
// every value of the pass across the rows is summed from zero over its column's taps in order, every
// output value from zero over its row's taps in order, so the values are those of the plain two passes.

#include <cstddef>
#include <cstdint>
#include <faces/taps.hpp>
#include <span>

namespace vm::faces::yunet {

// Where the resampled picture goes: rows of `stride` values in three planes, the first `across.size()`
// values of the first `down.size()` rows written.
struct PlanesOut {
    float* red = nullptr;
    float* green = nullptr;
    float* blue = nullptr;
    std::size_t stride = 0;
};

// Which loops compute the sums; all give the same values.
enum class Kernels : std::uint8_t {
    Fastest,   // byte permutes where the processor has AVX-512 VBMI and the taps fit, else as Eights
    Eights,    // eight rows at a time where the processor has AVX2, else as Portable
    Portable,  // one row at a time, on every processor
};

// `pixels` holds width × height RGB samples, rows without padding; taps reaching outside the picture
// contribute nothing. The taps of `down` start and end in non-decreasing order, as `taps` gives them.
void resample(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
              std::span<const Tap> across, std::span<const Tap> down, const PlanesOut& out,
              Kernels kernels = Kernels::Fastest);

}  // namespace vm::faces::yunet
