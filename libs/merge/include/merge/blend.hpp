#pragma once
// Multi-band blending of projected frames into one canvas (each band of a Laplacian pyramid blended
// with a correspondingly reduced mask) and push-pull filling of zero-weight pixels.

#include <cstdint>
#include <span>
#include <vector>

namespace vm::merge::pano {

// A float image with interleaved channels, row-major.
struct Buf {
    std::vector<float> data;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 0;

    // All values 0.
    static Buf zeros(std::uint64_t width, std::uint64_t height, std::uint64_t channels);
};

namespace blend {

// The 5-tap binomial filter (1, 4, 6, 4, 1) / 16 with decimation by 2, edge values repeated: rows,
// then columns; ⌈w / 2⌉ × ⌈h / 2⌉.
Buf down(const Buf& b);

// Bilinear expansion to width × height with pixel centres aligned, edge values repeated.
Buf up(const Buf& b, std::uint64_t width, std::uint64_t height);

// Fills the pixels of zero weight from their surroundings (weights clamped to 0 … 1 for the coverage
// pyramid, built down to 1 × 1); pixels of positive weight keep their values. Nothing happens when the
// weights are empty, all positive or all zero.
void push_pull(Buf& b, std::span<const float> weight);

}  // namespace blend

// The accumulating pyramid of a canvas whose size and tile positions are multiples of 2^levels.
class Blender {
  public:
    Blender(std::uint64_t width, std::uint64_t height, std::uint32_t levels);

    // Adds a three-channel tile at (x, y) of level 0, each band weighted by the mask reduced to its level.
    void add(std::uint64_t x, std::uint64_t y, Buf image, Buf mask);

    // Collapses the pyramid: each level normalised by its summed mask (0 where that is 1e-8 or less),
    // coarsest first, each expanded onto the next finer one.
    Buf finish() &&;

  private:
    std::vector<Buf> bands_;
    std::vector<Buf> weights_;
    std::uint32_t levels_;
    std::uint64_t width_, height_;
};

}  // namespace vm::merge::pano
