/*
 * Finds what a text prompt describes in a picture and returns boxes, match scores and masks.
 * Loading gathers the weights; a picture-only pass then prepares features that can serve many
 * prompts, and prediction encodes the text, mixes it into the picture tokens, and lets the decoder
 * layers refine a set of boxes before the heads score the queries and draw masks. Query i keeps
 * its index through states, boxes, scores and mask planes. Inside the decoder sequence it sits at
 * row i + 1, because row 0 is the presence token. Merging comes last and folds the accepted masks
 * into one map.
 */
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <segment/detector.hpp>
#include <segment/ops.hpp>

#include "try.hpp"

namespace vm::segment::detector {

namespace {

constexpr float kNormEpsilon = 1e-5f;
constexpr std::size_t kBox = 4;
constexpr std::size_t kPixelStages = 3;
// The pixel decoder's stages that double the map and add a skip level (the neck's two finer levels).
constexpr std::size_t kDoublingStages = 2;
constexpr std::size_t kMaskEmbedderLayers = 3;
constexpr std::size_t kGroups = 8;
constexpr std::size_t kNeckLevels = 3;
// Bounds on the two kinds of logit. A sigmoid of ±10 is about 0.99995 or 0.00005, so clamping
// there hardly changes a probability but keeps the exponentials in `merge` small.
constexpr float kPresenceBound = 10.0f;
constexpr float kMatchBound = 12.0f;
constexpr double kSineTemperature = 10000.0;
constexpr float kDistanceScale = 8.0f;
constexpr double kLn8 = 2.0794415416798357;
// Box coordinates in the order the box encoding takes them: centre y, centre x, width, height.
constexpr std::size_t kSineOrder[kBox] = {1, 0, 2, 3};

// The caller gives the whole weight shape, while the bias has one value per output channel, so
// `out` must agree with the weight's first dimension.
Result<Detector::Conv> conv(const nn::Scope& scope, std::initializer_list<std::size_t> weight,
                            std::size_t out) {
    VM_SEGMENT_TRY(w, scope.get(weight, "weight"));
    VM_SEGMENT_TRY(b, scope.get({out}, "bias"));
    return Detector::Conv{std::move(*w), std::move(*b)};
}

// The stored table has no batch dimension; the leading 1 added here lets it be joined to, or added
// to, the (1, rows, width) tensors of the decoder.
Result<Tensor> table(const nn::Scope& scope, std::size_t rows, std::size_t width, std::string_view name) {
    VM_SEGMENT_TRY(t, scope.get({rows, width}, name));
    return t->reshaped({1, rows, width});
}

// Rows 1 … n of dimension 1 behind a zero row.
Result<Tensor> zero_row_in_front(const Tensor& x) {
    Shape one = x.shape();
    one[1] = 1;
    std::size_t count = 0;
    element_count(one, count);
    VM_SEGMENT_TRY(zero, Tensor::from_values(one, std::vector<float>(count, 0.0f)));
    const Tensor parts[] = {*zero, x};
    return ops::cat(parts, 1);
}

}  // namespace

// Computes sign(d) · ln(1 + 8|d|) / ln 8, which spreads out small distances and squeezes large
// ones. For example 0.875 gives ln 8 / ln 8 = 1, -0.125 gives -ln 2 / ln 8 = -1/3, and 0 stays 0.
float log_distance(float d) {
    const float s = kDistanceScale * d;
    const float sign = s > 0 ? 1.0f : (s < 0 ? -1.0f : 0.0f);
    return sign * std::log1p(std::fabs(s)) / static_cast<float>(kLn8);
}

// `pairs` holds two edges per box along one axis. Entry (b, j, e) of the result is the squeezed
// signed distance from edge e of box b to grid position j / side. With side 4 and an edge at 0.25,
// position 1 gives 0 and later positions are positive.
Result<Tensor> box_distances(std::span<const float> pairs, std::size_t side) {
    const std::size_t n = pairs.size() / 2;
    std::vector<float> d(n * side * 2);
    const float step = 1.0f / static_cast<float>(side);
    for (std::size_t b = 0; b < n; ++b) {
        for (std::size_t j = 0; j < side; ++j) {
            const float c = static_cast<float>(static_cast<std::uint32_t>(j)) * step;
            for (std::size_t e = 0; e < 2; ++e)
                d[(b * side + j) * 2 + e] = log_distance(c - pairs[b * 2 + e]);
        }
    }
    return Tensor::from_values({n, side, 2}, std::move(d));
}

// Encodes (batch, boxes, 4) coordinates as (batch, boxes, 4 · features) sines and cosines, one run
// of `features` values per coordinate in the order of `kSineOrder`. The rank and last dimension
// are checked first because the loops index the raw values by them.
Result<Tensor> box_sine(const Tensor& boxes, std::size_t features) {
    if (boxes.rank() != 3 || boxes.dim(2) != kBox)
        return fail(Error::tensor(fmt::format("box encoding of {}", shape_text(boxes.shape()))));
    std::vector<float> divisors(features);
    for (std::size_t i = 0; i < features; ++i) {
        // The integer division i / 2 gives a sine and the cosine after it the same divisor. With
        // 128 features, entries 0 and 1 divide by 1, and entries 2 and 3 by 10000^(2/128), about
        // 1.155.
        divisors[i] = static_cast<float>(
            std::pow(kSineTemperature, 2.0 * static_cast<double>(i / 2) / static_cast<double>(features)));
    }
    const std::size_t n = boxes.dim(0) * boxes.dim(1);
    const auto two_pi = static_cast<float>(2.0 * std::numbers::pi);
    std::vector<float> out(n * kBox * features);
    for (std::size_t b = 0; b < n; ++b) {
        for (std::size_t k = 0; k < kBox; ++k) {
            const float a = boxes.values()[b * kBox + kSineOrder[k]] * two_pi;
            float* row = out.data() + (b * kBox + k) * features;
            for (std::size_t i = 0; i < features; ++i) {
                const float v = a / divisors[i];
                row[i] = i % 2 == 0 ? std::sin(v) : std::cos(v);
            }
        }
    }
    return Tensor::from_values({boxes.dim(0), boxes.dim(1), kBox * features}, std::move(out));
}

// Fetches the weights by name and shape and fills a `Detector` piece by piece. The widths asked
// for here must match what `features`, `predict` and `heads` later feed to the layers, so a change
// to either side needs the same change on the other.
Result<Detector> Detector::load(const nn::Scope& scope, const Sam3Config& config) {
    const std::size_t d = config.neck_width, heads = config.detector_heads, hidden = config.detector_mlp;
    const auto attention = [&](const nn::Scope& s) { return nn::Attention::named(d, d, heads, "o_proj", s); };
    const auto norm = [&](const nn::Scope& s) { return nn::ln(d, s, kNormEpsilon); };
    const auto mlp = [&](const nn::Scope& s) { return nn::Mlp::load(d, hidden, false, s); };
    Detector det;
    det.config_ = config;
    for (std::size_t i = 0; i < config.detector_encoder_layers; ++i) {
        const nn::Scope l = scope / "detr_encoder" / "layers" / i;
        VM_SEGMENT_TRY(n1, norm(l / "layer_norm1"));
        VM_SEGMENT_TRY(sa, attention(l / "self_attn"));
        VM_SEGMENT_TRY(n2, norm(l / "layer_norm2"));
        VM_SEGMENT_TRY(ca, attention(l / "cross_attn"));
        VM_SEGMENT_TRY(n3, norm(l / "layer_norm3"));
        VM_SEGMENT_TRY(m, mlp(l / "mlp"));
        // The braces fill the struct by position. The three norms have the same type, as do the
        // two attentions, so swapping two of them would still compile but attach the wrong
        // weights.
        det.encoder_.push_back(
            {std::move(*n1), std::move(*sa), std::move(*n2), std::move(*ca), std::move(*n3), std::move(*m)});
    }
    const nn::Scope dec = scope / "detr_decoder";
    for (std::size_t i = 0; i < config.detector_decoder_layers; ++i) {
        const nn::Scope l = dec / "layers" / i;
        VM_SEGMENT_TRY(sa, attention(l / "self_attn"));
        VM_SEGMENT_TRY(sn, norm(l / "self_attn_layer_norm"));
        VM_SEGMENT_TRY(ta, attention(l / "text_cross_attn"));
        VM_SEGMENT_TRY(tn, norm(l / "text_cross_attn_layer_norm"));
        VM_SEGMENT_TRY(va, attention(l / "vision_cross_attn"));
        VM_SEGMENT_TRY(vn, norm(l / "vision_cross_attn_layer_norm"));
        VM_SEGMENT_TRY(m, mlp(l / "mlp"));
        VM_SEGMENT_TRY(mn, norm(l / "mlp_layer_norm"));
        det.decoder_.push_back({std::move(*sa), std::move(*sn), std::move(*ta), std::move(*tn),
                                std::move(*va), std::move(*vn), std::move(*m), std::move(*mn)});
    }
    VM_SEGMENT_TRY(neck, Neck::load(scope / "vision_encoder" / "neck", config));
    det.neck_ = std::move(*neck);
    VM_SEGMENT_TRY(text, TextEncoder::load(scope / "text_encoder" / "text_model", config));
    det.text_encoder_ = std::move(*text);
    VM_SEGMENT_TRY(projection, nn::Linear::load(scope / "text_projection", config.text_width, d));
    det.text_projection_ = std::move(*projection);

    VM_SEGMENT_TRY(out_norm, norm(dec / "output_layer_norm"));
    det.output_norm_ = std::move(*out_norm);
    VM_SEGMENT_TRY(box, nn::DecoderMlp::load(d, d, kBox, 3, dec / "box_head"));
    det.box_head_ = std::move(*box);
    VM_SEGMENT_TRY(queries, table(dec, config.queries, d, "query_embed.weight"));
    det.query_embed_ = std::move(*queries);
    // These are logits, not coordinates: `predict` puts them through a sigmoid to get the starting
    // boxes.
    VM_SEGMENT_TRY(points, table(dec, config.queries, kBox, "reference_points.weight"));
    det.reference_points_ = std::move(*points);
    VM_SEGMENT_TRY(token, table(dec, 1, d, "presence_token.weight"));
    det.presence_token_ = std::move(*token);
    VM_SEGMENT_TRY(presence, nn::DecoderMlp::load(d, d, 1, 3, dec / "presence_head"));
    det.presence_head_ = std::move(*presence);
    VM_SEGMENT_TRY(presence_norm, norm(dec / "presence_layer_norm"));
    det.presence_norm_ = std::move(*presence_norm);
    // The input is 2 · d wide because `box_sine` is called with d / 2 features for each of four
    // coordinates: with d = 256 that is 4 · 128 = 512.
    VM_SEGMENT_TRY(ref, nn::DecoderMlp::load(2 * d, d, d, 2, dec / "ref_point_head"));
    det.ref_point_head_ = std::move(*ref);
    // Two inputs, the distances to a box's two edges on one axis, give one bias per attention
    // head. The axes have separate weights.
    VM_SEGMENT_TRY(rx, nn::DecoderMlp::load(2, d, heads, 2, dec / "box_rpb_embed_x"));
    det.rpb_x_ = std::move(*rx);
    VM_SEGMENT_TRY(ry, nn::DecoderMlp::load(2, d, heads, 2, dec / "box_rpb_embed_y"));
    det.rpb_y_ = std::move(*ry);

    const nn::Scope scoring = scope / "dot_product_scoring";
    VM_SEGMENT_TRY(text_mlp, nn::DecoderMlp::load(d, hidden, d, 2, scoring / "text_mlp"));
    det.text_mlp_ = std::move(*text_mlp);
    VM_SEGMENT_TRY(text_norm, norm(scoring / "text_mlp_out_norm"));
    det.text_mlp_norm_ = std::move(*text_norm);
    VM_SEGMENT_TRY(text_proj, nn::Linear::load(scoring / "text_proj", d, d));
    det.text_proj_ = std::move(*text_proj);
    VM_SEGMENT_TRY(query_proj, nn::Linear::load(scoring / "query_proj", d, d));
    det.query_proj_ = std::move(*query_proj);

    const nn::Scope masks = scope / "mask_decoder";
    VM_SEGMENT_TRY(prompt, attention(masks / "prompt_cross_attn"));
    det.prompt_attn_ = std::move(*prompt);
    VM_SEGMENT_TRY(prompt_norm, norm(masks / "prompt_cross_attn_norm"));
    det.prompt_norm_ = std::move(*prompt_norm);
    for (std::size_t i = 0; i < kPixelStages; ++i) {
        VM_SEGMENT_TRY(c, conv(masks / "pixel_decoder" / "conv_layers" / i, {d, d, 3, 3}, d));
        det.pixel_convs_.push_back(std::move(*c));
    }
    for (std::size_t i = 0; i < kPixelStages; ++i) {
        // Loaded through the layer norm helper for its per-channel weight and bias, but `heads`
        // applies these as the scale and shift of a group norm.
        VM_SEGMENT_TRY(g, norm(masks / "pixel_decoder" / "norms" / i));
        det.pixel_norms_.push_back(std::move(*g));
    }
    VM_SEGMENT_TRY(instance, conv(masks / "instance_projection", {d, d, 1, 1}, d));
    det.instance_projection_ = std::move(*instance);
    for (std::size_t i = 0; i < kMaskEmbedderLayers; ++i) {
        VM_SEGMENT_TRY(l, nn::Linear::load(masks / "mask_embedder" / "layers" / i, d, d));
        det.mask_embedder_.push_back(std::move(*l));
    }
    return det;
}

// Does the work that depends on the picture alone. Besides the neck levels and position codes it
// stores two partial results, the first encoder layer's self-attention and the skip convolutions,
// which `predict` and `heads` pick up instead of recomputing them for each prompt.
Result<Features> Detector::features(const Tensor& backbone) const {
    VM_SEGMENT_TRY(levels, neck_.forward(backbone, kNeckLevels));
    if (levels->empty()) return fail(Error::model("detector neck"));
    // Levels run from finest to coarsest, and with three asked for, the last one has the
    // backbone's own resolution. That is the map the encoder works on.
    const Tensor& last = levels->back();
    if (last.rank() != 4)
        return fail(Error::tensor(fmt::format("a neck level of shape {}", shape_text(last.shape()))));
    VM_SEGMENT_TRY(tokens, nn::to_tokens(last));
    // The map is taken to be square: `side`, read from the height, serves as both height and width
    // here, in `rpb` and in the mask head.
    const std::size_t side = last.dim(2);
    // `sine_grid` returns twice as many channels as the features asked for, half for rows and half
    // for columns, so half the neck width gives position codes as wide as the tokens.
    VM_SEGMENT_TRY(positions, nn::to_tokens(nn::sine_grid(side, side, config_.neck_width / 2)));
    Tensor attended;
    if (!encoder_.empty()) {
        // Only the first layer can be worked ahead. From its cross-attention onward the tokens
        // carry the text, so later self-attentions differ from prompt to prompt.
        VM_SEGMENT_TRY(a, self_attended(encoder_.front(), *tokens, *positions));
        attended = std::move(*a);
    }
    std::vector<Tensor> skip_convs;
    // A convolution is linear, so conv(up + skip) equals conv(up) + conv(skip), and the skip part
    // needs no text. Stage 0 takes level 1 and stage 1 takes level 0. The level count is tested
    // before any indexing, and 1 - stage is unsigned, so it would wrap if there were more than two
    // doubling stages.
    for (std::size_t stage = 0;
         levels->size() == kNeckLevels && stage < kDoublingStages && stage < pixel_convs_.size(); ++stage) {
        VM_SEGMENT_TRY(
            c, ops::conv2d((*levels)[1 - stage], pixel_convs_[stage].weight, pixel_convs_[stage].bias, 1, 1));
        skip_convs.push_back(std::move(*c));
    }
    return Features{std::move(*levels),  std::move(*tokens),   std::move(*positions), side,
                    std::move(attended), std::move(skip_convs)};
}

// Normalises first and adds the result to the unnormalised input. Positions go into the queries
// and keys but not the values, so they steer where a token looks without being mixed into what it
// collects.
Result<Tensor> Detector::self_attended(const EncoderLayer& l, const Tensor& x,
                                       const Tensor& positions) const {
    VM_SEGMENT_TRY(h1, l.norm1(x));
    VM_SEGMENT_TRY(q, ops::add(*h1, positions));
    return nn::residual(x, l.self_attn.forward(*q, *q, *h1));
}

// Builds the bias for the decoder's attention over the picture from where each grid cell lies
// relative to each box's edges. The axes are worked apart and summed per cell, so the small
// networks see 2 · side entries per box instead of side²: 8 rather than 16 for a side of 4.
Result<Tensor> Detector::rpb(const Tensor& boxes, std::size_t side) const {
    VM_SEGMENT_TRY(corners, nn::cxcywh_to_xyxy(boxes));
    const std::size_t n = corners->elements() / kBox, heads = config_.detector_heads;
    std::vector<float> xs(2 * n), ys(2 * n);
    for (std::size_t b = 0; b < n; ++b) {
        const float* c = corners->values().data() + b * kBox;
        // `xs` takes the left and right edges and `ys` the top and bottom, in the paired layout
        // that `box_distances` reads.
        xs[2 * b] = c[0];
        xs[2 * b + 1] = c[2];
        ys[2 * b] = c[1];
        ys[2 * b + 1] = c[3];
    }
    VM_SEGMENT_TRY(dx, box_distances(xs, side));
    VM_SEGMENT_TRY(dy, box_distances(ys, side));
    VM_SEGMENT_TRY(bx, rpb_x_(*dx));
    VM_SEGMENT_TRY(by, rpb_y_(*dy));
    // (1, heads, n + 1, S²): key r · S + c of box b and head h is by[b, r, h] + bx[b, c, h]; row 0 (the
    // presence token's) is zero. Every row is written by the pool.
    const std::size_t keys = side * side, rows = n + 1;
    Buffer out(heads * rows * keys);
    const float* x = bx->values().data();
    const float* y = by->values().data();
    // One task per pair of head and row. With 4 rows, task 5 is head 1, row 1, which belongs to
    // box 0. The planes do not overlap, so the tasks need no locking.
    tbb::parallel_for(std::size_t{0}, heads * rows, [&](std::size_t t) {
        const std::size_t h = t / rows, row = t % rows;
        float* plane = out.data() + (h * rows + row) * keys;
        if (row == 0) {
            std::fill_n(plane, keys, 0.0f);
            return;
        }
        const std::size_t b = row - 1;
        for (std::size_t r = 0; r < side; ++r) {
            // The vertical part is the same along a grid row and is read once. The cell order r ·
            // side + c must stay that of `nn::to_tokens`, or biases would land on the wrong
            // picture tokens: with side 4, row 2 and column 3 is key 11.
            const float yv = y[(b * side + r) * heads + h];
            for (std::size_t c = 0; c < side; ++c) plane[r * side + c] = yv + x[(b * side + c) * heads + h];
        }
    });
    return Tensor::from_buffer({1, heads, rows, keys}, std::move(out));
}

// Runs one prompt against prepared features. `real` marks the tokens that are not padding, and the
// bias made from it is used in the encoder, the decoder and the mask head, so padding is masked in
// the same way throughout.
Result<Output> Detector::predict(const Features& features, std::span<const std::uint32_t> ids,
                                 std::span<const bool> real) const {
    // Text.
    VM_SEGMENT_TRY(encoded, text_encoder_.forward(ids, real));
    VM_SEGMENT_TRY(text, text_projection_(*encoded));
    const Tensor text_bias = nn::padding_bias(real);

    // Encoder.
    Tensor x = features.tokens;
    for (std::size_t i = 0; i < encoder_.size(); ++i) {
        const EncoderLayer& l = encoder_[i];
        // Layer 0 takes the self-attention already worked in `features`, when there is one. The
        // other layers, or a `Features` without that result, compute it here from the current
        // tokens.
        VM_SEGMENT_TRY(x1, i == 0 && !features.attended.empty() ? Result<Tensor>(features.attended)
                                                                : self_attended(l, x, features.positions));
        VM_SEGMENT_TRY(h2, l.norm2(*x1));
        // The picture tokens ask and the text answers, so from here on `x` depends on the prompt.
        VM_SEGMENT_TRY(x2, nn::residual(*x1, l.cross_attn.forward(*h2, *text, *text, &text_bias)));
        VM_SEGMENT_TRY(h3, l.norm3(*x2));
        VM_SEGMENT_TRY(x3, nn::residual(*x2, l.mlp(*h3)));
        x = std::move(*x3);
    }
    const Tensor memory = std::move(x);

    // Decoder.
    if (decoder_.empty()) return fail(Error::model("decoder has no layers"));
    Tensor boxes = ops::sigmoid(reference_points_);
    const Tensor start[] = {presence_token_, query_embed_};
    // The presence token goes in front, which fixes the row offset of one that the position rows,
    // the bias and the `narrow` calls below depend on.
    VM_SEGMENT_TRY(first, ops::cat(start, 1));
    Tensor q = std::move(*first);
    // Positions are added to the keys alone; the vision attention below takes the plain `memory`
    // as its values.
    VM_SEGMENT_TRY(keys, ops::add(memory, features.positions));
    const std::size_t queries = reference_points_.dim(1);
    Tensor states;
    float presence = -kPresenceBound;
    // Each layer normalises after its residual sum, unlike the encoder layers. Boxes feed the next
    // layer's position codes and bias, while `states` and `presence` are overwritten, so the heads
    // receive those of the last layer.
    for (const DecoderLayer& l : decoder_) {
        VM_SEGMENT_TRY(sine, box_sine(boxes, config_.neck_width / 2));
        VM_SEGMENT_TRY(ref, ref_point_head_(*sine));
        // The presence token has no box, so it gets a zero position, and the queries' rows move
        // down by one to line up with `q`.
        VM_SEGMENT_TRY(pos, zero_row_in_front(*ref));
        // Rebuilt in each layer because the boxes moved in the one before. It has queries + 1
        // rows, the same as `q`.
        VM_SEGMENT_TRY(bias, rpb(boxes, features.side));

        VM_SEGMENT_TRY(qs, ops::add(q, *pos));
        VM_SEGMENT_TRY(s1, nn::residual(q, l.self_attn.forward(*qs, *qs, q)));
        VM_SEGMENT_TRY(q1, l.self_norm(*s1));
        VM_SEGMENT_TRY(qt, ops::add(*q1, *pos));
        VM_SEGMENT_TRY(s2, nn::residual(*q1, l.text_attn.forward(*qt, *text, *text, &text_bias)));
        VM_SEGMENT_TRY(q2, l.text_norm(*s2));
        VM_SEGMENT_TRY(qv, ops::add(*q2, *pos));
        VM_SEGMENT_TRY(s3, nn::residual(*q2, l.vision_attn.forward(*qv, *keys, memory, &*bias)));
        VM_SEGMENT_TRY(q3, l.vision_norm(*s3));
        VM_SEGMENT_TRY(s4, nn::residual(*q3, l.mlp(*q3)));
        VM_SEGMENT_TRY(q4, l.mlp_norm(*s4));
        q = std::move(*q4);

        VM_SEGMENT_TRY(query_rows, ops::narrow(q, 1, 1, queries));
        VM_SEGMENT_TRY(hs, output_norm_(*query_rows));
        VM_SEGMENT_TRY(delta, box_head_(*hs));
        // The correction is added to the logits and squashed again, which keeps coordinates
        // between 0 and 1 whatever the head returns. A coordinate of 0.5 has logit 0, so a
        // correction of 1 moves it to about 0.731.
        VM_SEGMENT_TRY(refined, ops::add(nn::inverse_sigmoid(boxes), *delta));
        boxes = ops::sigmoid(*refined);
        VM_SEGMENT_TRY(token, ops::narrow(q, 1, 0, 1));
        VM_SEGMENT_TRY(token_norm, presence_norm_(*token));
        VM_SEGMENT_TRY(logit, presence_head_(*token_norm));
        // An empty result counts as the strongest "not present", the same value the variable
        // starts with.
        presence = logit->elements() > 0 ? std::clamp(logit->values()[0], -kPresenceBound, kPresenceBound)
                                         : -kPresenceBound;
        states = std::move(*hs);
    }
    return heads(features, real, states, presence, boxes, *text, text_bias, memory);
}

// Turns the last decoder states into scores and masks. Scores compare each query with a pooled
// text vector. Masks come from the encoded picture, which attends to the text once more, is
// enlarged through the finer neck levels and is then multiplied with one embedding per query.
Result<Output> Detector::heads(const Features& features, std::span<const bool> real, const Tensor& states,
                               float presence, const Tensor& boxes, const Tensor& text,
                               const Tensor& text_bias, const Tensor& memory) const {
    const std::size_t d = config_.neck_width, tokens = text.dim(1), queries = states.dim(1);
    // Scoring: each query against the mean of the real tokens' features.
    VM_SEGMENT_TRY(mlp, text_mlp_(text));
    VM_SEGMENT_TRY(summed, ops::add(text, *mlp));
    VM_SEGMENT_TRY(u, text_mlp_norm_(*summed));
    // The pooling loop reads `real[k]` for each text token, so the two lengths must agree before
    // it starts.
    if (real.size() != tokens) {
        return fail(Error::tensor(fmt::format("{} flags for {} text tokens", real.size(), tokens)));
    }
    float count = 0;
    for (const bool r : real) count += r ? 1.0f : 0.0f;
    // With no real token the sum is all zeros, and a count of 1 avoids dividing zero by zero.
    count = std::max(count, 1.0f);
    std::vector<float> pooled(d, 0.0f);
    // Padded tokens are left out of both the sum and the count: with 3 real tokens out of 5, the
    // mean is over 3.
    for (std::size_t k = 0; k < tokens; ++k) {
        if (!real[k]) continue;
        for (std::size_t c = 0; c < d; ++c) pooled[c] += u->values()[k * d + c];
    }
    for (float& v : pooled) v /= count;
    VM_SEGMENT_TRY(p, Tensor::from_values({1, d}, std::move(pooled)));
    VM_SEGMENT_TRY(z, query_proj_(states));
    VM_SEGMENT_TRY(y, text_proj_(*p));
    const float root = std::sqrt(static_cast<float>(d));
    std::vector<float> scores(queries);
    for (std::size_t i = 0; i < queries; ++i) {
        float dot = 0;
        for (std::size_t c = 0; c < d; ++c) dot += z->values()[i * d + c] * y->values()[c];
        // Dividing by the root of the width keeps the product's size from growing with it. With d
        // = 256 the root is 16, so a product of 80 scores 5, and one of 400 would be 25 and is cut
        // to 12.
        scores[i] = std::clamp(dot / root, -kMatchBound, kMatchBound);
    }

    // Mask head.
    VM_SEGMENT_TRY(normed, prompt_norm_(memory));
    VM_SEGMENT_TRY(prompted, nn::residual(memory, prompt_attn_.forward(*normed, text, text, &text_bias)));
    if (features.levels.size() != kNeckLevels) return fail(Error::model("detector levels"));
    static constexpr std::size_t to_channels[] = {0, 2, 1};
    // Undoes `nn::to_tokens`: (1, side², d) becomes (1, d, side²) and then a (1, d, side, side)
    // map that the convolutions can take.
    VM_SEGMENT_TRY(channels, ops::permute(*prompted, to_channels));
    VM_SEGMENT_TRY(map, channels->reshaped({1, d, features.side, features.side}));
    Tensor f = std::move(*map);
    const std::size_t stages = std::min(pixel_convs_.size(), pixel_norms_.size());
    for (std::size_t stage = 0; stage < kDoublingStages; ++stage) {
        const Tensor& skip = features.levels[1 - stage];
        // The rank is tested first because the later conditions read dimensions 2 and 3. The
        // enlargement must be a whole factor in height, and the width must give that same factor.
        if (skip.rank() != 4 || skip.dim(2) % f.dim(2) != 0 ||
            skip.dim(2) / f.dim(2) != skip.dim(3) / f.dim(3)) {
            return fail(Error::tensor(
                fmt::format("upsampling {} to {}", shape_text(f.shape()), shape_text(skip.shape()))));
        }
        if (stages <= stage) return fail(Error::model("pixel decoder"));
        Tensor c;
        // The short way applies when the skip level is exactly twice as large and its stored
        // convolution has the expected shape; otherwise the sum is built and convolved in full.
        // Apart from rounding, both give the same map.
        if (stage < features.skip_convs.size() && skip.dim(2) == 2 * f.dim(2) &&
            features.skip_convs[stage].shape() == Shape{f.dim(0), d, skip.dim(2), skip.dim(3)}) {
            // The bias is left empty because the stored skip convolution already contains it;
            // passing it here would add it twice.
            VM_SEGMENT_TRY(doubled, ops::conv2d_doubled(f, pixel_convs_[stage].weight, Tensor()));
            VM_SEGMENT_TRY(sum, ops::add(*doubled, features.skip_convs[stage]));
            c = std::move(*sum);
        } else {
            VM_SEGMENT_TRY(up, ops::upsample_nearest(f, skip.dim(2) / f.dim(2)));
            VM_SEGMENT_TRY(joined, ops::add(*up, skip));
            VM_SEGMENT_TRY(conv,
                           ops::conv2d(*joined, pixel_convs_[stage].weight, pixel_convs_[stage].bias, 1, 1));
            c = std::move(*conv);
        }
        VM_SEGMENT_TRY(g, ops::group_norm(c, kGroups, pixel_norms_[stage].weight, pixel_norms_[stage].bias,
                                          kNormEpsilon));
        f = ops::relu(*g);
    }
    Tensor embed = states;
    for (std::size_t i = 0; i < mask_embedder_.size(); ++i) {
        VM_SEGMENT_TRY(n, mask_embedder_[i](embed));
        // No ReLU follows the last layer, so embeddings can be negative and push mask values below
        // zero.
        embed = i + 1 < mask_embedder_.size() ? ops::relu(*n) : std::move(*n);
    }
    // The masks are embed · (P · f + p) for the 1 × 1 instance projection (P, p), worked as
    // (embed · P) · f + embed · p, so that the projection never runs over the mask-sized map.
    if (f.rank() != 4 || f.dim(1) != d || instance_projection_.weight.shape() != Shape{d, d, 1, 1}) {
        return fail(Error::tensor(fmt::format("instance projection {} on {}",
                                              shape_text(instance_projection_.weight.shape()),
                                              shape_text(f.shape()))));
    }
    VM_SEGMENT_TRY(projection, instance_projection_.weight.reshaped({d, d}));
    // Gives (1, queries, d), at a cost that depends on the number of queries and not on the mask's
    // size.
    VM_SEGMENT_TRY(projected, ops::matmul(embed, *projection));
    VM_SEGMENT_TRY(column, instance_projection_.bias.reshaped({d, 1}));
    VM_SEGMENT_TRY(offsets, ops::matmul(embed, *column));
    const std::size_t h = f.dim(2), w = f.dim(3);
    VM_SEGMENT_TRY(flat, f.reshaped({1, d, h * w}));
    VM_SEGMENT_TRY(product, ops::matmul(*projected, *flat));
    // The offsets hold one value per query, which is spread over all pixels of that query's mask.
    VM_SEGMENT_TRY(shifted, ops::add(*product, *offsets));
    // Dropping the batch dimension leaves (queries, height, width), the rank that `merge` expects.
    VM_SEGMENT_TRY(masks, shifted->reshaped({queries, h, w}));

    Output out;
    VM_SEGMENT_TRY(corners, nn::cxcywh_to_xyxy(boxes));
    for (std::size_t i = 0; i + kBox <= corners->elements(); i += kBox) {
        const float* c = corners->values().data() + i;
        out.boxes.push_back({c[0], c[1], c[2], c[3]});
    }
    // Scores and presence leave here as clamped logits; `merge` is where they become
    // probabilities.
    out.scores = std::move(scores);
    out.masks = std::move(*masks);
    out.text = text;
    out.presence = presence;
    return out;
}

// Joins the masks of the queries whose probability exceeds `threshold` into one map, paired with
// the best of those probabilities. Returns nothing if no query passes, if the masks are not of
// rank 3, or if an accepted query has no mask plane.
std::optional<Merged> merge(const Output& output, float threshold) {
    const float presence = 1.0f / (1.0f + std::exp(-output.presence));
    const Tensor& masks = output.masks;
    if (masks.rank() != 3) return std::nullopt;
    const std::size_t plane = masks.dim(1) * masks.dim(2);
    std::optional<Merged> merged;
    for (std::size_t i = 0; i < output.scores.size(); ++i) {
        // The match is weighted by the presence of the prompt in the whole picture. A score of 2
        // gives 0.881, and with a presence logit of 0 it falls to 0.44, which passes a threshold
        // of 0.4 but not 0.5.
        const float s = 1.0f / (1.0f + std::exp(-output.scores[i])) * presence;
        // Written as a negated comparison so that a NaN score is skipped too. A score equal to the
        // threshold is also skipped.
        if (!(s > threshold)) continue;
        if (i >= masks.dim(0)) return std::nullopt;
        const auto row = masks.values().subspan(i * plane, plane);
        if (!merged) {
            merged = Merged{{row.begin(), row.end()}, std::max(0.0f, s)};
            continue;
        }
        merged->second = std::max(merged->second, s);
        std::vector<float>& m = merged->first;
        m.resize(std::min(m.size(), row.size()));
        for (std::size_t k = 0; k < m.size(); ++k) {
            // Keeps the larger value per pixel, which unites the masks: {-1, 2} with {3, 1} gives
            // {3, 2}. A NaN already held is replaced, and a NaN in the new row loses the
            // comparison, so it cannot displace a number.
            if (std::isnan(m[k]) || row[k] > m[k]) m[k] = row[k];
        }
    }
    return merged;
}

}  // namespace vm::segment::detector
