#pragma once
// The feature neck: the backbone's map as a pyramid of neck-width maps at four, two, one and half its
// resolution, each made by a scale step (transposed convolutions, nothing, or max-pooling) and two
// projections (1 × 1, then 3 × 3).

#include <segment/config.hpp>
#include <segment/nn.hpp>
#include <vector>

namespace vm::segment {

class Neck {
  public:
    enum class Scale { Four, Two, One, Half };
    struct Conv {
        Tensor weight;
        Tensor bias;
    };
    struct Level {
        Scale scale = Scale::One;
        std::vector<Conv> steps;  // the transposed convolutions of the scale step
        Conv proj1, proj2;
    };

    static constexpr std::size_t kLevels = 4;

    // Reads "fpn_layers.{0..3}" with their "scale_layers", "proj1" and "proj2".
    static Result<Neck> load(const nn::Scope& scope, const Sam3Config& config);
    // The first min(count, 4) levels of features (B, width, H, W).
    Result<std::vector<Tensor>> forward(const Tensor& features, std::size_t count) const;

  private:
    std::vector<Level> levels_;
};

}  // namespace vm::segment
