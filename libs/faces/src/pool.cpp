// The 2 × 2 maximum by stride 2 of two rows, shared by MaxPool and a convolution's output pass.

#include <cstring>
#include <faces/kernels.hpp>
#include <limits>

namespace vm::faces::net::kernels {

namespace {

// Four single-precision lanes (GCC vector extensions: SSE2 on x86-64, NEON on aarch64).
using V4 = float __attribute__((vector_size(16)));
constexpr std::uint64_t kLanes = 4;

V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

void max_two_rows(const float* r0, const float* r1, float* out, std::uint64_t n) {
    // Row by row from minus infinity, each row's two columns in order; four outputs at a time from the
    // even and odd columns of the two rows.
    std::uint64_t ox = 0;
    for (; ox + kLanes <= n; ox += kLanes) {
        V4 m = V4{} - std::numeric_limits<float>::infinity();
        for (const float* r : {r0, r1}) {
            const V4 lo = load(r + 2 * ox), hi = load(r + 2 * ox + kLanes);
            const V4 even = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
            const V4 odd = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
            m = even > m ? even : m;
            m = odd > m ? odd : m;
        }
        std::memcpy(out + ox, &m, sizeof m);
    }
    for (; ox < n; ++ox) {
        float m = -std::numeric_limits<float>::infinity();
        m = r0[2 * ox] > m ? r0[2 * ox] : m;
        m = r0[2 * ox + 1] > m ? r0[2 * ox + 1] : m;
        m = r1[2 * ox] > m ? r1[2 * ox] : m;
        m = r1[2 * ox + 1] > m ? r1[2 * ox + 1] : m;
        out[ox] = m;
    }
}

}  // namespace vm::faces::net::kernels
