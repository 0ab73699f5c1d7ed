/*
 * Predicts an object mask from clicks on an image. Tracker::features does the work that does not
 * depend on clicks, so its result can serve many predict calls on the same image. Prediction turns
 * clicks into tokens, lets tokens and image cells attend to each other in the two-way blocks, then
 * enlarges the image side twice and adds the finer feature levels. Weights derived from the mask
 * tokens turn that map into mask logits, and one mask is returned with its score and an object
 * score. The token order and the channel widths fixed in Tracker::load must agree with the indices
 * and sums used in predict.
 */
#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <segment/ops.hpp>
#include <segment/tracker.hpp>

#include "try.hpp"

namespace vm::segment::tracker {

namespace {

constexpr float kNormEpsilon = 1e-5f;
constexpr float kUpscaleEpsilon = 1e-6f;
constexpr float kTwoPi = 6.2831855f;
constexpr std::size_t kPointRows = 4;
constexpr std::size_t kBlocks = 2;
constexpr std::size_t kLevels = 3;
constexpr std::size_t kObjectToken = 0;
constexpr std::size_t kIouToken = 1;
constexpr std::size_t kFirstMaskToken = 2;
constexpr std::size_t kHeadLayers = 3;
constexpr float kStableLogit = 0.05f;
constexpr float kStability = 0.98f;

// The two rows come out as one flat vector: the first features values weigh the horizontal
// coordinate and the rest the vertical one, as Fourier::encode expects.
Result<std::vector<float>> read_vec(const nn::Scope& scope, std::size_t features, std::string_view name) {
    VM_SEGMENT_TRY(t, scope.get({2, features}, name));
    return t->to_vec();
}

}  // namespace

// Projects the point onto f directions and returns f sines followed by f cosines. The point (0, 0)
// therefore gives f zeros, then f ones.
std::vector<float> Fourier::encode(float u, float v) const {
    const std::size_t f = gaussian_.size() / 2;
    std::vector<float> out(2 * f);
    for (std::size_t k = 0; k < f; ++k) {
        const float a = (u * gaussian_[k] + v * gaussian_[f + k]) * kTwoPi;
        out[k] = std::sin(a);
        out[f + k] = std::cos(a);
    }
    return out;
}

// Takes a position as a fraction of the side and moves it half a pixel on before scaling to the
// range around -1 to 1. With a side of 100, position 0 gives -0.99, 0.5 gives 0.01 and 1 gives
// 1.01.
float click_coordinate(float position, std::size_t image) {
    const auto side = static_cast<float>(image);
    return (position * side + 0.5f) / side * 2.0f - 1.0f;
}

// Mask 0 is the single answer and masks 1 to 3 are the alternatives, so ious must hold at least
// four scores. Without multimask, mask 0 is kept unless too many of its pixels lie near the
// threshold.
std::size_t choose_mask(std::span<const float> ious, float inner, float outer, bool multimask) {
    const auto best_of_three = [&] {
        // The comparisons are strict, so equal scores go to the higher index.
        std::size_t best = ious[1] > ious[2] ? 1 : 2;
        return ious[best] > ious[3] ? best : 3;
    };
    if (multimask) return best_of_three();
    // An inner count of 970 against an outer count of 1000 gives 0.97, below the limit, so an
    // alternative is taken; 990 gives 0.99 and keeps mask 0. The test on outer avoids dividing by
    // zero when no pixel reaches the lower threshold.
    if (outer > 0 && inner / outer < kStability) return best_of_three();
    return 0;
}

Result<TwoWayBlock> TwoWayBlock::load(const nn::Scope& scope, const Sam3Config& config, bool skip_position) {
    const std::size_t d = config.neck_width, h = config.tracker_heads;
    TwoWayBlock b;
    VM_SEGMENT_TRY(sa, nn::Attention::named(d, d, h, "o_proj", scope / "self_attn"));
    VM_SEGMENT_TRY(n1, nn::ln(d, scope / "layer_norm1", kNormEpsilon));
    VM_SEGMENT_TRY(ti, nn::Attention::named(d, d / 2, h, "o_proj", scope / "cross_attn_token_to_image"));
    VM_SEGMENT_TRY(n2, nn::ln(d, scope / "layer_norm2", kNormEpsilon));
    VM_SEGMENT_TRY(mlp, nn::FeedForward::load(d, config.tracker_mlp, d, 2, false, scope / "mlp"));
    VM_SEGMENT_TRY(n3, nn::ln(d, scope / "layer_norm3", kNormEpsilon));
    VM_SEGMENT_TRY(n4, nn::ln(d, scope / "layer_norm4", kNormEpsilon));
    VM_SEGMENT_TRY(it, nn::Attention::named(d, d / 2, h, "o_proj", scope / "cross_attn_image_to_token"));
    b.self_attn_ = std::move(*sa);
    b.norm1_ = std::move(*n1);
    b.token_to_image_ = std::move(*ti);
    b.norm2_ = std::move(*n2);
    b.mlp_ = std::move(*mlp);
    b.norm3_ = std::move(*n3);
    b.norm4_ = std::move(*n4);
    b.image_to_token_ = std::move(*it);
    b.skip_position_ = skip_position;
    return b;
}

// Computes the three projections that depend on the image side alone. Position is added for the
// keys and queries, which decide where attention goes, but not for the values, which are what it
// carries.
Result<ImageProjections> TwoWayBlock::project(const Tensor& keys, const Tensor& key_position) const {
    VM_SEGMENT_TRY(placed, ops::add(keys, key_position));
    VM_SEGMENT_TRY(k, token_to_image_.k(*placed));
    VM_SEGMENT_TRY(v, token_to_image_.v(keys));
    VM_SEGMENT_TRY(q, image_to_token_.q(*placed));
    return ImageProjections{std::move(*k), std::move(*v), std::move(*q)};
}

// Updates the tokens first, by self-attention, attention to the image and the MLP, and then lets
// the image attend to the updated tokens. Norms follow the sums here, unlike in the text encoder.
// Projections passed in must come from this block's project with the same keys and key_position,
// or the attention works on stale image data.
Result<std::pair<Tensor, Tensor>> TwoWayBlock::forward(const Tensor& queries, const Tensor& keys,
                                                       const Tensor& query_position,
                                                       const Tensor& key_position,
                                                       const ImageProjections* projected) const {
    // Declared outside the branch because projected points into it until the end of the method.
    std::optional<ImageProjections> made;
    if (projected == nullptr) {
        VM_SEGMENT_TRY(p, project(keys, key_position));
        made = std::move(*p);
        projected = &*made;
    }
    Tensor q;
    if (skip_position_) {
        // Here the attention output replaces the queries, with no position added and no residual.
        // Tracker::load sets this for the first block, where predict passes the same tokens as
        // queries and as query_position.
        VM_SEGMENT_TRY(a, self_attn_.forward(queries, queries, queries));
        q = std::move(*a);
    } else {
        VM_SEGMENT_TRY(t, ops::add(queries, query_position));
        VM_SEGMENT_TRY(a, nn::residual(queries, self_attn_.forward(*t, *t, queries)));
        q = std::move(*a);
    }
    VM_SEGMENT_TRY(q1, norm1_(q));
    VM_SEGMENT_TRY(t2, ops::add(*q1, query_position));
    VM_SEGMENT_TRY(pq2, token_to_image_.q(*t2));
    VM_SEGMENT_TRY(a2, nn::residual(*q1, token_to_image_.attend(*pq2, projected->keys, projected->values)));
    VM_SEGMENT_TRY(q2, norm2_(*a2));
    VM_SEGMENT_TRY(a3, nn::residual(*q2, mlp_(*q2)));
    VM_SEGMENT_TRY(q3, norm3_(*a3));
    VM_SEGMENT_TRY(t4, ops::add(*q3, query_position));
    VM_SEGMENT_TRY(pk4, image_to_token_.k(*t4));
    VM_SEGMENT_TRY(pv4, image_to_token_.v(*q3));
    // The image queries projected at the start are still right here, because keys has not changed
    // within the block until this sum.
    VM_SEGMENT_TRY(k4, nn::residual(keys, image_to_token_.attend(projected->queries, *pk4, *pv4)));
    VM_SEGMENT_TRY(k5, norm4_(*k4));
    return std::pair{std::move(*q3), std::move(*k5)};
}

Result<Tracker> Tracker::load(const nn::Scope& scope, const Sam3Config& config) {
    const std::size_t d = config.neck_width, s = config.grid, f = d / 2, h = config.tracker_heads;
    const nn::Scope prompt = scope / "prompt_encoder";
    const nn::Scope decoder = scope / "mask_decoder";
    Tracker t;
    t.config_ = config;

    // The image positional table at the centres of the grid's cells.
    VM_SEGMENT_TRY(image_gaussian, read_vec(scope, f, "shared_image_embedding.positional_embedding"));
    const Fourier image(std::move(*image_gaussian));
    std::vector<float> table;
    table.reserve(s * s * d);
    for (std::size_t r = 0; r < s; ++r) {
        for (std::size_t c = 0; c < s; ++c) {
            // Cell centres are scaled to -1 to 1: with a grid of 4, the columns lie at -0.75,
            // -0.25, 0.25 and 0.75. The arithmetic is in double and rounds to float once.
            const auto u =
                static_cast<float>((static_cast<double>(c) + 0.5) / static_cast<double>(s) * 2 - 1);
            const auto v =
                static_cast<float>((static_cast<double>(r) + 0.5) / static_cast<double>(s) * 2 - 1);
            const auto e = image.encode(u, v);
            table.insert(table.end(), e.begin(), e.end());
        }
    }
    // Rows of the grid come first, then columns, which is the order predict relies on when it
    // folds the tokens back into a map. An odd width fails here, since encode returns 2 * (d / 2)
    // values per cell.
    VM_SEGMENT_TRY(positions, Tensor::from_values({1, s * s, d}, std::move(table)));
    t.image_positions_ = std::move(*positions);

    for (std::size_t i = 0; i < kBlocks; ++i) {
        VM_SEGMENT_TRY(block, TwoWayBlock::load(decoder / "transformer" / "layers" / i, config, i == 0));
        t.blocks_.push_back(std::move(*block));
    }
    VM_SEGMENT_TRY(object, decoder.get({1, d}, "obj_score_token.weight"));
    VM_SEGMENT_TRY(iou, decoder.get({1, d}, "iou_token.weight"));
    VM_SEGMENT_TRY(masks, decoder.get({kMasks, d}, "mask_tokens.weight"));
    // This order is what kObjectToken, kIouToken and kFirstMaskToken index into; changing one side
    // means changing the other.
    const Tensor tokens[] = {*object, *iou, *masks};
    VM_SEGMENT_TRY(joined, ops::cat(tokens, 0));
    VM_SEGMENT_TRY(output_tokens, joined->reshaped({1, 2 + kMasks, d}));
    t.output_tokens_ = std::move(*output_tokens);

    VM_SEGMENT_TRY(click_gaussian, read_vec(prompt, f, "shared_embedding.positional_embedding"));
    t.clicks_ = Fourier(std::move(*click_gaussian));
    VM_SEGMENT_TRY(points, prompt.get({kPointRows, d}, "point_embed.weight"));
    t.point_embed_ = points->to_vec();
    VM_SEGMENT_TRY(not_a_point, prompt.get({1, d}, "not_a_point_embed.weight"));
    t.not_a_point_ = not_a_point->to_vec();
    VM_SEGMENT_TRY(no_mask, prompt.get({1, d}, "no_mask_embed.weight"));
    VM_SEGMENT_TRY(no_mask_map, no_mask->reshaped({1, d, 1, 1}));
    t.no_mask_ = std::move(*no_mask_map);

    const auto conv = [&](const nn::Scope& sc, std::initializer_list<std::size_t> weight,
                          std::size_t out) -> Result<Conv> {
        VM_SEGMENT_TRY(w, sc.get(weight, "weight"));
        VM_SEGMENT_TRY(b, sc.get({out}, "bias"));
        return Conv{std::move(*w), std::move(*b)};
    };
    // A width of 256 gives 32 and 64 channels. The skip convolutions use the same two widths as
    // the upscaling steps, so that predict can add their outputs.
    const std::size_t c0 = d / 8, c1 = d / 4;
    VM_SEGMENT_TRY(s0, conv(decoder / "conv_s0", {c0, d, 1, 1}, c0));
    VM_SEGMENT_TRY(s1, conv(decoder / "conv_s1", {c1, d, 1, 1}, c1));
    VM_SEGMENT_TRY(final_attn, nn::Attention::named(d, d / 2, h, "o_proj",
                                                    decoder / "transformer" / "final_attn_token_to_image"));
    VM_SEGMENT_TRY(final_norm, nn::ln(d, decoder / "transformer" / "layer_norm_final_attn", kNormEpsilon));
    // The transposed convolutions list input channels before output channels, the reverse of
    // conv_s0 and conv_s1 above.
    VM_SEGMENT_TRY(up1, conv(decoder / "upscale_conv1", {d, c1, 2, 2}, c1));
    VM_SEGMENT_TRY(up_norm, nn::ln(c1, decoder / "upscale_layer_norm", kUpscaleEpsilon));
    VM_SEGMENT_TRY(up2, conv(decoder / "upscale_conv2", {c1, c0, 2, 2}, c0));
    t.conv_s0_ = std::move(*s0);
    t.conv_s1_ = std::move(*s1);
    t.final_attn_ = std::move(*final_attn);
    t.final_norm_ = std::move(*final_norm);
    t.upscale1_ = std::move(*up1);
    t.upscale_norm_ = std::move(*up_norm);
    t.upscale2_ = std::move(*up2);

    for (std::size_t i = 0; i < kMasks; ++i) {
        // The output width c0 equals the channel count of the fully enlarged map, as the matrix
        // product in predict requires.
        VM_SEGMENT_TRY(hyper, nn::FeedForward::load(d, d, c0, kHeadLayers, false,
                                                    decoder / "output_hypernetworks_mlps" / i));
        t.hypernetworks_.push_back(std::move(*hyper));
    }
    VM_SEGMENT_TRY(iou_head,
                   nn::FeedForward::load(d, d, kMasks, kHeadLayers, true, decoder / "iou_prediction_head"));
    VM_SEGMENT_TRY(object_head,
                   nn::FeedForward::load(d, d, 1, kHeadLayers, false, decoder / "pred_obj_score_head"));
    t.iou_head_ = std::move(*iou_head);
    t.object_head_ = std::move(*object_head);
    return t;
}

// Levels run from fine to coarse: level 2 is the grid the tokens come from, level 1 joins after
// one doubling and level 0 after two.
Result<Features> Tracker::features(std::span<const Tensor> levels) const {
    if (levels.size() < kLevels) return fail(Error::model("tracker needs three feature levels"));
    VM_SEGMENT_TRY(s0, ops::conv2d(levels[0], conv_s0_.weight, conv_s0_.bias, 1, 0));
    VM_SEGMENT_TRY(s1, ops::conv2d(levels[1], conv_s1_.weight, conv_s1_.bias, 1, 0));
    if (blocks_.empty()) return fail(Error::model("tracker has no two-way blocks"));
    // no_mask_ has one value per channel and spreads over all cells, standing for a prompt that
    // brings no mask.
    VM_SEGMENT_TRY(dense, ops::add(levels[2], no_mask_));
    VM_SEGMENT_TRY(tokens, nn::to_tokens(*dense));
    // The tokens entering the first block are the same for any clicks, so its image projections
    // can be computed once here.
    VM_SEGMENT_TRY(first, blocks_[0].project(*tokens, image_positions_));
    return Features{levels[2], std::move(*s0), std::move(*s1), std::move(*tokens), std::move(*first)};
}

Result<Prediction> Tracker::predict(const Features& features, std::span<const Click> clicks,
                                    bool multimask) const {
    const std::size_t d = config_.neck_width;
    // The prompt tokens: each click's encoding plus its label's row, then the padding point.
    std::vector<float> prompt;
    prompt.reserve((clicks.size() + 1) * d);
    for (const Click& c : clicks) {
        auto e = clicks_.encode(click_coordinate(c.x, config_.image), click_coordinate(c.y, config_.image));
        // A label outside the table adds nothing, so such a click keeps its bare position
        // encoding. The check also keeps the index inside point_embed_.
        if (c.label < kPointRows && e.size() == d) {
            for (std::size_t k = 0; k < d; ++k) e[k] += point_embed_[c.label * d + k];
        }
        prompt.insert(prompt.end(), e.begin(), e.end());
    }
    // The padding row is added even without clicks, so the prompt never has zero rows. Two clicks
    // give three rows.
    prompt.insert(prompt.end(), not_a_point_.begin(), not_a_point_.end());
    VM_SEGMENT_TRY(points, Tensor::from_values({1, clicks.size() + 1, d}, std::move(prompt)));
    const Tensor parts[] = {output_tokens_, *points};
    VM_SEGMENT_TRY(tokens, ops::cat(parts, 1));
    const Tensor& query_position = *tokens;

    Tensor queries = *tokens, keys = features.tokens;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        // Only the first block can use the stored projections: later blocks have weights of their
        // own and receive keys already changed by the block before.
        VM_SEGMENT_TRY(next, blocks_[i].forward(queries, keys, query_position, image_positions_,
                                                i == 0 ? &features.first : nullptr));
        queries = std::move(next->first);
        keys = std::move(next->second);
    }
    VM_SEGMENT_TRY(q, ops::add(queries, query_position));
    VM_SEGMENT_TRY(k, ops::add(keys, image_positions_));
    VM_SEGMENT_TRY(attended, nn::residual(queries, final_attn_.forward(*q, *k, keys)));
    VM_SEGMENT_TRY(final_queries, final_norm_(*attended));
    queries = std::move(*final_queries);

    // The image side doubled twice, with the skip features.
    const std::size_t s = features.image.dim(2);
    static constexpr std::size_t to_channels[] = {0, 2, 1};
    // The tokens hold channels last, so they are turned to channels first before the reshape;
    // reshaping directly would mix channels with cells.
    VM_SEGMENT_TRY(channels, ops::permute(keys, to_channels));
    VM_SEGMENT_TRY(map, channels->reshaped({1, d, s, features.image.dim(3)}));
    VM_SEGMENT_TRY(u1, ops::conv_transpose2x2(*map, upscale1_.weight, upscale1_.bias));
    // After the first doubling the map has side 2 * s and d / 4 channels, which level 1's skip
    // features must match. The second sum needs side 4 * s and d / 8 channels.
    VM_SEGMENT_TRY(j1, ops::add(*u1, features.skip1));
    VM_SEGMENT_TRY(n1, nn::ln_channels(*j1, upscale_norm_));
    VM_SEGMENT_TRY(u2, ops::conv_transpose2x2(ops::gelu(*n1), upscale2_.weight, upscale2_.bias));
    VM_SEGMENT_TRY(j2, ops::add(*u2, features.skip0));
    const Tensor upscaled = ops::gelu(*j2);

    std::vector<Tensor> hyper;
    for (std::size_t i = 0; i < kMasks; ++i) {
        // Takes the token of mask i, at index 2 + i, past the object and score tokens.
        VM_SEGMENT_TRY(token, ops::narrow(queries, 1, kFirstMaskToken + i, 1));
        VM_SEGMENT_TRY(h, hypernetworks_[i](*token));
        hyper.push_back(std::move(*h));
    }
    VM_SEGMENT_TRY(weights, ops::cat(hyper, 1));
    const std::size_t c = upscaled.dim(1), h = upscaled.dim(2), w = upscaled.dim(3);
    VM_SEGMENT_TRY(flat, upscaled.reshaped({1, c, h * w}));
    // Each logit is the dot product of one mask's weights with the channels of one pixel, giving
    // kMasks rows of h * w values.
    VM_SEGMENT_TRY(masks, ops::matmul(*weights, *flat));

    VM_SEGMENT_TRY(iou_token, ops::narrow(queries, 1, kIouToken, 1));
    VM_SEGMENT_TRY(ious, iou_head_(*iou_token));
    VM_SEGMENT_TRY(object_token, ops::narrow(queries, 1, kObjectToken, 1));
    VM_SEGMENT_TRY(object, object_head_(*object_token));

    const std::size_t plane = h * w;
    float inner = 0, outer = 0;
    for (std::size_t i = 0; i < plane; ++i) {
        // The masks lie one after another, so the first plane values belong to mask 0, the one
        // whose stability is measured.
        const float v = masks->values()[i];
        inner += v > kStableLogit ? 1.0f : 0.0f;
        outer += v > -kStableLogit ? 1.0f : 0.0f;
    }
    const std::size_t chosen = choose_mask(ious->values(), inner, outer, multimask);
    // With planes of 100 pixels, mask 2 covers values 200 to 299. This is a view into masks, so
    // the return statement copies it out before masks is destroyed.
    const auto logits = masks->values().subspan(chosen * plane, plane);
    return Prediction{{logits.begin(), logits.end()}, ious->values()[chosen], object->values()[0]};
}

}  // namespace vm::segment::tracker
