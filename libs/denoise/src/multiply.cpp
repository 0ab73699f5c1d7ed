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

}  // namespace

vm::expected<void, NetError> multiply(std::span<const float> a, std::span<const float> b, std::span<float> c,
                                      std::uint64_t m, std::uint64_t k, std::uint64_t n) {
    constexpr std::uint64_t kMaxBlasSize = INT_MAX;
    if (m == 0 || k == 0 || n == 0 || m > kMaxBlasSize || k > kMaxBlasSize || n > kMaxBlasSize ||
        !product_is(m, k, a.size()) || !product_is(k, n, b.size()) || !product_is(m, n, c.size())) {
        return vm::unexpected(bad("invalid matrix dimensions"));
    }
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
    const int mi = static_cast<int>(m), ki = static_cast<int>(k), ni = static_cast<int>(n);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, mi, ni, ki, 1.0f, a.data(), ki, b.data(), ni, 0.0f,
                c.data(), ni);
    return {};
}

}  // namespace vm::denoise::cpu
