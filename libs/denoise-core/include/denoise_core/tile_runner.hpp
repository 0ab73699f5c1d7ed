#pragma once
// The one-operation interface through which a denoise network runs on one packed tile.

#include <base/expected.hpp>
#include <denoise_core/run_error.hpp>
#include <span>
#include <vector>

namespace vm::denoise_core {

// A packed tile is 4 planes of T × T floats (the four sites of the Bayer cell); the result is 3 planes
// (red, green, blue) of 2T × 2T floats; both planar, plane after plane, rows top to bottom.
// Implementations allow concurrent calls of `run` from several threads on one object and keep nothing
// of the input.
class TileRunner {
  public:
    virtual ~TileRunner() = default;
    virtual vm::expected<std::vector<float>, run::Error> run(std::span<const float> input) const = 0;
};

}  // namespace vm::denoise_core
