#pragma once
// The text encoder: a causal transformer over the prompt's 32 token ids giving one feature row per token,
// without pooling or projection.

#include <cstdint>
#include <segment/config.hpp>
#include <segment/nn.hpp>
#include <span>
#include <vector>

namespace vm::segment {

class TextEncoder {
  public:
    struct Layer {
        nn::LayerNorm norm1;
        nn::Attention attention;
        nn::LayerNorm norm2;
        nn::Mlp mlp;
    };

    // Reads "encoder.layers.{i}" for every layer, then "embeddings", then "final_layer_norm".
    static Result<TextEncoder> load(const nn::Scope& scope, const Sam3Config& config);
    // Token ids (each below the vocabulary size) and their flags (true for a real token), as many as the
    // context holds → features (1, context, text width).
    Result<Tensor> forward(std::span<const std::uint32_t> ids, std::span<const bool> real) const;

  private:
    std::vector<Layer> layers_;
    Tensor tokens_;     // (vocabulary, width)
    Tensor positions_;  // (1, context, width)
    nn::LayerNorm final_norm_;
};

// (1, 1, L, L): 0 where key j ≤ query i is a real token, the lowest finite float elsewhere, so that a
// position sees itself and the real positions before it, never padding.
Tensor causal_mask(std::span<const bool> real);

}  // namespace vm::segment
