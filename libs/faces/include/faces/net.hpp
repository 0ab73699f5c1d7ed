#pragma once
// The values and failures of the face network code: dense float tensors, the network error with its
// two kinds, and the readers of a node's window attributes.

#include <base/expected.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::faces::graph {
struct Node;
}

namespace vm::faces::net {

struct NetError {
    enum class Kind : std::uint8_t {
        Unsupported,  // the model uses something this runtime does not do
        Shape,        // the model does not fit together
    };
    Kind kind = Kind::Shape;
    std::string sentence;

    // The sentence behind its lead-in: "this model uses something the built-in runtime does not
    // support: {}" or "the model does not fit together: {}".
    std::string message() const;
    bool operator==(const NetError&) const = default;
};

template <class T>
using Result = vm::expected<T, NetError>;

vm::unexpected<NetError> unsupported(std::string sentence);
vm::unexpected<NetError> shape_err(std::string sentence);

// Limits of one tensor.
inline constexpr std::size_t kMaxRank = 8;
inline constexpr std::uint64_t kMaxElements = 67'108'864;

using Sizes = std::vector<std::uint64_t>;

// A shape as a bracketed list: [1, 3, 64, 64].
std::string sizes_text(std::span<const std::uint64_t> sizes);

// A dense row-major block of 32-bit floats with its sizes.
struct Tensor {
    Sizes shape;
    std::vector<float> data;

    // A tensor of these sizes and values: rank at most 8, no size 0, at most 67,108,864 elements, as
    // many values as elements, all finite.
    static Result<Tensor> make(Sizes shape, std::vector<float> values);
    // A tensor of zeros; the memory is asked for, not assumed.
    static Result<Tensor> zeros(Sizes shape);
};

// True when not all eight exponent bits are set.
bool finite(float v);
// True when every value is finite; one pass without early exit, so that it vectorises.
bool all_finite(std::span<const float> values);

struct Pads {
    std::uint64_t top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const Pads&) const = default;
};

// The node's "pads" as top, left, bottom, right (all 0 without the attribute).
Result<Pads> pads(const graph::Node& node);
// The node's two-number attribute `name`, both `fallback` without it.
Result<std::pair<std::uint64_t, std::uint64_t>> pair(const graph::Node& node, std::string_view name,
                                                     std::uint64_t fallback);

// A tensor of x's shape whose values are yet to be written (memory reused from freed tensors).
Tensor blank_like(const Tensor& x);

// A new tensor of the same shape holding f of every value, in order.
template <class F>
Tensor map(const Tensor& x, F f) {
    Tensor y = blank_like(x);
    const float* src = x.data.data();
    float* dst = y.data.data();
    const std::size_t n = x.data.size();
    for (std::size_t i = 0; i < n; ++i) dst[i] = f(src[i]);
    return y;
}
// The same, written over x's own values.
template <class F>
Tensor map(Tensor&& x, F f) {
    for (float& v : x.data) v = f(v);
    return std::move(x);
}
// The tensor with its axes permuted by the node's "perm" (reversed axes by default).
Result<Tensor> transpose(const Tensor& x, const graph::Node& node);

}  // namespace vm::faces::net
