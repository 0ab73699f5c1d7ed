#pragma once
// The open-vocabulary detector: the backbone's map through a neck of its own, image tokens conditioned on
// the prompt's text features, object queries with reference boxes refined layer by layer, a presence
// score, and the scoring and mask heads that give each query a match logit and a mask.

#include <array>
#include <cstdint>
#include <optional>
#include <segment/config.hpp>
#include <segment/neck.hpp>
#include <segment/nn.hpp>
#include <segment/text_encoder.hpp>
#include <span>
#include <utility>
#include <vector>

namespace vm::segment::detector {

// What the detector needs of one picture.
struct Features {
    std::vector<Tensor> levels;  // the neck's three finest maps, finest first
    Tensor tokens;               // the coarsest map as tokens (1, S², width), token r · S + c
    Tensor positions;            // its sine encoding in the same order (1, S², width)
    std::size_t side = 0;        // S
    Tensor attended;  // `tokens` after the first encoder layer's self-attention, which comes before
                      // any text enters (empty without encoder layers)
    // The skip levels of the mask head's pixel decoder through their stage's convolution, bias included,
    // stage by stage (levels[1], then levels[0]): a stage convolves the sum of its doubled coarser map and
    // the skip level, which is the convolution of the doubled map plus this one.
    std::vector<Tensor> skip_convs;
};

struct Output {
    std::vector<float> scores;                // one match logit per query
    std::vector<std::array<float, 4>> boxes;  // left, top, right, bottom as fractions of the input
    Tensor masks;                             // (queries, 4S, 4S) mask logits
    Tensor text;                              // the projected text features (1, context, width)
    float presence = 0;                       // the presence logit
};

// The merged mask logits and the best kept probability.
using Merged = std::pair<std::vector<float>, float>;

class Detector {
  public:
    struct EncoderLayer {
        nn::LayerNorm norm1;
        nn::Attention self_attn;
        nn::LayerNorm norm2;
        nn::Attention cross_attn;
        nn::LayerNorm norm3;
        nn::Mlp mlp;
    };
    struct DecoderLayer {
        nn::Attention self_attn;
        nn::LayerNorm self_norm;
        nn::Attention text_attn;
        nn::LayerNorm text_norm;
        nn::Attention vision_attn;
        nn::LayerNorm vision_norm;
        nn::Mlp mlp;
        nn::LayerNorm mlp_norm;
    };
    struct Conv {
        Tensor weight;
        Tensor bias;
    };

    // Reads the encoder and decoder layers, the neck, the text encoder and its projection, the decoder's
    // own parts, then the scoring and mask heads, under the scope "detector_model".
    static Result<Detector> load(const nn::Scope& scope, const Sam3Config& config);

    // The backbone's map (1, width, S, S) → the picture's features.
    Result<Features> features(const Tensor& backbone) const;
    // The prompt's ids and flags (as many as the context holds) on a picture's features.
    Result<Output> predict(const Features& features, std::span<const std::uint32_t> ids,
                           std::span<const bool> real) const;
    // Reference boxes (1, queries, 4) as centre x, centre y, width, height → (1, heads, queries + 1, S²),
    // row 0 of each head (the presence token) zero.
    Result<Tensor> rpb(const Tensor& boxes, std::size_t side) const;

  private:
    // An encoder layer's first step: x plus the self-attention of its normalised tokens.
    Result<Tensor> self_attended(const EncoderLayer& l, const Tensor& x, const Tensor& positions) const;
    Result<Output> heads(const Features& features, std::span<const bool> real, const Tensor& states,
                         float presence, const Tensor& boxes, const Tensor& text, const Tensor& text_bias,
                         const Tensor& memory) const;

    Sam3Config config_;
    std::vector<EncoderLayer> encoder_;
    std::vector<DecoderLayer> decoder_;
    Neck neck_;
    TextEncoder text_encoder_;
    nn::Linear text_projection_;
    nn::LayerNorm output_norm_;
    nn::DecoderMlp box_head_;
    Tensor query_embed_;       // (1, queries, width)
    Tensor reference_points_;  // (1, queries, 4), before the sigmoid
    Tensor presence_token_;    // (1, 1, width)
    nn::DecoderMlp presence_head_;
    nn::LayerNorm presence_norm_;
    nn::DecoderMlp ref_point_head_;
    nn::DecoderMlp rpb_x_, rpb_y_;
    // Scoring head.
    nn::DecoderMlp text_mlp_;
    nn::LayerNorm text_mlp_norm_;
    nn::Linear text_proj_, query_proj_;
    // Mask head.
    nn::Attention prompt_attn_;
    nn::LayerNorm prompt_norm_;
    std::vector<Conv> pixel_convs_;
    std::vector<nn::LayerNorm> pixel_norms_;  // group normalisations: a weight and bias per channel
    Conv instance_projection_;
    std::vector<nn::Linear> mask_embedder_;
};

// The sine encoding of reference boxes (1, N, 4): per coordinate in the order centre y, centre x, width,
// height, `features` channels of sin (even) and cos (odd) of 2π · value / 10000^(2⌊i/2⌋ / features).
Result<Tensor> box_sine(const Tensor& boxes, std::size_t features);
// sign(8d) · ln(1 + |8d|) / ln 8.
float log_distance(float d);
// For each box's pair (lo, hi) of corner coordinates (N, 2) the log-scaled distances of the ramp j / S to
// both: (N, S, 2).
Result<Tensor> box_distances(std::span<const float> pairs, std::size_t side);

// The queries whose match probability times the presence probability exceeds the threshold, their masks
// combined by the largest logit (a NaN loses to a number); nothing when none passes.
std::optional<Merged> merge(const Output& output, float threshold);

}  // namespace vm::segment::detector
