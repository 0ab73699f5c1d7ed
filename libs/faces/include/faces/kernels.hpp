#pragma once
// The arithmetic of the heavier face-network operators: convolution (pointwise, column blocks and
// direct), the matrix product over the platform's single-precision GEMM, batch normalisation, PRelu,
// broadcasting element-wise arithmetic, flattening and global average pooling.

#include <cstdint>
#include <faces/net.hpp>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::faces::graph {
struct Graph;
struct Node;
}  // namespace vm::faces::graph

namespace vm::faces::net {

// The convolution's reusable buffers of one run: they only grow; their contents are stale between uses.
struct Scratch {
    std::vector<float> columns;
    std::vector<float> product;
    std::vector<float> pairs;  // two output rows of every channel, when the output pass pools
};

namespace kernels {

// The most per-value operators one convolution's output pass carries.
inline constexpr std::size_t kMaxSteps = 4;

// A per-value operator that follows a convolution and is the only reader of what comes before it,
// done in the convolution's output pass with the same arithmetic as its own kernel.
struct Step {
    enum class Kind : std::uint8_t {
        Affine,  // BatchNormalization: x·scale[c] + shift[c]
        Relu,
        Slope,  // PRelu: scale[c] (or scale[0] for every channel) times x below 0
        Sum,    // Add: x + other, an operand laid out as the output
    };
    Kind kind = Kind::Relu;
    std::string_view op;  // the operator's name, for "{} produced non-finite values"
    std::vector<float> scale, shift;
    const float* other = nullptr;
};

}  // namespace kernels

// The direct convolution for one input channel per group, in its fixed order of additions; with steps,
// each output plane is checked and carried through them as soon as it is complete.
Result<Tensor> conv_direct(const graph::Node& node, const Tensor& x, const graph::Graph& g);
Result<Tensor> conv_direct(const graph::Node& node, const Tensor& x, const graph::Graph& g,
                           std::span<const kernels::Step> steps);

}  // namespace vm::faces::net

namespace vm::faces::net::kernels {

// Output pixels of one column block.
inline constexpr std::uint64_t kBlockPixels = 256;

struct Window {
    std::uint64_t ky = 0, kx = 0;     // kernel offsets
    std::uint64_t top = 0, left = 0;  // paddings
};

Result<Tensor> conv(const graph::Node& node, const Tensor& x, const graph::Graph& g, Scratch& scratch);
// The convolution with its output pass: every stretch of output is checked for non-finite values and
// carried through the steps while in cache; a failure names the first operator (the convolution or a
// step) that produced a non-finite value anywhere, as the operators run one after the other would.
Result<Tensor> conv(const graph::Node& node, const Tensor& x, const graph::Graph& g, Scratch& scratch,
                    std::span<const Step> steps);
// The convolution with its output pass and then, when `pool` is set, the 2 × 2 maximum by stride 2 of
// its result (MaxPool's arithmetic): the convolution's own values are then kept two rows of each channel
// at a time, never whole. Pooling needs a convolution with more than one input channel per group (see
// `pools_in_output_pass`) whose output is at least 2 × 2.
Result<Tensor> conv(const graph::Node& node, const Tensor& x, const graph::Graph& g, Scratch& scratch,
                    std::span<const Step> steps, bool pool);
// Whether `conv` can pool this convolution's result in its output pass.
bool pools_in_output_pass(const graph::Node& node, const graph::Graph& g);
// out[x] = the largest of r0[2x], r0[2x + 1], r1[2x], r1[2x + 1] for x < n, taken in that order from
// minus infinity (MaxPool's order, which decides between −0 and +0).
void max_two_rows(const float* r0, const float* r1, float* out, std::uint64_t n);
// The sizes [1, M, OH, OW] of the convolution's output for this input.
Result<Sizes> conv_sizes(const graph::Node& node, const Sizes& x, const graph::Graph& g);
// Batch normalisation's per-channel factor and term for the first `channels` channels, in 32-bit floats.
Result<std::pair<std::vector<float>, std::vector<float>>> batch_norm_terms(const graph::Node& node,
                                                                           const graph::Graph& g,
                                                                           std::uint64_t channels);
// C (m × n) = A (m × k) · B (k × n), row-major.
Result<void> multiply(std::span<const float> a, std::span<const float> b, std::span<float> c, std::uint64_t m,
                      std::uint64_t k, std::uint64_t n);
// A matrix's rows `stride` values apart in a longer list (the columns of one block of an image's planes).
template <typename T>
struct Rows {
    std::span<T> values;
    std::uint64_t stride = 0;
};
// C = A (m × k) · B (k × n), or C + A · B when `accumulate` is set, with B's and C's rows apart by their
// strides (each at least n).
Result<void> multiply(std::span<const float> a, Rows<const float> b, Rows<float> c, std::uint64_t m,
                      std::uint64_t k, std::uint64_t n, bool accumulate);
// The first n values of the list, grown to at least n.
Result<std::span<float>> storage(std::vector<float>& list, std::uint64_t n);
// One column-matrix row of a stride-1 convolution whose output is as wide as its input (width w,
// height plane.size() / w), for the pixels start … start + row.size() − 1.
Result<void> shifted_plane(std::span<float> row, std::span<const float> plane, std::uint64_t w, Window at,
                           std::uint64_t start);
Result<Tensor> gemm(const graph::Node& node, const Tensor& a, const graph::Graph& g);
// The index into an operand of sizes `operand` for the flat output index i of sizes `out`.
std::uint64_t broadcast_offset(std::uint64_t i, std::span<const std::uint64_t> out,
                               std::span<const std::uint64_t> operand);
// The per-value kernels also come in a form that takes over its (first) input and writes the result
// into its memory, for an input that nobody reads afterwards; the values are the same.
Result<Tensor> batch_norm(const graph::Node& node, const Tensor& x, const graph::Graph& g);
Result<Tensor> batch_norm(const graph::Node& node, Tensor&& x, const graph::Graph& g);
Result<Tensor> prelu(const graph::Node& node, const Tensor& x, const graph::Graph& g);
Result<Tensor> prelu(const graph::Node& node, Tensor&& x, const graph::Graph& g);
Result<Tensor> binary(std::string_view op, const Tensor& a, const Tensor& b);
Result<Tensor> binary(std::string_view op, Tensor&& a, const Tensor& b);
Result<Tensor> flatten(const graph::Node& node, const Tensor& x);
Result<Tensor> flatten(const graph::Node& node, Tensor&& x);
Result<Tensor> global_average(const Tensor& x);

}  // namespace vm::faces::net::kernels
