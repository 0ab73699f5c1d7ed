// The matrix products of the face kernels over OpenBLAS (a one-row product as a matrix-vector product):
// one thread per call, since the callers run many networks at once on their own pools.

#include <cblas.h>
#include <fmt/format.h>

#include <faces/graph.hpp>
#include <faces/kernels.hpp>
#include <faces/shape.hpp>
#include <mutex>

#include "buffers.hpp"
#include "try.hpp"

namespace vm::faces::net::kernels {

namespace {

// call_once makes this cheap to repeat before a product and keeps callers on different threads
// from racing on the setting, which OpenBLAS holds for the whole process.
void single_threaded_blas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// True when a * b is exactly expected. A product that overflows 64 bits counts as a mismatch, so
// huge dimensions cannot wrap around and match a small buffer.
bool product_is(std::uint64_t a, std::uint64_t b, std::size_t expected) {
    std::uint64_t p = 0;
    return !__builtin_mul_overflow(a, b, &p) && p == expected;
}

int blas_int(std::uint64_t v) {
    return static_cast<int>(v);
}

}  // namespace

// The packed form: rows lie end to end, so B and C must hold exactly k * n and m * n values. The
// size of A is left to the strided overload, which does the work with both strides set to n.
Result<void> multiply(std::span<const float> a, std::span<const float> b, std::span<float> c, std::uint64_t m,
                      std::uint64_t k, std::uint64_t n) {
    if (!product_is(k, n, b.size()) || !product_is(m, n, c.size()))
        return shape_err("invalid GEMM dimensions");
    return multiply(a, {b, n}, {c, n}, m, k, n, false);
}

// Computes C = A * B, or C += A * B with accumulate, where rows of B and C start stride values
// apart. A has no stride and must hold exactly m * k values.
Result<void> multiply(std::span<const float> a, Rows<const float> b, Rows<float> c, std::uint64_t m,
                      std::uint64_t k, std::uint64_t n, bool accumulate) {
    constexpr std::uint64_t kMaxBlasSize = 0x7fff'ffff;
    // The last row of B and C need only reach the n-th value.
    const auto spans = [](std::size_t size, std::uint64_t rows, std::uint64_t stride, std::uint64_t n) {
        std::uint64_t last = 0;
        // Three rows of n = 8 at stride 10 put the last row at 20, so 28 values are enough. The
        // subtraction comes after last <= size, so it cannot wrap.
        return stride >= n && stride <= kMaxBlasSize && !__builtin_mul_overflow(rows - 1, stride, &last) &&
               last <= size && size - last >= n;
    };
    // The zero tests come first because spans computes rows - 1, which would wrap for zero rows.
    if (m == 0 || k == 0 || n == 0 || m > kMaxBlasSize || k > kMaxBlasSize || n > kMaxBlasSize ||
        !product_is(m, k, a.size()) || !spans(b.values.size(), k, b.stride, n) ||
        !spans(c.values.size(), m, c.stride, n)) {
        return shape_err("invalid GEMM dimensions");
    }
    single_threaded_blas();
    // With a beta of 0 BLAS overwrites C without reading it, so its old contents do not matter.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blas_int(m), blas_int(n), blas_int(k), 1.0f,
                a.data(), blas_int(k), b.values.data(), blas_int(b.stride), accumulate ? 1.0f : 0.0f,
                c.values.data(), blas_int(c.stride));
    return {};
}

Result<Tensor> gemm(const graph::Node& node, const Tensor& a, const graph::Graph& g) {
    VM_FACES_TRY(bw, shape::weight(node, g, 1));
    const auto* bv = (*bw)->floats();
    if (!bv) return unsupported(fmt::format("{} needs float32 weights", node.op_type));
    const Sizes& bs = (*bw)->shape;
    if (a.shape.size() != 2) return shape_err("Gemm A is not a matrix");
    if (bs.size() != 2) return shape_err("Gemm B is not a matrix");
    if (!product_is(a.shape[0], a.shape[1], a.data.size()) || !product_is(bs[0], bs[1], bv->size())) {
        return shape_err("invalid matrix buffers");
    }
    const auto ta = node.integer("transA");
    const auto tb = node.integer("transB");
    const bool trans_a = ta && *ta != 0, trans_b = tb && *tb != 0;
    // Sizes after the transposes: a stored 512 by 1 A with transA set gives m = 1 and k = 512.
    const std::uint64_t m = trans_a ? a.shape[1] : a.shape[0], k = trans_a ? a.shape[0] : a.shape[1];
    const std::uint64_t k2 = trans_b ? bs[1] : bs[0], n = trans_b ? bs[0] : bs[1];
    if (k != k2) return shape_err("incompatible matrices");
    VM_FACES_TRY(out, buffers::blank({m, n}));
    const float alpha = shape::float_or(node, "alpha", 1.0f);
    single_threaded_blas();
    if (m == 1) {
        // One row (a face's embedding): the matrix-vector product streams B once, where the matrix
        // product would first copy it into packed panels. A's row is contiguous in both orientations.
        if (trans_b) {
            // sgemv takes the stored row and column counts. B is stored n by k here, so the plain
            // product yields the n outputs; in the other branch it is stored k by n and has to be
            // transposed.
            cblas_sgemv(CblasRowMajor, CblasNoTrans, blas_int(n), blas_int(k), alpha, bv->data(),
                        blas_int(bs[1]), a.data.data(), 1, 0.0f, out->data.data(), 1);
        } else {
            cblas_sgemv(CblasRowMajor, CblasTrans, blas_int(k), blas_int(n), alpha, bv->data(),
                        blas_int(bs[1]), a.data.data(), 1, 0.0f, out->data.data(), 1);
        }
    } else {
        // The leading dimensions are the stored row lengths, whatever the transposes.
        cblas_sgemm(CblasRowMajor, trans_a ? CblasTrans : CblasNoTrans, trans_b ? CblasTrans : CblasNoTrans,
                    blas_int(m), blas_int(n), blas_int(k), alpha, a.data.data(), blas_int(a.shape[1]),
                    bv->data(), blas_int(bs[1]), 0.0f, out->data.data(), blas_int(n));
    }
    if (node.inputs.size() > 2 && !node.inputs[2].empty()) {
        VM_FACES_TRY(cw, shape::weight(node, g, 2));
        VM_FACES_TRY(cv, shape::floats(node, g, 2));
        const float beta = shape::float_or(node, "beta", 1.0f);
        const std::uint64_t sizes[2] = {m, n};
        for (std::size_t i = 0; i < out->data.size(); ++i) {
            const std::uint64_t at = broadcast_offset(i, sizes, (*cw)->shape);
            if (at >= (*cv)->size()) return shape_err("short matrix bias");
            // The product already carries alpha, so beta scales the bias alone.
            out->data[i] = (**cv)[at] * beta + out->data[i];
        }
    }
    return out;
}

}  // namespace vm::faces::net::kernels
