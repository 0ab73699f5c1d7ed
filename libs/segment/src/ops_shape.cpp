/*
 * Rearranges tensors along their axes: permuting, cutting out a range, joining, stacking and
 * repeating. New contents go into a fresh row-major Buffer, which make pairs with the output
 * shape; unusable shapes or axes come back as a shape_error. cat does the copying for two of the
 * others: stack gives its parts a new axis of size 1 and hands them on, and repeat joins a tensor
 * to copies of itself, one axis at a time. Of these functions only permute spreads its work over
 * the TBB pool.
 */
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <segment/ops.hpp>

#include "ops_detail.hpp"

namespace vm::segment::ops {

using detail::make;
using detail::product;
using detail::shape_error;

namespace {
// Output rows (runs of the innermost axis) handed to one task of the pool.
constexpr std::size_t kRowsPerTask = 256;
}  // namespace

Result<Tensor> permute(const Tensor& x, std::span<const std::size_t> order) {
    const Shape& in = x.shape();
    const std::size_t r = in.size();
    std::vector<bool> seen(r, false);
    if (order.size() != r) return shape_error("cannot permute {} by {} axes", shape_text(in), order.size());
    // With the lengths equal, no index out of range and none seen twice, every axis must occur
    // exactly once, so a missing axis needs no check of its own.
    for (const std::size_t a : order) {
        if (a >= r || seen[a]) return shape_error("bad permutation of {}", shape_text(in));
        seen[a] = true;
    }
    // From here on there are at least two axes, which the split into outer axes and one inner axis
    // below relies on.
    if (r <= 1) return x;
    Shape out(r);
    std::vector<std::size_t> in_stride(r, 1);
    // Row-major steps of the input: shape {2,3,4} gives {12,4,1}. Reordered by {2,0,1} they become
    // {1,12,4}, the distance the source moves when an output axis of {4,2,3} advances by one.
    for (std::size_t i = r; i-- > 1;) in_stride[i - 1] = in_stride[i] * in[i];
    std::vector<std::size_t> stride(r);
    for (std::size_t i = 0; i < r; ++i) {
        out[i] = in[order[i]];
        stride[i] = in_stride[order[i]];
    }
    Buffer values(x.elements());
    // An axis of size 0 ends here; further down, the division by inner and the remainders by
    // out[d] need sizes above zero.
    if (values.empty()) return make(std::move(out), std::move(values));
    const float* src = x.values().data();
    // The innermost output axis runs in a tight loop; the outer ones count like an odometer, from a start
    // that each task of the pool works out from its first row.
    const std::size_t inner = out[r - 1];
    const std::size_t inner_stride = stride[r - 1];
    const std::size_t rows = values.size() / inner;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, kRowsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          std::vector<std::size_t> idx(r, 0);
                          std::size_t offset = 0;
                          // Splits the row number into outer indices, last one first. With output
                          // {4,2,3} and steps {1,12,4}, row 5 gives idx {2,1} and offset 2*1 +
                          // 1*12 = 14.
                          for (std::size_t d = r - 1, rest = range.begin(); d-- > 0;) {
                              idx[d] = rest % out[d];
                              rest /= out[d];
                              offset += idx[d] * stride[d];
                          }
                          for (std::size_t row = range.begin(); row != range.end(); ++row) {
                              float* dst = values.data() + row * inner;
                              for (std::size_t k = 0; k < inner; ++k) dst[k] = src[offset + k * inner_stride];
                              for (std::size_t d = r - 1; d-- > 0;) {
                                  if (++idx[d] < out[d]) {
                                      offset += stride[d];
                                      break;
                                  }
                                  // The axis has passed its end, so its whole contribution is
                                  // taken back and the loop carries into the next axis out.
                                  offset -= stride[d] * (out[d] - 1);
                                  idx[d] = 0;
                              }
                          }
                      });
    return make(std::move(out), std::move(values));
}

Result<Tensor> narrow(const Tensor& x, std::size_t dim, std::size_t start, std::size_t length) {
    const Shape& in = x.shape();
    // The order of the tests matters: dim is checked before in[dim] is read, and start before the
    // subtraction, which therefore cannot wrap. A length of 0 passes and gives an empty tensor.
    if (dim >= in.size() || start > in[dim] || length > in[dim] - start) {
        return shape_error("cannot narrow {} at dimension {} to {}..{}", shape_text(in), dim, start,
                           start + length);
    }
    const std::size_t outer = product(in, 0, dim);
    const std::size_t inner = product(in, dim + 1, in.size());
    Shape out = in;
    out[dim] = length;
    Buffer values(outer * length * inner);
    const float* src = x.values().data();
    for (std::size_t o = 0; o < outer; ++o) {
        // Copies one contiguous run per outer index. For {2,5} narrowed at dimension 1 to start 1,
        // length 2, the runs begin at source elements 1 and 6.
        std::copy_n(src + (o * in[dim] + start) * inner, length * inner, values.data() + o * length * inner);
    }
    return make(std::move(out), std::move(values));
}

Result<Tensor> cat(std::span<const Tensor> parts, std::size_t dim) {
    if (parts.empty()) return shape_error("nothing to concatenate");
    const Shape& first = parts[0].shape();
    if (dim >= first.size())
        return shape_error("cannot concatenate {} at dimension {}", shape_text(first), dim);
    Shape out = first;
    out[dim] = 0;
    for (const Tensor& p : parts) {
        const Shape& s = p.shape();
        bool fits = s.size() == first.size();
        // Sizes must agree on all axes except dim, whose sizes are added up.
        for (std::size_t i = 0; fits && i < s.size(); ++i) fits = i == dim || s[i] == first[i];
        if (!fits) return shape_error("cannot concatenate {} with {}", shape_text(first), shape_text(s));
        out[dim] += s[dim];
    }
    const std::size_t outer = product(first, 0, dim);
    const std::size_t inner = product(first, dim + 1, first.size());
    Buffer values(outer * out[dim] * inner);
    std::size_t at = 0;
    // Takes one run from each part in turn for every outer index: {2,3} and {2,1} joined at
    // dimension 1 give rows of three values from the first and one from the second.
    for (std::size_t o = 0; o < outer; ++o) {
        for (const Tensor& p : parts) {
            const std::size_t n = p.shape()[dim] * inner;
            std::copy_n(p.values().data() + o * n, n, values.data() + at);
            at += n;
        }
    }
    return make(std::move(out), std::move(values));
}

Result<Tensor> stack(std::span<const Tensor> parts, std::size_t dim) {
    if (parts.empty()) return shape_error("nothing to stack");
    std::vector<Tensor> lifted;
    lifted.reserve(parts.size());
    for (const Tensor& p : parts) {
        // dim may equal the rank, which puts the new axis last.
        if (p.shape() != parts[0].shape() || dim > p.rank()) {
            return shape_error("cannot stack {} with {}", shape_text(parts[0].shape()),
                               shape_text(p.shape()));
        }
        Shape s = p.shape();
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(dim), 1);
        auto r = p.reshaped(std::move(s));
        if (!r) return fail(std::move(r.error()));
        lifted.push_back(std::move(*r));
    }
    return cat(lifted, dim);
}

Result<Tensor> repeat(const Tensor& x, std::span<const std::size_t> times) {
    if (times.size() != x.rank())
        return shape_error("cannot repeat {} by {} counts", shape_text(x.shape()), times.size());
    Tensor t = x;
    // Later axes repeat what earlier ones already enlarged: {2,3} with counts {2,2} goes to {4,3}
    // and then {4,6}.
    for (std::size_t d = 0; d < times.size(); ++d) {
        if (times[d] == 1) continue;
        // A count of 0 makes an empty list, which cat refuses, so the call fails rather than
        // giving an empty tensor.
        const std::vector<Tensor> copies(times[d], t);
        auto r = cat(copies, d);
        if (!r) return r;
        t = std::move(*r);
    }
    return t;
}

}  // namespace vm::segment::ops
