#pragma once
// The dense single-precision matrix product of the denoise kernels, on the calling thread.

#include <base/expected.hpp>
#include <cstdint>
#include <denoise/net_error.hpp>
#include <span>

namespace vm::denoise::cpu {

// C (m × n) = A (m × k) · B (k × n), all row-major; "invalid matrix dimensions" unless the element
// counts match and none of m, k, n is zero.
vm::expected<void, NetError> multiply(std::span<const float> a, std::span<const float> b, std::span<float> c,
                                      std::uint64_t m, std::uint64_t k, std::uint64_t n);

// The same product on matrices inside larger row-major ones: row i of A starts at a[i·lda], row i of B
// at b[i·ldb] (A has (m − 1)·lda + k elements, B (k − 1)·ldb + n); with `accumulate`, C += A·B.
vm::expected<void, NetError> multiply_part(std::span<const float> a, std::uint64_t lda,
                                           std::span<const float> b, std::uint64_t ldb, std::span<float> c,
                                           std::uint64_t m, std::uint64_t k, std::uint64_t n,
                                           bool accumulate);

}  // namespace vm::denoise::cpu
