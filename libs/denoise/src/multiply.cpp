// The product runs on OpenBLAS held to one thread per call: the callers run tiles in parallel on
// their own pools.

#include <cblas.h>

#include <climits>
#include <denoise/multiply.hpp>
#include <denoise/net_runner.hpp>
#include <mutex>

namespace vm::denoise::cpu {

namespace {

bool product_is(std::uint64_t a, std::uint64_t b, std::size_t expected) {
    std::uint64_t p = 0;
    return !__builtin_mul_overflow(a, b, &p) && p == expected;
}

// Whether `rows` rows of `width` values, each starting `stride` values after the one before, end
// exactly at `expected` values.
bool spans(std::uint64_t rows, std::uint64_t stride, std::uint64_t width, std::size_t expected) {
    std::uint64_t start = 0, end = 0;
    return !__builtin_mul_overflow(rows - 1, stride, &start) && !__builtin_add_overflow(start, width, &end) &&
           end == expected;
}

}  // namespace

vm::expected<void, NetError> multiply(std::span<const float> a, std::span<const float> b, std::span<float> c,
                                      std::uint64_t m, std::uint64_t k, std::uint64_t n) {
    return multiply_part(a, k, b, n, c, m, k, n, false);
}

vm::expected<void, NetError> multiply_part(std::span<const float> a, std::uint64_t lda,
                                           std::span<const float> b, std::uint64_t ldb, std::span<float> c,
                                           std::uint64_t m, std::uint64_t k, std::uint64_t n,
                                           bool accumulate) {
    constexpr std::uint64_t kMaxBlasSize = INT_MAX;
    if (m == 0 || k == 0 || n == 0 || k > lda || n > ldb || lda > kMaxBlasSize || ldb > kMaxBlasSize ||
        m > kMaxBlasSize || !spans(m, lda, k, a.size()) || !spans(k, ldb, n, b.size()) ||
        !product_is(m, n, c.size())) {
        return vm::unexpected(bad("invalid matrix dimensions"));
    }
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
    const int mi = static_cast<int>(m), ki = static_cast<int>(k), ni = static_cast<int>(n);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, mi, ni, ki, 1.0f, a.data(), static_cast<int>(lda),
                b.data(), static_cast<int>(ldb), accumulate ? 1.0f : 0.0f, c.data(), ni);
    return {};
}

}  // namespace vm::denoise::cpu
