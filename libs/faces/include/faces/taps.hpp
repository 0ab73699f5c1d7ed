#pragma once
// The resampling taps the face detector scales a picture to its square input with, one axis at a time.

#include <cstdint>
#include <vector>

namespace vm::faces::yunet {

// The taps of one output sample: weights of consecutive source samples from `first` on.
struct Tap {
    std::uint64_t first = 0;
    std::vector<float> weights;
    bool operator==(const Tap&) const = default;
};

// One tap per output index for `scale` = source length / output length: an area average when
// shrinking (scale ≥ 1), linear interpolation between sample centres when enlarging.
std::vector<Tap> taps(float scale, std::uint64_t source, std::uint64_t outputs);

}  // namespace vm::faces::yunet
