#pragma once
// Helpers shared by the tensor operations (internal to the library).

#include <fmt/format.h>

#include <segment/tensor.hpp>
#include <utility>
#include <vector>

namespace vm::segment::ops::detail {

// A tensor of values computed for a shape they fill by construction.
inline Tensor make(Shape shape, std::vector<float> values) {
    return std::move(*Tensor::from_values(std::move(shape), std::move(values)));
}
inline Tensor make(Shape shape, Buffer values) {
    return std::move(*Tensor::from_buffer(std::move(shape), std::move(values)));
}

template <class... Args>
base::unexpected<Error> shape_error(fmt::format_string<Args...> f, Args&&... args) {
    return fail(Error::tensor(fmt::format(f, std::forward<Args>(args)...)));
}

inline std::size_t product(const Shape& s, std::size_t from, std::size_t to) {
    std::size_t n = 1;
    for (std::size_t i = from; i < to; ++i) n *= s[i];
    return n;
}

// Softmax of one row in place, the maximum subtracted first; a row without a finite value becomes uniform.
void softmax_row(float* row, std::size_t n);
// The softmax's numerators in place, e^(x − maximum) (all 1 in a row without a finite value), and their
// sum, for a caller that divides later.
float softmax_numerators(float* row, std::size_t n);

// The attention core over raw buffers: for each of `groups` (batch, head) pairs, rows of
// softmax(q · kᵀ · scale + mask) · v, a block of query rows at a time so that only a block's scores exist
// at once. Group g's rows of q, k and v start at g · group_stride and lie row_stride apart (the heads of a
// (tokens, heads · width) matrix as well as (heads, tokens, width) planes); q has nq rows of d values, k
// nk rows of d, v nk rows of dv, and the output nq rows of dv. `mask` gives the additive mask value of
// (group, query, key), or is empty.
struct MaskView {
    const float* data = nullptr;
    std::size_t group_stride = 0;  // 0 where the mask is shared
    std::size_t row_stride = 0;    // 0 where one row serves every query
};
struct Rows {
    const float* data = nullptr;
    std::size_t group_stride = 0;
    std::size_t row_stride = 0;
};
struct OutRows {
    float* data = nullptr;
    std::size_t group_stride = 0;
    std::size_t row_stride = 0;
};
void attention_rows(const Rows& q, const Rows& k, const Rows& v, const OutRows& out, std::size_t groups,
                    std::size_t nq, std::size_t nk, std::size_t d, std::size_t dv, float scale,
                    const MaskView& mask);
// The same attention by blocks of keys, as attention_rows gives it up to rounding: each query row keeps a
// running maximum and sum, rescaling what earlier blocks added when the maximum grows, so that no row of
// scores exists whole; the keys and values are packed once for all query blocks.
void attention_tiled(const Rows& q, const Rows& k, const Rows& v, const OutRows& out, std::size_t groups,
                     std::size_t nq, std::size_t nk, std::size_t d, std::size_t dv, float scale,
                     const MaskView& mask);

}  // namespace vm::segment::ops::detail
