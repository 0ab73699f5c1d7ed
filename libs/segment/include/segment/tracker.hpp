#pragma once
// The click-prompt mask decoder: clicks as prompt tokens with random-Fourier positions, a two-way
// transformer between those tokens and the image positions, two doublings of the image side with skip
// features, and four hypernetwork masks of which one is chosen.

#include <array>
#include <cstdint>
#include <segment/config.hpp>
#include <segment/nn.hpp>
#include <span>
#include <vector>

namespace vm::segment::tracker {

// One click: x and y in [0, 1] of the model input; the label picks the point-embedding row (1 on the
// object, 0 outside it).
struct Click {
    float x = 0;
    float y = 0;
    std::uint8_t label = 1;
};

// What a two-way block computes from its image tokens alone: the first block's, whose image tokens are
// the picture's own, are worked out once a picture.
struct ImageProjections {
    Tensor keys;     // token-to-image keys of the tokens plus their positions
    Tensor values;   // token-to-image values of the tokens
    Tensor queries;  // image-to-token queries of the tokens plus their positions
};

// What the decoder needs of one picture.
struct Features {
    Tensor image;            // the neck's coarsest level (1, width, S, S)
    Tensor skip0;            // "conv_s0" of the finest level (1, width / 8, 4S, 4S)
    Tensor skip1;            // "conv_s1" of the middle level (1, width / 4, 2S, 2S)
    Tensor tokens;           // the coarsest level plus the no-mask embedding, as tokens (1, S², width)
    ImageProjections first;  // the first block's projections of `tokens`
};

// The chosen mask's logits (row by row), its predicted IoU and the object-score logit.
struct Prediction {
    std::vector<float> logits;
    float iou = 0;
    float object_score = 0;
};

// A random-Fourier encoder: a Gaussian matrix 2 × F, row 0 then row 1.
class Fourier {
  public:
    explicit Fourier(std::vector<float> gaussian) : gaussian_(std::move(gaussian)) {}
    // sin a₀ … sin a_{F−1}, then cos a₀ … cos a_{F−1}, with a_k = (u · G[0][k] + v · G[1][k]) · 2π.
    std::vector<float> encode(float u, float v) const;

  private:
    std::vector<float> gaussian_;
};

class TwoWayBlock {
  public:
    static Result<TwoWayBlock> load(const nn::Scope& scope, const Sam3Config& config, bool skip_position);
    // The projections of image tokens (1, N, width) with their positional encodings.
    Result<ImageProjections> project(const Tensor& keys, const Tensor& key_position) const;
    // Queries (1, T, width) and keys (1, N, width) with their positional encodings → new queries and keys;
    // `projected` holds the keys' projections when they are already made.
    Result<std::pair<Tensor, Tensor>> forward(const Tensor& queries, const Tensor& keys,
                                              const Tensor& query_position, const Tensor& key_position,
                                              const ImageProjections* projected = nullptr) const;

  private:
    nn::Attention self_attn_;
    nn::LayerNorm norm1_;
    nn::Attention token_to_image_;
    nn::LayerNorm norm2_;
    nn::FeedForward mlp_;
    nn::LayerNorm norm3_;
    nn::LayerNorm norm4_;
    nn::Attention image_to_token_;
    bool skip_position_ = false;
};

// The index of the chosen candidate: with `multimask` the best of 1 … 3 by IoU (ties and NaN to the later
// one); without it candidate 0 unless it is unstable (inner / outer below 0.98 with outer above 0).
std::size_t choose_mask(std::span<const float> ious, float inner, float outer, bool multimask);
// The click's encoder coordinate: the centre of its pixel on a grid of `image` pixels, in [−1, 1].
float click_coordinate(float position, std::size_t image);

class Tracker {
  public:
    static constexpr std::size_t kMasks = 4;

    // Reads the decoder under the scope "tracker_model".
    static Result<Tracker> load(const nn::Scope& scope, const Sam3Config& config);
    // The neck's levels, finest first; only the first three are used.
    Result<Features> features(std::span<const Tensor> levels) const;
    Result<Prediction> predict(const Features& features, std::span<const Click> clicks, bool multimask) const;

  private:
    struct Conv {
        Tensor weight;
        Tensor bias;
    };

    Sam3Config config_;
    Fourier clicks_{{}};
    std::vector<float> point_embed_;  // 4 rows
    std::vector<float> not_a_point_;  // 1 row
    Tensor no_mask_;                  // (1, width, 1, 1)
    Tensor output_tokens_;            // (1, 6, width): object score, IoU, four masks
    Tensor image_positions_;          // (1, S², width)
    std::vector<TwoWayBlock> blocks_;
    nn::Attention final_attn_;
    nn::LayerNorm final_norm_;
    Conv conv_s0_, conv_s1_, upscale1_, upscale2_;
    nn::LayerNorm upscale_norm_;
    std::vector<nn::FeedForward> hypernetworks_;
    nn::FeedForward iou_head_;
    nn::FeedForward object_head_;
};

}  // namespace vm::segment::tracker
