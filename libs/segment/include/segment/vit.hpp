#pragma once
// The vision backbone: 14 × 14 patches with a tiled position table, then transformer layers with 2-D
// rotary positions, most attending within windows and a few over the whole grid.

#include <segment/config.hpp>
#include <segment/nn.hpp>
#include <vector>

namespace vm::segment {

// The cosine and sine tables of the rotary positions of an n × n grid, each (n², head width).
struct RopeTables {
    Tensor cos;
    Tensor sin;
};
RopeTables rope_tables(std::size_t n, double scale, std::size_t head_width);
// x (…, n, d) rotated pair by pair: x · cos + (−x₂ᵢ₊₁, x₂ᵢ) · sin.
Result<Tensor> apply_rope(const Tensor& x, const RopeTables& tables);
// The checkpoint's position table (1, side², width) tiled over a grid × grid: (1, grid², width).
Result<Tensor> tiled_positions(const Tensor& table, std::size_t side, std::size_t grid);

class Vit {
  public:
    struct Layer {
        nn::LayerNorm norm1;
        nn::Attention attention;
        nn::LayerNorm norm2;
        nn::Mlp mlp;
        std::size_t window = 0;  // 0 for a global layer

        // Reads "layer_norm1", "attention", "layer_norm2", "mlp" under the layer's scope.
        static Result<Layer> load(const nn::Scope& scope, const Sam3Config& config, std::size_t window);

        // x (B, H, W, width) in channels-last order.
        Result<Tensor> forward(const Tensor& x, const RopeTables& tables) const;
        // Tokens (B′, h, w, width): attention among each entry's h · w tokens.
        Result<Tensor> attend(const Tensor& x, const RopeTables& tables) const;
    };

    static Result<Vit> load(const nn::Scope& scope, const Sam3Config& config);
    // Pictures (B, 3, image, image) in [−1, 1] → features (B, width, grid, grid).
    Result<Tensor> forward(const Tensor& pictures) const;

    const Tensor& positions() const noexcept { return positions_; }
    const std::vector<Layer>& layers() const noexcept { return layers_; }

  private:
    Sam3Config config_;
    Tensor patch_;
    Tensor positions_;
    nn::LayerNorm norm_;
    std::vector<Layer> layers_;
    RopeTables window_rope_;
    RopeTables global_rope_;
};

}  // namespace vm::segment
