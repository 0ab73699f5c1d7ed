/*
 * Holds the building blocks the networks share: layers that own their weights, attention, position
 * codes and box conversions. Loaders ask a scope for tensors by dotted name and expected shape,
 * and the loaded layer is then a plain value that is called on tensors. Both attention entry
 * points check their shapes and end in the same loop over heads, which copes with either memory
 * layout through strides. Shapes that fail these checks come back as errors.
 */
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <segment/nn.hpp>
#include <segment/ops.hpp>

#include "ops_detail.hpp"
#include "try.hpp"

namespace vm::segment::nn {

namespace {

// Scores the attention core holds at once.
constexpr std::size_t kScoreBudget = std::size_t{1} << 26;
// Rows of at most this many keys are attended whole (a block of them stays in the cache, and the blocked
// core's packing would cost more than it saves), and so are fewer query rows than kPackedQueries (too
// few to repay packing the keys); longer rows a block of keys at a time.
constexpr std::size_t kWholeRowKeys = 1024;
constexpr std::size_t kPackedQueries = 64;
constexpr float kLowest = std::numeric_limits<float>::lowest();
// Limits the logits of `inverse_sigmoid` to about ±6.9, which is ln 1000.
constexpr float kInverseSigmoidFloor = 0.001f;
constexpr double kSineTemperature = 10000.0;
constexpr double kSineEpsilon = 1e-6;
// Pixels normalised together by `ln_channels`.
constexpr std::size_t kChannelNormPixels = 256;

}  // namespace

Scope Scope::operator/(std::string_view name) const {
    return Scope(backend_, this->name(name));
}

// Joins prefix and leaf with a dot, so "detr_decoder" and "weight" give "detr_decoder.weight". An
// empty prefix adds no dot, which keeps top-level names usable.
std::string Scope::name(std::string_view leaf) const {
    return prefix_.empty() ? std::string(leaf) : fmt::format("{}.{}", prefix_, leaf);
}

Result<Tensor> Scope::get(std::span<const std::size_t> shape, std::string_view leaf) const {
    return backend_.get(shape, name(leaf));
}

Result<Linear> Linear::load(const Scope& scope, std::size_t in, std::size_t out) {
    // The stored weight is (out, in), the reverse of the argument order.
    VM_SEGMENT_TRY(w, scope.get({out, in}, "weight"));
    VM_SEGMENT_TRY(b, scope.get({out}, "bias"));
    return Linear{std::move(*w), std::move(*b)};
}

Result<Tensor> Linear::operator()(const Tensor& x) const {
    return ops::linear(x, weight, bias);
}

Result<Tensor> LayerNorm::operator()(const Tensor& x) const {
    return ops::layer_norm(x, weight, bias, eps);
}

// The epsilon is not among the weights; the caller supplies it, and it travels with the layer.
Result<LayerNorm> ln(std::size_t width, const Scope& scope, float eps) {
    VM_SEGMENT_TRY(w, scope.get({width}, "weight"));
    VM_SEGMENT_TRY(b, scope.get({width}, "bias"));
    return LayerNorm{std::move(*w), std::move(*b), eps};
}

// Normalises a (batch, channels, height, width) map over its channels, pixel by pixel, without
// first moving the channels to the end.
Result<Tensor> ln_channels(const Tensor& x, const LayerNorm& norm) {
    // Dimension 1 is read only when the rank is 4; the zero is never used, since the next test
    // refuses other ranks.
    const std::size_t c = x.rank() == 4 ? x.dim(1) : 0;
    if (x.rank() != 4 || norm.weight.shape() != Shape{c} || norm.bias.shape() != Shape{c}) {
        return fail(Error::tensor(fmt::format("layer norm of the channels of {} with weight {} and bias {}",
                                              shape_text(x.shape()), shape_text(norm.weight.shape()),
                                              shape_text(norm.bias.shape()))));
    }
    // Each pixel's channels lie a plane apart: a block of pixels is normalised at once, its sums taken
    // channel by channel in the order a pixel's own row would be summed.
    const std::size_t plane = x.dim(2) * x.dim(3);
    // Rounds up so that the last, shorter block is counted: 1000 pixels make 4 blocks, the last
    // with 232.
    const std::size_t blocks = (plane + kChannelNormPixels - 1) / kChannelNormPixels;
    Buffer out(x.elements());
    const float* w = norm.weight.values().data();
    const float* bias = norm.bias.values().data();
    // Tasks run over pictures and blocks together: t / blocks is the picture and t % blocks the
    // block inside it. Blocks cover separate pixels, so the tasks never write to the same place.
    tbb::parallel_for(std::size_t{0}, x.dim(0) * blocks, [&](std::size_t t) {
        const std::size_t first = (t % blocks) * kChannelNormPixels;
        const std::size_t count = std::min(kChannelNormPixels, plane - first);
        const float* in = x.values().data() + (t / blocks) * c * plane + first;
        float* o = out.data() + (t / blocks) * c * plane + first;
        // Sums are kept in double so that adding many channels loses little precision; they are
        // narrowed to float once the mean and scale are known.
        double sum[kChannelNormPixels] = {}, sq[kChannelNormPixels] = {};
        for (std::size_t ch = 0; ch < c; ++ch) {
            for (std::size_t i = 0; i < count; ++i) sum[i] += in[ch * plane + i];
        }
        for (std::size_t i = 0; i < count; ++i) sum[i] /= static_cast<double>(c);
        for (std::size_t ch = 0; ch < c; ++ch) {
            for (std::size_t i = 0; i < count; ++i) {
                const double d = in[ch * plane + i] - sum[i];
                sq[i] += d * d;
            }
        }
        float mean[kChannelNormPixels], inv[kChannelNormPixels];
        for (std::size_t i = 0; i < count; ++i) {
            mean[i] = static_cast<float>(sum[i]);
            // The epsilon sits inside the root, so a pixel whose channels are all equal gets a
            // finite factor instead of a division by zero.
            inv[i] = static_cast<float>(1.0 / std::sqrt(sq[i] / static_cast<double>(c) + norm.eps));
        }
        for (std::size_t ch = 0; ch < c; ++ch) {
            for (std::size_t i = 0; i < count; ++i)
                o[ch * plane + i] = (in[ch * plane + i] - mean[i]) * inv[i] * w[ch] + bias[ch];
        }
    });
    return Tensor::from_buffer(x.shape(), std::move(out));
}

// Returns how many heads to work at once so that batch · nq · nk · heads stays within the budget
// of 2^26 scores. One picture with 4096 queries and 4096 keys costs 2^24 per head, so 4 heads go
// together. At least one head is returned, even if it alone exceeds the budget.
std::size_t sdpa_chunk_heads(std::size_t batch, std::size_t heads, std::size_t nq, std::size_t nk) {
    std::size_t cost = 0;
    if (__builtin_mul_overflow(batch, nq, &cost) || __builtin_mul_overflow(cost, nk, &cost)) {
        // A product that overflows is treated as the largest cost, which makes the quotient 0 and
        // the answer one head.
        cost = std::numeric_limits<std::size_t>::max();
    }
    const std::size_t chunk = kScoreBudget / std::max<std::size_t>(cost, 1);
    return std::clamp<std::size_t>(chunk, 1, std::max<std::size_t>(heads, 1));
}

namespace {

// The buffers of an attention: (B, heads, N, width) planes, or (B, N, heads · width) token rows.
struct Heads {
    const float* q;
    const float* k;
    const float* v;
    float* out;
    std::size_t batch, heads, nq, nk, d, dv;
    bool token_rows;
};

ops::detail::Rows rows_of(const float* data, std::size_t heads, std::size_t n, std::size_t width,
                          bool token_rows) {
    // The strides are head to head, then row to row. In token rows the heads lie side by side:
    // with 8 heads of width 32, the next head is 32 floats on and the next row 256. In planes, a
    // head's rows are contiguous and the next head follows after n of them.
    return token_rows ? ops::detail::Rows{data, width, heads * width}
                      : ops::detail::Rows{data, n * width, width};
}

// Heads a chunk at a time, as the score budget allows; within a chunk each (picture, head) is worked a
// block of query rows at a time. Long rows go to the core that works blocks of keys, which never holds
// more than a block's scores: it takes every head at once. `m` is the mask's shape as (B, h, Nq, Nk),
// ones where it is stretched.
void attend_heads(const Heads& a, const Tensor* mask, const Shape& m, float scale) {
    const bool whole_rows = a.nk <= kWholeRowKeys || a.nq < kPackedQueries;
    const std::size_t chunk = whole_rows ? sdpa_chunk_heads(a.batch, a.heads, a.nq, a.nk) : a.heads;
    // Both cores take the same arguments, so the loop below need not know which one runs.
    const auto core = whole_rows ? ops::detail::attention_rows : ops::detail::attention_tiled;
    // Where (picture, head) pairs start: picture bi, head h at bi · picture + h · head.
    const auto picture = [&](std::size_t n, std::size_t width) { return n * a.heads * width; };
    const auto head = [&](std::size_t n, std::size_t width) { return a.token_rows ? width : n * width; };
    for (std::size_t h0 = 0; h0 < a.heads; h0 += chunk) {
        const std::size_t n = std::min(chunk, a.heads - h0);
        for (std::size_t bi = 0; bi < a.batch; ++bi) {
            ops::detail::MaskView view;
            if (mask != nullptr) {
                // A stretched dimension has a single entry, so its index stays 0 and its stride is
                // 0, and the same values are read again for each head or query. A padding mask of
                // shape (1, 1, 1, nk) therefore serves the whole attention without being copied
                // out.
                const std::size_t mb = m[0] == 1 ? 0 : bi, mh = m[1] == 1 ? 0 : h0;
                view.data = mask->values().data() + ((mb * m[1] + mh) * m[2]) * a.nk;
                view.group_stride = m[1] == 1 ? 0 : m[2] * a.nk;
                view.row_stride = m[2] == 1 ? 0 : a.nk;
            }
            const auto at = [&](std::size_t n_rows, std::size_t width) {
                return bi * picture(n_rows, width) + h0 * head(n_rows, width);
            };
            // Used for its strides alone; the call below adds the offset of the current picture
            // and head to the pointer.
            const auto out = rows_of(a.out, a.heads, a.nq, a.dv, a.token_rows);
            core(rows_of(a.q + at(a.nq, a.d), a.heads, a.nq, a.d, a.token_rows),
                 rows_of(a.k + at(a.nk, a.d), a.heads, a.nk, a.d, a.token_rows),
                 rows_of(a.v + at(a.nk, a.dv), a.heads, a.nk, a.dv, a.token_rows),
                 {a.out + at(a.nq, a.dv), out.group_stride, out.row_stride}, n, a.nq, a.nk, a.d, a.dv, scale,
                 view);
        }
    }
}

// The mask's shape as (B, h, Nq, Nk), stretched dimensions 1; false when it does not fit the scores (its
// key dimension must be whole).
bool mask_shape(const Tensor* mask, std::size_t b, std::size_t heads, std::size_t nq, std::size_t nk,
                Shape& m) {
    m.assign(4, 1);
    if (mask == nullptr) return true;
    if (mask->rank() > 4) return false;
    // Shapes are aligned at the last dimension, as in ordinary broadcasting, so a (nq, nk) mask
    // becomes (1, 1, nq, nk).
    std::copy(mask->shape().begin(), mask->shape().end(),
              m.begin() + static_cast<std::ptrdiff_t>(4 - mask->rank()));
    const std::size_t want[] = {b, heads, nq, nk};
    for (std::size_t i = 0; i < 4; ++i) {
        // The key dimension may not be stretched because the mask view has strides for heads and
        // rows but none for keys.
        if (m[i] != want[i] && (m[i] != 1 || i == 3)) return false;
    }
    return true;
}

}  // namespace

// Attention on tensors already split into (batch, heads, rows, width). Queries and keys must share
// a width, while the values may have their own, which becomes the output's. The mask may be null,
// and `scale` is the caller's choice.
Result<Tensor> sdpa(const Tensor& q, const Tensor& k, const Tensor& v, const Tensor* mask, float scale) {
    const auto refuse = [&] {
        return fail(Error::tensor(fmt::format("attention on {}, {} and {}{}", shape_text(q.shape()),
                                              shape_text(k.shape()), shape_text(v.shape()),
                                              mask ? " with the mask " + shape_text(mask->shape()) : "")));
    };
    if (q.rank() != 4 || k.rank() != 4 || v.rank() != 4) return refuse();
    const std::size_t b = q.dim(0), heads = q.dim(1), nq = q.dim(2), d = q.dim(3);
    const std::size_t nk = k.dim(2), dv = v.dim(3);
    if (k.shape() != Shape{b, heads, nk, d} || v.shape() != Shape{b, heads, nk, dv}) return refuse();
    Shape m;
    if (!mask_shape(mask, b, heads, nq, nk, m)) return refuse();
    Buffer out(b * heads * nq * dv);
    const Heads layout{
        q.values().data(), k.values().data(), v.values().data(), out.data(), b, heads, nq, nk, d, dv, false};
    attend_heads(layout, mask, m, scale);
    return Tensor::from_buffer({b, heads, nq, dv}, std::move(out));
}

// Turns (batch, rows, heads · width) into (batch, heads, rows, width). `merge_heads` is the
// inverse.
Result<Tensor> split_heads(const Tensor& x, std::size_t heads, std::size_t width) {
    static constexpr std::size_t order[] = {0, 2, 1, 3};
    if (x.rank() != 3)
        return fail(Error::tensor(fmt::format("cannot split {} into heads", shape_text(x.shape()))));
    VM_SEGMENT_TRY(v, x.reshaped({x.dim(0), x.dim(1), heads, width}));
    return ops::permute(*v, order);
}

Result<Tensor> merge_heads(const Tensor& x) {
    static constexpr std::size_t order[] = {0, 2, 1, 3};
    if (x.rank() != 4)
        return fail(Error::tensor(fmt::format("cannot merge the heads of {}", shape_text(x.shape()))));
    VM_SEGMENT_TRY(t, ops::permute(x, order));
    return t->reshaped({x.dim(0), x.dim(2), x.dim(1) * x.dim(3)});
}

Result<Attention> Attention::named(std::size_t width, std::size_t inner, std::size_t heads,
                                   std::string_view out_name, const Scope& scope) {
    VM_SEGMENT_TRY(q, Linear::load(scope / "q_proj", width, inner));
    VM_SEGMENT_TRY(k, Linear::load(scope / "k_proj", width, inner));
    VM_SEGMENT_TRY(v, Linear::load(scope / "v_proj", width, inner));
    VM_SEGMENT_TRY(o, Linear::load(scope / out_name, inner, width));
    // Zero heads are raised to one so that the division is defined. If `inner` is not a multiple
    // of the heads, `attend` refuses later: 256 over 3 heads gives a width of 85, and 3 · 85 is
    // 255, not 256.
    const std::size_t h = std::max<std::size_t>(heads, 1);
    return Attention{std::move(*q), std::move(*k), std::move(*v), std::move(*o), h, inner / h};
}

Result<Tensor> Attention::forward(const Tensor& queries, const Tensor& keys, const Tensor& values,
                                  const Tensor* mask) const {
    VM_SEGMENT_TRY(pq, q(queries));
    VM_SEGMENT_TRY(pk, k(keys));
    VM_SEGMENT_TRY(pv, v(values));
    return attend(*pq, *pk, *pv, mask);
}

// Takes queries, keys and values that are already projected, so a caller can reuse projections;
// `forward` is the usual way in.
Result<Tensor> Attention::attend(const Tensor& pq, const Tensor& pk, const Tensor& pv,
                                 const Tensor* mask) const {
    // The heads are read in place from the projections' token rows, and written the same way.
    const std::size_t inner = heads * head_width;
    const bool ranks = pq.rank() == 3 && pk.rank() == 3 && pv.rank() == 3;
    // Dimensions are read only once the ranks are known to be 3, and the zeros otherwise just lead
    // to the refusal below.
    const std::size_t b = ranks ? pq.dim(0) : 0, nq = ranks ? pq.dim(1) : 0, nk = ranks ? pk.dim(1) : 0;
    const auto fits = [&](const Tensor& t, std::size_t n) { return t.shape() == Shape{b, n, inner}; };
    if (!ranks || !fits(pq, nq) || !fits(pk, nk) || !fits(pv, nk)) {
        return fail(
            Error::tensor(fmt::format("attention on {}, {} and {} in {} heads", shape_text(pq.shape()),
                                      shape_text(pk.shape()), shape_text(pv.shape()), heads)));
    }
    Shape m;
    if (!mask_shape(mask, b, heads, nq, nk, m)) {
        return fail(Error::tensor(
            fmt::format("attention of {} by {} with the mask {}", nq, nk, shape_text(mask->shape()))));
    }
    // Dividing by the root of the head width keeps the scores' spread steady as it grows; a width
    // of 64 gives 0.125.
    const auto scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(head_width)));
    Buffer merged(b * nq * inner);
    const Heads layout{pq.values().data(),
                       pk.values().data(),
                       pv.values().data(),
                       merged.data(),
                       b,
                       heads,
                       nq,
                       nk,
                       head_width,
                       head_width,
                       true};
    attend_heads(layout, mask, m, scale);
    VM_SEGMENT_TRY(attended, Tensor::from_buffer({b, nq, inner}, std::move(merged)));
    // The heads' results already lie side by side in each row, so the output projection can take
    // them without a merge.
    return o(*attended);
}

Result<Mlp> Mlp::load(std::size_t width, std::size_t hidden, bool gelu, const Scope& scope) {
    VM_SEGMENT_TRY(fc1, Linear::load(scope / "fc1", width, hidden));
    VM_SEGMENT_TRY(fc2, Linear::load(scope / "fc2", hidden, width));
    return Mlp{std::move(*fc1), std::move(*fc2), gelu};
}

Result<Tensor> Mlp::operator()(const Tensor& x) const {
    VM_SEGMENT_TRY(h, fc1(x));
    return fc2(gelu ? ops::gelu(*h) : ops::relu(*h));
}

Result<FeedForward> FeedForward::load(std::size_t in, std::size_t hidden, std::size_t out, std::size_t layers,
                                      bool sigmoid, const Scope& scope) {
    FeedForward f;
    // `layers` counts the input and output projections too, so 3 layers have one hidden layer.
    // Adding 2 to i, rather than subtracting it from `layers`, avoids an unsigned wrap for counts
    // below 2.
    for (std::size_t i = 0; i + 2 < layers; ++i) {
        VM_SEGMENT_TRY(l, Linear::load(scope / "layers" / i, hidden, hidden));
        f.hidden.push_back(std::move(*l));
    }
    VM_SEGMENT_TRY(pi, Linear::load(scope / "proj_in", in, hidden));
    VM_SEGMENT_TRY(po, Linear::load(scope / "proj_out", hidden, out));
    f.in = std::move(*pi);
    f.out = std::move(*po);
    f.sigmoid = sigmoid;
    return f;
}

Result<Tensor> FeedForward::operator()(const Tensor& x) const {
    VM_SEGMENT_TRY(h, in(x));
    Tensor t = ops::relu(*h);
    for (const Linear& l : hidden) {
        VM_SEGMENT_TRY(n, l(t));
        t = ops::relu(*n);
    }
    VM_SEGMENT_TRY(y, out(t));
    // The last projection has no ReLU; the sigmoid is applied only if it was asked for at loading.
    return sigmoid ? ops::sigmoid(*y) : *y;
}

Result<DecoderMlp> DecoderMlp::load(std::size_t in, std::size_t hidden, std::size_t out, std::size_t count,
                                    const Scope& scope) {
    DecoderMlp d;
    // Weight names count from 1. A count of 3 loads in → hidden, hidden → hidden and hidden → out,
    // while a count of 1 goes straight from in to out.
    for (std::size_t i = 1; i <= count; ++i) {
        const std::size_t from = i == 1 ? in : hidden;
        const std::size_t to = i == count ? out : hidden;
        VM_SEGMENT_TRY(l, Linear::load(scope / fmt::format("layer{}", i), from, to));
        d.layers.push_back(std::move(*l));
    }
    return d;
}

Result<Tensor> DecoderMlp::operator()(const Tensor& x) const {
    Tensor t = x;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        VM_SEGMENT_TRY(n, layers[i](t));
        // ReLU goes between layers but not after the last, so outputs may be negative, as the box
        // corrections and logits need.
        t = i + 1 < layers.size() ? ops::relu(*n) : std::move(*n);
    }
    return t;
}

// Flattens a map row by row into (batch, height · width, channels), so the pixel at row r and
// column c becomes token r · width + c. The box bias of `Detector::rpb` depends on that order.
Result<Tensor> to_tokens(const Tensor& map) {
    static constexpr std::size_t order[] = {0, 2, 1};
    if (map.rank() != 4)
        return fail(Error::tensor(fmt::format("tokens of a map of shape {}", shape_text(map.shape()))));
    VM_SEGMENT_TRY(flat, map.reshaped({map.dim(0), map.dim(1), map.dim(2) * map.dim(3)}));
    return ops::permute(*flat, order);
}

// Takes the layer's result unopened, so a call can be passed in directly; a failure is handed on
// and nothing is added.
Result<Tensor> residual(const Tensor& x, const Result<Tensor>& y) {
    if (!y) return fail(y.error());
    return ops::add(x, *y);
}

// Gives real tokens 0 and padding the lowest finite float, meant to be added to scores before the
// softmax, where it leaves padding practically no weight. The three leading ones let it stretch
// over batch, heads and queries.
Tensor padding_bias(std::span<const bool> real) {
    std::vector<float> v(real.size());
    for (std::size_t i = 0; i < real.size(); ++i) v[i] = real[i] ? 0.0f : kLowest;
    return *Tensor::from_values({1, 1, 1, real.size()}, std::move(v));
}

// Codes each cell's position in 2 · features channels: the first half holds the row's waves, the
// second half the column's. Even channels are sines and odd ones cosines, and each such pair
// shares a divisor.
Tensor sine_grid(std::size_t rows, std::size_t columns, std::size_t features) {
    const std::size_t plane = rows * columns;
    std::vector<float> v(2 * features * plane);
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < features; ++i) {
        const double t =
            std::pow(kSineTemperature, 2.0 * static_cast<double>(i / 2) / static_cast<double>(features));
        for (std::size_t r = 0; r < rows; ++r) {
            // Positions count from 1 and are scaled so that the last one comes to about 2π. With 4
            // rows, row 0 lies at about π/2.
            const double y = static_cast<double>(r + 1) / (static_cast<double>(rows) + kSineEpsilon) * two_pi;
            for (std::size_t c = 0; c < columns; ++c) {
                const double x =
                    static_cast<double>(c + 1) / (static_cast<double>(columns) + kSineEpsilon) * two_pi;
                const bool even = i % 2 == 0;
                v[i * plane + r * columns + c] = static_cast<float>(even ? std::sin(y / t) : std::cos(y / t));
                v[(features + i) * plane + r * columns + c] =
                    static_cast<float>(even ? std::sin(x / t) : std::cos(x / t));
            }
        }
    }
    return *Tensor::from_values({1, 2 * features, rows, columns}, std::move(v));
}

// Turns centre and size into two corners over the last dimension, whatever dimensions come before
// it. The box (0.5, 0.5, 0.2, 0.4) becomes (0.4, 0.3, 0.6, 0.7). Corners are not clipped, so they
// can fall outside 0 to 1.
Result<Tensor> cxcywh_to_xyxy(const Tensor& boxes) {
    constexpr std::size_t kBox = 4;
    if (boxes.rank() == 0 || boxes.dim(-1) != kBox) {
        return fail(Error::tensor(fmt::format("boxes of shape {}", shape_text(boxes.shape()))));
    }
    std::vector<float> v(boxes.elements());
    const float* b = boxes.values().data();
    for (std::size_t i = 0; i < v.size(); i += kBox) {
        const float cx = b[i], cy = b[i + 1], w = b[i + 2], h = b[i + 3];
        v[i] = cx - 0.5f * w;
        v[i + 1] = cy - 0.5f * h;
        v[i + 2] = cx + 0.5f * w;
        v[i + 3] = cy + 0.5f * h;
    }
    return Tensor::from_values(boxes.shape(), std::move(v));
}

Tensor inverse_sigmoid(const Tensor& x) {
    constexpr float top = std::numeric_limits<float>::max();
    std::vector<float> v(x.elements());
    const float* p = x.values().data();
    for (std::size_t i = 0; i < v.size(); ++i) {
        const float c = std::clamp(p[i], 0.0f, 1.0f);
        // Both halves of the ratio are held at 0.001 or more, so inputs of 0 and 1 give finite
        // logits near -6.9 and 6.9, from which a later correction can still move a box; 0.5 gives
        // 0.
        v[i] = std::log(std::clamp(c, kInverseSigmoidFloor, top) /
                        std::clamp(1.0f - c, kInverseSigmoidFloor, top));
    }
    return *Tensor::from_values(x.shape(), std::move(v));
}

}  // namespace vm::segment::nn
