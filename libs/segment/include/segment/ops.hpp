#pragma once
// The tensor operations of the segmentation networks, on the processor. Every result is a new contiguous
// tensor (a reshape shares its input's storage). Shapes that do not fit fail with the tensor error.
// Matrix products run `cblas_sgemm` on one thread per block of rows, the blocks spread over the shared
// data-parallel pool.

#include <cstdint>
#include <segment/tensor.hpp>
#include <span>

namespace vm::segment::ops {

// ---- shapes ------------------------------------------------------------------------------------------
// The axes in the given order: output axis i is input axis order[i].
Result<Tensor> permute(const Tensor& x, std::span<const std::size_t> order);
// `length` entries of dimension `dim` from `start`.
Result<Tensor> narrow(const Tensor& x, std::size_t dim, std::size_t start, std::size_t length);
// Joined along an existing dimension; the other dimensions must agree.
Result<Tensor> cat(std::span<const Tensor> parts, std::size_t dim);
// Joined along a new dimension at `dim`; the shapes must agree.
Result<Tensor> stack(std::span<const Tensor> parts, std::size_t dim);
// Each dimension tiled `times[i]` times.
Result<Tensor> repeat(const Tensor& x, std::span<const std::size_t> times);

// ---- element-wise ------------------------------------------------------------------------------------
// With broadcasting: shapes aligned at their ends, a dimension of 1 stretched.
Result<Tensor> add(const Tensor& a, const Tensor& b);
Result<Tensor> mul(const Tensor& a, const Tensor& b);
Tensor scale(const Tensor& x, float factor);
// 0.5 · x · (1 + erf(x / √2)).
Tensor gelu(const Tensor& x);
Tensor sigmoid(const Tensor& x);
Tensor relu(const Tensor& x);

// ---- rows --------------------------------------------------------------------------------------------
// Over the last dimension, the maximum subtracted first. A row without any finite value (every score
// masked with minus infinity) comes out uniform instead of NaN.
Tensor softmax(const Tensor& x);
// Over the last dimension: (x − mean) / √(variance + eps) · weight + bias.
Result<Tensor> layer_norm(const Tensor& x, const Tensor& weight, const Tensor& bias, float eps);
// x (B, C, H, W) in `groups` groups of channels, then a weight and bias per channel.
Result<Tensor> group_norm(const Tensor& x, std::size_t groups, const Tensor& weight, const Tensor& bias,
                          float eps);
// One row of the table (rows, width) per id; an id past the table fails.
Result<Tensor> embedding(std::span<const std::uint32_t> ids, const Tensor& table);

// ---- products ----------------------------------------------------------------------------------------
// a (…, M, K) times b (…, K, N), or b (…, N, K) transposed; b's leading dimensions are either a's or absent
// (or all 1), and a's may be all 1 against b's.
Result<Tensor> matmul(const Tensor& a, const Tensor& b, bool transpose_b = false);
// x (…, in) · weightᵀ (out, in) + bias (out); `bias` may be empty.
Result<Tensor> linear(const Tensor& x, const Tensor& weight, const Tensor& bias);
// x (B, C, H, W), weight (O, C, k, k), bias (O) or empty. Stride 1 needs no column matrix (one product per
// kernel tap over a padded copy of x); other strides build it a block of output pixels at a time, never for
// the whole picture.
Result<Tensor> conv2d(const Tensor& x, const Tensor& weight, const Tensor& bias, std::size_t stride,
                      std::size_t padding);
// conv2d(upsample_nearest(x, 2), weight (O, C, 3, 3), bias, 1, 1) without the upsampled map: four 2 × 2
// convolutions of x with summed weights, one for each place in the doubled map's 2 × 2 cells.
Result<Tensor> conv2d_doubled(const Tensor& x, const Tensor& weight, const Tensor& bias);
// Transposed convolution with a 2 × 2 kernel and stride 2: x (B, C, H, W), weight (C, O, 2, 2), bias (O).
Result<Tensor> conv_transpose2x2(const Tensor& x, const Tensor& weight, const Tensor& bias);
// 2 × 2 windows, stride 2, on (B, C, H, W); an odd last row or column is dropped.
Result<Tensor> max_pool2x2(const Tensor& x);
// Each value repeated factor × factor times on (B, C, H, W).
Result<Tensor> upsample_nearest(const Tensor& x, std::size_t factor);

}  // namespace vm::segment::ops
