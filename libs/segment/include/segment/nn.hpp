#pragma once
// The blocks the segmentation networks are built from: weight scopes over the checkpoint, linear layers,
// layer normalisation, multi-head attention with a memory-bounded core, the feed-forward stacks, and the
// small tensor helpers the networks share.

#include <cstddef>
#include <optional>
#include <segment/tensor.hpp>
#include <segment/weights.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::segment::nn {

// The checkpoint with a dotted name prefix.
class Scope {
  public:
    Scope(Backend backend, std::string prefix) : backend_(std::move(backend)), prefix_(std::move(prefix)) {}
    // The scope of a nested group: the prefix, ".", the name.
    Scope operator/(std::string_view name) const;
    Scope operator/(std::size_t index) const { return *this / std::to_string(index); }
    // The tensor of that name in this scope, of exactly the expected shape.
    Result<Tensor> get(std::span<const std::size_t> shape, std::string_view name) const;
    Result<Tensor> get(std::initializer_list<std::size_t> shape, std::string_view name) const {
        return get(std::span<const std::size_t>(shape.begin(), shape.size()), name);
    }
    std::string name(std::string_view leaf) const;
    const Backend& backend() const noexcept { return backend_; }

  private:
    Backend backend_;
    std::string prefix_;
};

// y = x · weightᵀ + bias over the last dimension.
struct Linear {
    Tensor weight;  // (out, in)
    Tensor bias;    // (out)
    static Result<Linear> load(const Scope& scope, std::size_t in, std::size_t out);
    Result<Tensor> operator()(const Tensor& x) const;
};

// Layer normalisation over the last dimension.
struct LayerNorm {
    Tensor weight;
    Tensor bias;
    float eps = 1e-6f;
    Result<Tensor> operator()(const Tensor& x) const;
};
Result<LayerNorm> ln(std::size_t width, const Scope& scope, float eps);
// A feature map (B, C, H, W) normalised over its channels.
Result<Tensor> ln_channels(const Tensor& x, const LayerNorm& norm);

// The heads handled together by the attention core: as many as keep B · heads · Nq · Nk scores within
// 2^26 values, at least one and at most all.
std::size_t sdpa_chunk_heads(std::size_t batch, std::size_t heads, std::size_t nq, std::size_t nk);
// softmax(q · kᵀ · scale + mask) · v for q (B, h, Nq, d), k (B, h, Nk, d), v (B, h, Nk, dv); the mask
// broadcasts to the scores, or holds one plane per head in its dimension 1.
Result<Tensor> sdpa(const Tensor& q, const Tensor& k, const Tensor& v, const Tensor* mask, float scale);
// (B, N, heads · width) as (B, heads, N, width), contiguous.
Result<Tensor> split_heads(const Tensor& x, std::size_t heads, std::size_t width);
// (B, heads, N, width) back to (B, N, heads · width).
Result<Tensor> merge_heads(const Tensor& x);

struct Attention {
    Linear q, k, v, o;
    std::size_t heads = 1;
    std::size_t head_width = 0;

    // Reads "q_proj", "k_proj", "v_proj", then the output projection under `out_name`.
    static Result<Attention> named(std::size_t width, std::size_t inner, std::size_t heads,
                                   std::string_view out_name, const Scope& scope);
    Result<Tensor> forward(const Tensor& queries, const Tensor& keys, const Tensor& values,
                           const Tensor* mask = nullptr) const;
    // The same on queries, keys and values already projected (by q, k and v), for projections worked out
    // once and used again.
    Result<Tensor> attend(const Tensor& pq, const Tensor& pk, const Tensor& pv,
                          const Tensor* mask = nullptr) const;
};

struct Mlp {
    Linear fc1, fc2;
    bool gelu = true;  // else ReLU
    static Result<Mlp> load(std::size_t width, std::size_t hidden, bool gelu, const Scope& scope);
    Result<Tensor> operator()(const Tensor& x) const;
};

struct FeedForward {
    std::vector<Linear> hidden;  // "layers.0" … "layers.{n − 3}"
    Linear in, out;              // "proj_in", "proj_out"
    bool sigmoid = false;
    static Result<FeedForward> load(std::size_t in, std::size_t hidden, std::size_t out, std::size_t layers,
                                    bool sigmoid, const Scope& scope);
    Result<Tensor> operator()(const Tensor& x) const;
};

struct DecoderMlp {
    std::vector<Linear> layers;  // "layer1" … "layer{count}"
    static Result<DecoderMlp> load(std::size_t in, std::size_t hidden, std::size_t out, std::size_t count,
                                   const Scope& scope);
    Result<Tensor> operator()(const Tensor& x) const;
};

// A feature map (B, C, H, W) as tokens (B, H · W, C), token r · W + c at row r, column c.
Result<Tensor> to_tokens(const Tensor& map);
// x + y, passing on y's failure.
Result<Tensor> residual(const Tensor& x, const Result<Tensor>& y);

// (1, 1, 1, L): 0 for a real token, the lowest finite float for padding.
Tensor padding_bias(std::span<const bool> real);
// The normalised sine and cosine encoding of an H × W grid, (1, 2F, H, W): rows first, then columns.
Tensor sine_grid(std::size_t rows, std::size_t columns, std::size_t features);
// (…, 4) centre x, centre y, width, height → left, top, right, bottom.
Result<Tensor> cxcywh_to_xyxy(const Tensor& boxes);
// log(x / (1 − x)) with x clamped to [0, 1] and both parts to at least 0.001.
Tensor inverse_sigmoid(const Tensor& x);

}  // namespace vm::segment::nn
