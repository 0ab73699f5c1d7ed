/*
 * Turns a fixed-length row of token ids into text features. Token rows plus position rows run
 * through a stack of layers, then a final norm. The mask built from the real flags stops a
 * position from looking ahead or at padding.
 */
#include <fmt/format.h>

#include <limits>
#include <segment/ops.hpp>
#include <segment/text_encoder.hpp>

#include "try.hpp"

namespace vm::segment {

namespace {
constexpr float kTextNormEpsilon = 1e-5f;
constexpr float kLowest = std::numeric_limits<float>::lowest();
}  // namespace

Tensor causal_mask(std::span<const bool> real) {
    const std::size_t n = real.size();
    std::vector<float> m(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        // With real = {true, true, false}, row 0 opens column 0, while rows 1 and 2 both open
        // columns 0 and 1. The closed value is finite, so a row with nothing open still holds no
        // infinity.
        for (std::size_t j = 0; j < n; ++j) m[i * n + j] = j <= i && real[j] ? 0.0f : kLowest;
    }
    // Dereferenced unchecked because m holds exactly the n * n values that the shape asks for.
    return *Tensor::from_values({1, 1, n, n}, std::move(m));
}

Result<TextEncoder> TextEncoder::load(const nn::Scope& scope, const Sam3Config& config) {
    const std::size_t w = config.text_width;
    TextEncoder enc;
    for (std::size_t i = 0; i < config.text_layers; ++i) {
        const nn::Scope layer = scope / "encoder" / "layers" / i;
        VM_SEGMENT_TRY(norm1, nn::ln(w, layer / "layer_norm1", kTextNormEpsilon));
        VM_SEGMENT_TRY(attention,
                       nn::Attention::named(w, w, config.text_heads, "out_proj", layer / "self_attn"));
        VM_SEGMENT_TRY(norm2, nn::ln(w, layer / "layer_norm2", kTextNormEpsilon));
        VM_SEGMENT_TRY(mlp, nn::Mlp::load(w, config.text_mlp, true, layer / "mlp"));
        enc.layers_.push_back({std::move(*norm1), std::move(*attention), std::move(*norm2), std::move(*mlp)});
    }
    const nn::Scope embeddings = scope / "embeddings";
    VM_SEGMENT_TRY(tokens, embeddings.get({config.vocabulary, w}, "token_embedding.weight"));
    VM_SEGMENT_TRY(positions, embeddings.get({config.context, w}, "position_embedding.weight"));
    VM_SEGMENT_TRY(final_norm, nn::ln(w, scope / "final_layer_norm", kTextNormEpsilon));
    enc.tokens_ = std::move(*tokens);
    // The leading 1 matches the batch side of the token rows in forward, which also reads the
    // context length back from side 1.
    VM_SEGMENT_TRY(table, positions->reshaped({1, config.context, w}));
    enc.positions_ = std::move(*table);
    enc.final_norm_ = std::move(*final_norm);
    return enc;
}

Result<Tensor> TextEncoder::forward(std::span<const std::uint32_t> ids, std::span<const bool> real) const {
    const std::size_t context = positions_.dim(1);
    if (ids.size() != context || real.size() != context) {
        return fail(Error::tensor(fmt::format("the text encoder takes {} ids and flags, not {} and {}",
                                              context, ids.size(), real.size())));
    }
    VM_SEGMENT_TRY(rows, ops::embedding(ids, tokens_));
    VM_SEGMENT_TRY(tokens, rows->reshaped({1, context, tokens_.dim(1)}));
    VM_SEGMENT_TRY(start, ops::add(*tokens, positions_));
    Tensor x = std::move(*start);
    const Tensor mask = causal_mask(real);
    for (const Layer& layer : layers_) {
        // Norms come before the attention and the MLP, and their outputs are added to the
        // unnormalised x. That is why one more norm follows the loop.
        VM_SEGMENT_TRY(y, layer.norm1(x));
        VM_SEGMENT_TRY(a, layer.attention.forward(*y, *y, *y, &mask));
        VM_SEGMENT_TRY(x1, ops::add(x, *a));
        VM_SEGMENT_TRY(n2, layer.norm2(*x1));
        VM_SEGMENT_TRY(m, layer.mlp(*n2));
        VM_SEGMENT_TRY(x2, ops::add(*x1, *m));
        x = std::move(*x2);
    }
    return final_norm_(x);
}

}  // namespace vm::segment
